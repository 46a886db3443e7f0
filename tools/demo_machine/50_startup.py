"""What starts with Windows: Run values of both hives and of 32-bit programs (HKLM's
WOW6432Node), both startup folders, logon and boot
tasks, automatic services and packaged startup tasks, for the fake PowerShell
(tests/fakes/powershell) to read and change."""
import json

from demo_machine.builder import reg_expand, reg_str

RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
RUN32 = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"
STARTUP = "Microsoft\\Windows\\Start Menu\\Programs\\Startup"


def build(demo):
    profile = "C:\\Users\\demo"
    demo.reg("50-startup", "\n".join([
        f"[HKEY_CURRENT_USER\\{RUN}]",
        # Programs of the software module: linked through the executable or the install folder.
        '"云盘同步"=' + reg_str('"C:\\Users\\demo\\AppData\\Roaming\\baidu\\BaiduNetdisk\\BaiduNetdisk.exe" --autostart'),
        '"DingTalk"=' + reg_str("C:\\Users\\demo\\AppData\\Local\\DingTalk\\DingTalk.exe /background"),
        '"Steam"=' + reg_str('"C:\\Program Files (x86)\\Steam\\steam.exe" -silent'),
        '"VendorUpdate"=' + reg_expand("%LOCALAPPDATA%\\Vendor\\update.exe /check"),
        # A name with every kind of quote and a wildcard: changed exactly, nothing else.
        '"it\'s ‘Tray’ * \\"x\\""=' + reg_str("C:\\Tools\\tray.exe"),
        # A tab and a line break in a name (a quoted name may go on over lines).
        reg_str("同步\t助手\n第二行") + "=" + reg_str("C:\\Tools\\sync.exe"),
        '"Empty"=' + reg_str(""),
        "",
        f"[HKEY_LOCAL_MACHINE\\{RUN}]",
        '"SecurityHealth"=' + reg_expand("%windir%\\System32\\SecurityHealthSystray.exe"),
        '"SoundPanel"=' + reg_str('"C:\\Program Files\\SoundWorks\\panel.exe" /s'),
        '"Steam"=' + reg_str('"C:\\Program Files (x86)\\Steam\\steam.exe" -silent'),
        "",
        # Where a 32-bit installer registers on 64-bit Windows.
        f"[HKEY_LOCAL_MACHINE\\{RUN32}]",
        '"WXWork"=' + reg_str('"C:\\Program Files (x86)\\WXWork\\WXWork.exe" -startup'),
    ]))
    # The programs the items start; VendorUpdate's updater was removed with its program
    # and is gone.
    for program in ["C:\\Tools\\tray.exe", "C:\\Tools\\sync.exe", "C:\\Windows\\System32\\SecurityHealthSystray.exe",
                    "C:\\Program Files\\SoundWorks\\panel.exe", "C:\\Program Files\\SoundWorks\\watch.exe",
                    f"{profile}\\AppData\\Local\\Programs\\CloudBox\\update.exe",
                    "C:\\Windows\\System32\\defrag.exe", "C:\\Program Files (x86)\\Tunely\\helper.exe",
                    "C:\\Vendor\\report.exe"]:
        demo.file(program, content=b"MZ", age_days=300)
    user_folder = f"{profile}\\AppData\\Roaming\\{STARTUP}"
    demo.file(f"{user_folder}\\便签.lnk", content=b"L\0\0\0", age_days=200)
    demo.file(f"{user_folder}\\desktop.ini", content=b"[.ShellClassInfo]\r\n", age_days=400)
    demo.file(f"C:\\ProgramData\\{STARTUP}\\打印助手.lnk", content=b"L\0\0\0", age_days=90)

    state = {
        "tasks": [
            {"path": "\\CloudBox\\", "name": "CloudBox Update", "triggers": ["Logon"],
             "execute": "C:\\Users\\demo\\AppData\\Local\\Programs\\CloudBox\\update.exe", "arguments": "/silent",
             "state": "Ready"},
            {"path": "\\Microsoft\\Windows\\Defrag\\", "name": "BootOptimize", "triggers": ["Boot"],
             "execute": "%windir%\\System32\\defrag.exe", "arguments": "-b", "state": "Ready"},
            {"path": "\\", "name": "TunelyHelper", "triggers": ["Logon"],
             "execute": "C:\\Program Files (x86)\\Tunely\\helper.exe", "state": "Disabled"},
            {"path": "\\SoundWorks\\", "name": "Panel Watch", "triggers": ["Logon", "Daily"],
             "execute": "C:\\Program Files\\SoundWorks\\watch.exe", "state": "Running"},
            {"path": "\\Vendor\\", "name": "Daily Report", "triggers": ["Daily"],
             "execute": "C:\\Vendor\\report.exe", "state": "Ready"},
        ],
        "services": [
            {"name": "Spooler", "displayName": "Print Spooler", "startType": "Automatic", "status": "Running"},
            {"name": "SoundWorksSvc", "displayName": "SoundWorks 音频服务", "startType": "Automatic",
             "status": "Running"},
            {"name": "CloudBoxSvc", "displayName": "云盘同步服务", "startType": "Automatic", "status": "Stopped"},
            {"name": "wuauserv", "displayName": "Windows Update", "startType": "Manual", "status": "Stopped"},
        ],
        "packages": [
            {"name": "Vendor.ChatApp", "packageFullName": "Vendor.ChatAppStartup_3.2.1.0_x64__8wekyb3d8bbwe"},
            {"name": "Vendor.Notes", "packageFullName": "Vendor.Notes_1.4.0.0_x64__8wekyb3d8bbwe"},
            {"name": "Tunely.Store", "packageFullName": "Tunely.Store.AutoStart_2.0.0.0_x64__q4d7mzr"},
        ],
    }
    (demo.root / "powershell.json").write_text(json.dumps(state, indent=2, ensure_ascii=False), encoding="utf-8")
