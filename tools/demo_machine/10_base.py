"""The PC itself: one user "demo" with a profile, the Windows folders, the Windows
version in the registry and the size of the system drive."""
from demo_machine.builder import reg_str

GIB = 1024 ** 3


def build(demo):
    profile = "C:\\Users\\demo"
    env = {
        "USERPROFILE": profile,
        "USERNAME": "demo",
        "COMPUTERNAME": "DEMO-PC",
        "SystemDrive": "C:",
        "SystemRoot": "C:\\Windows",
        "windir": "C:\\Windows",
        "APPDATA": profile + "\\AppData\\Roaming",
        "LOCALAPPDATA": profile + "\\AppData\\Local",
        "TEMP": profile + "\\AppData\\Local\\Temp",
        "TMP": profile + "\\AppData\\Local\\Temp",
        "ProgramData": "C:\\ProgramData",
        "ALLUSERSPROFILE": "C:\\ProgramData",
        "ProgramFiles": "C:\\Program Files",
        "ProgramW6432": "C:\\Program Files",
        "ProgramFiles(x86)": "C:\\Program Files (x86)",
    }
    for k, v in env.items():
        demo.env(k, v)
    # A 256 GB system drive with 30 GB free: the home view asks for attention.
    demo.config["space"] = {"C": {"totalBytes": 256 * GIB, "freeBytes": 30 * GIB}}
    demo.config["processes"] = ["explorer.exe", "svchost.exe"]

    for folder in ["Documents", "Desktop", "Pictures", "Videos", "Music", "Downloads", "Favorites",
                   "AppData\\Local", "AppData\\Roaming", "AppData\\LocalLow",
                   "AppData\\Local\\Temp", "AppData\\Local\\Programs"]:
        demo.dir(f"{profile}\\{folder}")
    for folder in ["C:\\Windows\\System32\\config", "C:\\Windows\\System32\\drivers", "C:\\Windows\\SysWOW64",
                   "C:\\Windows\\WinSxS", "C:\\Windows\\Fonts", "C:\\Windows\\Temp", "C:\\Program Files",
                   "C:\\Program Files (x86)", "C:\\ProgramData"]:
        demo.dir(folder)
    demo.text(f"{profile}\\Documents\\工作计划.docx", "季度计划", age_days=12)
    demo.text(f"{profile}\\Desktop\\desktop.ini", "[.ShellClassInfo]\r\n", age_days=300)

    demo.reg("10-windows", "\n".join([
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]",
        '"ProductName"=' + reg_str("Windows 10 Pro"),
        '"DisplayVersion"=' + reg_str("23H2"),
        '"CurrentBuild"=' + reg_str("22631"),
        '"EditionID"=' + reg_str("Professional"),
    ]))
