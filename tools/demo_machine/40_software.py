"""Installed software: about thirty programs in the Uninstall keys of both machine views
and of the user (apps, runtimes, drivers, system components, updates, a program listed in
both views, odd value types), their install folders and uninstallers, last-use traces in
UserAssist, Prefetch and the usage log, running processes, and leftover folders in the
four application-data roots. Between them every verdict and idle band shows up."""
import json
import struct
import time

from demo_machine.builder import DAY, reg_dword, reg_expand, reg_hex, reg_multi, reg_str

UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
HKLM64 = "HKEY_LOCAL_MACHINE\\" + UNINSTALL
HKLM32 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
HKCU = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
USERASSIST = ("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\"
              "{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}\\Count")
PROFILE = "C:\\Users\\demo"
LOCAL = PROFILE + "\\AppData\\Local"
ROAMING = PROFILE + "\\AppData\\Roaming"
LOCALLOW = PROFILE + "\\AppData\\LocalLow"
PF = "C:\\Program Files"
PF86 = "C:\\Program Files (x86)"
MB = 1024 * 1024
EPOCH_TICKS = 116444736000000000


def rot13(text):
    out = []
    for c in text:
        if "a" <= c <= "z":
            out.append(chr((ord(c) - 97 + 13) % 26 + 97))
        elif "A" <= c <= "Z":
            out.append(chr((ord(c) - 65 + 13) % 26 + 65))
        else:
            out.append(c)
    return "".join(out)


def install_date(demo, days_ago):
    return time.strftime("%Y%m%d", time.gmtime(demo.now - days_ago * DAY))


def key(root, subkey, values):
    lines = [f"[{root}\\{subkey}]"]
    for name, value in values.items():
        lines.append(f'"{name}"={value}')
    return "\n".join(lines)


# name, root, subkey, values (already in .reg form), and what the machine holds for it.
def programs(demo):
    d = lambda days: reg_str(install_date(demo, days))  # noqa: E731
    return [
        # --- apps of the whole machine ---
        (HKLM64, "WeChat", {
            "DisplayName": reg_str("微信"), "Publisher": reg_str("Tencent"), "DisplayVersion": reg_str("3.9.8"),
            "InstallLocation": reg_str(PF + "\\Tencent\\WeChat"),
            "DisplayIcon": reg_str(PF + "\\Tencent\\WeChat\\WeChat.exe,0"),
            "UninstallString": reg_str(f'"{PF}\\Tencent\\WeChat\\Uninstall.exe"'),
            "EstimatedSize": reg_dword(600 * 1024), "InstallDate": d(500)}),
        (HKLM64, "WXWork", {
            "DisplayName": reg_str("企业微信"), "Publisher": reg_str("Tencent"),
            "DisplayIcon": reg_str(f'"{PF86}\\WXWork\\WXWork.exe"'),
            "UninstallString": reg_str(f'"{PF86}\\WXWork\\uninstall.exe" /S'), "InstallDate": d(300)}),
        (HKLM64, "Google Chrome", {
            "DisplayName": reg_str("Google Chrome"), "Publisher": reg_str("Google LLC"),
            "DisplayVersion": reg_str("120.0.6099.130"),
            "InstallLocation": reg_str(PF + "\\Google\\Chrome\\Application"),
            "DisplayIcon": reg_str(PF + "\\Google\\Chrome\\Application\\chrome.exe,0"),
            "UninstallString": reg_str(f'"{PF}\\Google\\Chrome\\Application\\120.0.6099.130\\Installer\\setup.exe" '
                                       "--uninstall --system-level"),
            "InstallDate": d(200)}),
        (HKLM64, "Steam", {
            "DisplayName": reg_str("Steam"), "Publisher": reg_str("Valve Corporation"),
            "DisplayIcon": reg_str(PF86 + "\\Steam\\steam.exe"),
            # An unquoted program path with blanks in it.
            "UninstallString": reg_str(PF86 + "\\Steam\\uninstall.exe /S"),
            "EstimatedSize": reg_dword(80 * 1024 * 1024), "InstallDate": d(900)}),
        (HKLM64, "Huorong", {
            "DisplayName": reg_str("火绒安全软件"), "Publisher": reg_str("北京火绒网络科技有限公司"),
            "InstallLocation": reg_str(PF + "\\Huorong\\Sysdiag"),
            "DisplayIcon": reg_str(PF + "\\Huorong\\Sysdiag\\bin\\HipsMain.exe"),
            "UninstallString": reg_str(f'"{PF}\\Huorong\\Sysdiag\\uninst.exe"'), "InstallDate": d(400)}),
        (HKLM64, "Thunder", {
            "DisplayName": reg_str("迅雷"), "Publisher": reg_str("Shenzhen Thunder Networking Technologies Ltd."),
            "InstallLocation": reg_str(PF86 + "\\Thunder Network\\Thunder"),
            "DisplayIcon": reg_str(PF86 + "\\Thunder Network\\Thunder\\Program\\Thunder.exe"),
            "UninstallString": reg_str(f'"{PF86}\\Thunder Network\\Thunder\\uninst.exe"'), "InstallDate": d(1200)}),
        (HKLM64, "7-Zip", {
            "DisplayName": reg_str("7-Zip 19.00 (x64)"), "DisplayVersion": reg_str("19.00"),
            "InstallLocation": reg_str(PF + "\\7-Zip\\"), "DisplayIcon": reg_str(PF + "\\7-Zip\\7zFM.exe"),
            "UninstallString": reg_str(f'"{PF}\\7-Zip\\Uninstall.exe"'), "EstimatedSize": reg_dword(5 * 1024)}),
        (HKLM64, "{E5F1C9A4-3A3B-4D6C-9F1E-2B7A8C9D0E1F}", {
            "DisplayName": reg_str("Node.js"), "Publisher": reg_str("Node.js Foundation"),
            "DisplayVersion": reg_str("20.10.0"), "InstallLocation": reg_str(PF + "\\nodejs\\"),
            "DisplayIcon": reg_str(PF + "\\nodejs\\node.exe"),
            "UninstallString": reg_str("MsiExec.exe /X{E5F1C9A4-3A3B-4D6C-9F1E-2B7A8C9D0E1F}"),
            "InstallDate": d(420)}),
        (HKLM64, "Python", {
            "DisplayName": reg_str("Python 3.12.1 (64-bit)"), "Publisher": reg_str("Python Software Foundation"),
            "DisplayIcon": reg_str(PF + "\\Python312\\python.exe"),
            "UninstallString": reg_str(f'"{PF}\\Python312\\uninstall.exe" /uninstall'), "InstallDate": d(60)}),
        (HKLM64, "Git_is1", {
            "DisplayName": reg_str("Git"), "Publisher": reg_str("The Git Development Community"),
            "InstallLocation": reg_str(PF + "\\Git\\"),
            "UninstallString": reg_str(f'"{PF}\\Git\\unins000.exe"'), "InstallDate": d(365)}),
        (HKLM64, "LuDaShi", {
            "DisplayName": reg_str("鲁大师"), "Publisher": reg_str("鲁大师团队"),
            "DisplayIcon": reg_str(PF86 + "\\LuDaShi\\ComputerZ_CN.exe"),
            "UninstallString": reg_str(f'"{PF86}\\LuDaShi\\Uninstall.exe"'), "InstallDate": d(700)}),
        # A third-party driver tool: its name says 驱动, its category says it is not needed.
        (HKLM32, "DriverGenius", {
            "DisplayName": reg_str("驱动精灵"), "Publisher": reg_str("驱动之家"),
            "DisplayIcon": reg_str(PF86 + "\\MyDrivers\\DriverGenius\\DriverGenius.exe"),
            "UninstallString": reg_str(f'"{PF86}\\MyDrivers\\DriverGenius\\uninst.exe"'), "InstallDate": d(800)}),
        (HKLM64, "EpicGames", {
            "DisplayName": reg_str("Epic Games Launcher"), "Publisher": reg_str("Epic Games, Inc."),
            "InstallLocation": reg_str(PF86 + "\\Epic Games\\"),
            # A product code in lower case, and a second switch the launch leaves out.
            "UninstallString": reg_str("MsiExec.exe /I{a7c3e1f0-5b2d-4e8a-9c6f-1d2e3f4a5b6c} REBOOT=R"),
            "EstimatedSize": reg_dword(300 * 1024)}),
        (HKLM64, "Foxit", {
            "DisplayName": reg_str("Foxit PDF Reader"), "Publisher": reg_str("Foxit Software Inc."),
            "DisplayIcon": reg_str(PF86 + "\\Foxit Software\\Foxit PDF Reader\\FoxitPDFReader.exe"),
            # The uninstaller was removed by hand, outside the program's folder.
            "UninstallString": reg_str("D:\\Setup\\FoxitUninstall.exe /quiet"), "InstallDate": d(150)}),
        (HKLM64, "ScannerTool", {
            "DisplayName": reg_str("Legacy Scanner Tool"), "Publisher": reg_str("HP Inc."),
            "UninstallString": reg_str('"C:\\Program Files\\HP\\Scanner\\uninst.exe /S')}),
        (HKLM64, "NoUninstaller", {
            "DisplayName": reg_str("Portable Notes"), "InstallLocation": reg_str("C:\\Tools\\Notes")}),
        # --- runtimes, drivers, system components ---
        (HKLM64, "{C1E2B3A4-0000-4000-8000-000000000001}", {
            "DisplayName": reg_str("Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38.33130"),
            "Publisher": reg_str("Microsoft Corporation"),
            "UninstallString": reg_str("MsiExec.exe /X{C1E2B3A4-0000-4000-8000-000000000001}"),
            "EstimatedSize": reg_dword(20 * 1024), "InstallDate": d(100)}),
        (HKLM64, "DotNetRuntime", {
            "DisplayName": reg_str("Microsoft .NET Runtime - 8.0.1 (x64)"), "Publisher": reg_str("Microsoft Corporation"),
            "EstimatedSize": reg_dword(70 * 1024), "InstallDate": d(80)}),
        (HKLM64, "NVIDIA Display", {
            "DisplayName": reg_str("NVIDIA 图形驱动程序 551.23"), "Publisher": reg_str("NVIDIA Corporation"),
            "DisplayIcon": reg_str("C:\\Windows\\System32\\nvcpl.exe"),
            "UninstallString": reg_str('"C:\\Windows\\SysWOW64\\RunDll32.EXE" "C:\\Program Files\\NVIDIA '
                                       'Corporation\\Installer2\\InstallerCore\\NVI2.DLL",UninstallPackage Display.Driver'),
            "InstallDate": d(40)}),
        (HKLM64, "Realtek Audio", {
            "DisplayName": reg_str("Realtek High Definition Audio Driver"), "Publisher": reg_str("Realtek Semiconductor Corp."),
            "InstallDate": d(600)}),
        (HKLM64, "IntelChipset", {
            "DisplayName": reg_str("Intel(R) Chipset Device Software"), "Publisher": reg_str("Intel(R) Corporation"),
            "InstallDate": d(600)}),
        (HKLM64, "Microsoft Edge", {
            "DisplayName": reg_str("Microsoft Edge"), "Publisher": reg_str("Microsoft Corporation"),
            "InstallLocation": reg_str(PF86 + "\\Microsoft\\Edge\\Application"),
            "DisplayIcon": reg_str(PF86 + "\\Microsoft\\Edge\\Application\\msedge.exe,0"), "InstallDate": d(30)}),
        (HKLM64, "Microsoft EdgeWebView", {
            "DisplayName": reg_str("Microsoft Edge WebView2 Runtime"), "Publisher": reg_str("Microsoft Corporation"),
            "InstallDate": d(30)}),
        (HKLM64, "WinSdkAddon", {
            "DisplayName": reg_str("Windows SDK AddOn"), "Publisher": reg_str("Microsoft Corporation"),
            "SystemComponent": reg_dword(1)}),
        # --- updates: never listed ---
        (HKLM64, "KB5034441", {"DisplayName": reg_str("KB5034441"), "Publisher": reg_str("Microsoft Corporation")}),
        (HKLM64, "SecUpdOffice", {"DisplayName": reg_str("Security Update for Microsoft Office 2016 (KB5002537)")}),
        (HKLM64, "OfficeHotfix", {"DisplayName": reg_str("Office 16 Click-to-Run Extensibility Component"),
                                  "ParentKeyName": reg_str("Office16.PROPLUS")}),
        # --- odd value types: a list name, a number as text, a DWORD version, a big-endian size ---
        (HKLM64, "OddValues", {
            "DisplayName": reg_multi(["Odd Values Demo", "second line"]), "DisplayVersion": reg_dword(7),
            "Publisher": reg_expand("%COMPANY% Labs"), "EstimatedSize": reg_str("2048"),
            "InstallDate": reg_str("2024-01-05"), "InstallLocation": reg_str('  "C:\\Odd\\Values\\"  '),
            "UninstallString": reg_str("C:\\Odd\\Values\\remove.cmd --all")}),
        (HKLM64, "BigEndian", {
            "DisplayName": reg_str("Big Endian Sizer"), "EstimatedSize": reg_hex(bytes([0, 0, 4, 0]), 5),
            "SystemComponent": reg_str("1"), "InstallDate": reg_str("20240229")}),
        # --- the 32-bit view: 7-Zip again (the 64-bit entry wins) and one of its own ---
        (HKLM32, "7-Zip", {
            "DisplayName": reg_str("7-ZIP 19.00 (X64)"), "DisplayVersion": reg_str("19.00-wow"),
            "InstallLocation": reg_str(PF86 + "\\7-Zip")}),
        (HKLM32, "{C1E2B3A4-0000-4000-8000-000000000002}", {
            "DisplayName": reg_str("Microsoft Visual C++ 2013 Redistributable (x86) - 12.0.40664"),
            "Publisher": reg_str("Microsoft Corporation"),
            "UninstallString": reg_str("MsiExec.exe /X{C1E2B3A4-0000-4000-8000-000000000002}"), "InstallDate": d(900)}),
        # --- the current user ---
        (HKCU, "wps-office", {
            "DisplayName": reg_str("WPS Office"), "Publisher": reg_str("Kingsoft Corp."),
            "InstallLocation": reg_str(LOCAL + "\\Kingsoft\\WPS Office"),
            "DisplayIcon": reg_str(LOCAL + "\\Kingsoft\\WPS Office\\ksolaunch.exe"),
            "UninstallString": reg_str(f'"{LOCAL}\\Kingsoft\\WPS Office\\utility\\uninst.exe" -uninstall'),
            "InstallDate": d(500)}),
        (HKCU, "BaiduNetdisk", {
            "DisplayName": reg_str("百度网盘"), "Publisher": reg_str("北京度友科技有限公司"),
            "InstallLocation": reg_str(ROAMING + "\\baidu\\BaiduNetdisk"),
            "DisplayIcon": reg_str(ROAMING + "\\baidu\\BaiduNetdisk\\BaiduNetdisk.exe"),
            "UninstallString": reg_str(f'"{ROAMING}\\baidu\\BaiduNetdisk\\uninst.exe"'), "InstallDate": d(800)}),
        (HKCU, "DingTalk", {
            "DisplayName": reg_str("钉钉"), "Publisher": reg_str("Alibaba (China) Network Technology Co.,Ltd."),
            "InstallLocation": reg_str(LOCAL + "\\DingTalk"),
            "UninstallString": reg_str(f'"{LOCAL}\\DingTalk\\uninst.exe"'), "InstallDate": d(45)}),
        (HKCU, "Dropbox", {
            "DisplayName": reg_str("Dropbox"), "Publisher": reg_str("Dropbox, Inc."),
            "DisplayIcon": reg_str(LOCAL + "\\Dropbox\\Client\\Dropbox.exe"),
            "UninstallString": reg_str(f'"{LOCAL}\\Dropbox\\Client\\DropboxUninstaller.exe"'), "InstallDate": d(300)}),
        # A printer's package: no driver word in its name, and printing leaves no trace of use.
        (HKLM32, "HP LaserJet Pro MFP M125-M126", {
            "DisplayName": reg_str("HP LaserJet Pro MFP M126nw"), "Publisher": reg_str("HP Inc."),
            "InstallLocation": reg_str(PF86 + "\\HP\\HP LaserJet Pro MFP M125-M126"),
            "DisplayIcon": reg_str(PF86 + "\\HP\\HP LaserJet Pro MFP M125-M126\\HPScan.exe"),
            "UninstallString": reg_str(f'"{PF86}\\HP\\HP LaserJet Pro MFP M125-M126\\uninstall.exe"'),
            "InstallDate": d(900)}),
        # Driver updaters and a converter: applications, judged by how long they sat idle.
        (HKLM64, "DriverEasy_is1", {
            "DisplayName": reg_str("Driver Easy 5.8.1"), "Publisher": reg_str("Easeware"),
            "InstallLocation": reg_str(PF + "\\Easeware\\DriverEasy"),
            "DisplayIcon": reg_str(PF + "\\Easeware\\DriverEasy\\DriverEasy.exe"),
            "UninstallString": reg_str(f'"{PF}\\Easeware\\DriverEasy\\unins000.exe"'), "InstallDate": d(600)}),
        (HKLM32, "Freemake Audio Converter_is1", {
            "DisplayName": reg_str("Freemake Audio Converter"), "Publisher": reg_str("Ellora Assets Corporation"),
            "InstallLocation": reg_str(PF86 + "\\Freemake\\Audio Converter"),
            "DisplayIcon": reg_str(PF86 + "\\Freemake\\Audio Converter\\FreemakeAudioConverter.exe"),
            "UninstallString": reg_str(f'"{PF86}\\Freemake\\Audio Converter\\unins000.exe"'),
            "InstallDate": d(800)}),
        (HKLM32, "Driver Booster_is1", {
            "DisplayName": reg_str("IObit Driver Booster"), "Publisher": reg_str("IObit"),
            "InstallLocation": reg_str(PF86 + "\\IObit\\Driver Booster\\11"),
            "DisplayIcon": reg_str(PF86 + "\\IObit\\Driver Booster\\11\\DriverBooster.exe"),
            "UninstallString": reg_str(f'"{PF86}\\IObit\\Driver Booster\\11\\unins000.exe"'),
            "InstallDate": d(500)}),
        # Background software: its tray and daemon run, its window is seldom opened.
        (HKLM32, "360安全卫士", {
            "DisplayName": reg_str("360安全卫士"), "Publisher": reg_str("360安全中心"),
            "InstallLocation": reg_str(PF86 + "\\360\\360Safe"),
            "DisplayIcon": reg_str(PF86 + "\\360\\360Safe\\360Safe.exe"),
            "UninstallString": reg_str(f'"{PF86}\\360\\360Safe\\uninst.exe"'), "InstallDate": d(700)}),
        (HKLM32, "SogouPinyin", {
            "DisplayName": reg_str("搜狗输入法 15.1正式版"), "Publisher": reg_str("Sogou.com"),
            "InstallLocation": reg_str(PF86 + "\\SogouInput"),
            "DisplayIcon": reg_str(PF86 + "\\SogouInput\\15.1.0.1570\\SogouExe.exe"),
            "UninstallString": reg_str(f'"{PF86}\\SogouInput\\15.1.0.1570\\Uninstall.exe"'),
            "InstallDate": d(700)}),
        # A security program that does not run now.
        (HKLM32, "QQPCMgr", {
            "DisplayName": reg_str("腾讯电脑管家"), "Publisher": reg_str("Tencent"),
            "InstallLocation": reg_str(PF86 + "\\Tencent\\QQPCMgr"),
            "DisplayIcon": reg_str(PF86 + "\\Tencent\\QQPCMgr\\QQPCTray.exe"),
            "UninstallString": reg_str(f'"{PF86}\\Tencent\\QQPCMgr\\Uninst.exe"'), "InstallDate": d(600)}),
        # The same name as a machine program, under the user: a second entry.
        (HKCU, "Steam", {
            "DisplayName": reg_str("Steam"), "Publisher": reg_str("Valve Corporation"),
            "InstallLocation": reg_str("D:\\Games\\Steam")}),
    ]


def userassist_line(path, data):
    return reg_str(rot13(path)) + "=" + reg_hex(bytes(data))


def userassist_value(path, days_ago, now):
    ticks = EPOCH_TICKS + int((now - days_ago * DAY) * 10_000_000)
    data = bytearray(72)
    data[4:8] = struct.pack("<I", 12)  # run count
    data[60:68] = struct.pack("<Q", ticks)
    return userassist_line(path, data)


def build(demo):
    body = [key(root, sub, values) for root, sub, values in programs(demo)]
    demo.reg("40-software", "\n\n".join(body))

    # UserAssist: full paths (strength 3), known-folder paths (by executable name) and a
    # copy of a program elsewhere (by folder names).
    ua = [
        (PF + "\\Tencent\\WeChat\\WeChat.exe", 0.2),
        ("{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}\\Google\\Chrome\\Application\\chrome.exe", 1),
        (PF86 + "\\Steam\\steam.exe", 250),
        (PF + "\\Huorong\\Sysdiag\\bin\\HipsMain.exe", 30),
        (PF86 + "\\Thunder Network\\Thunder\\Program\\Thunder.exe", 400),
        (PF86 + "\\MyDrivers\\DriverGenius\\DriverGenius.exe", 300),
        ("E:\\Backup\\Program Files\\Git\\git-bash.exe", 70),
        (ROAMING + "\\baidu\\BaiduNetdisk\\BaiduNetdisk.exe", 200),
        (PF86 + "\\Microsoft\\Edge\\Application\\msedge.exe", 2),
        ("{0139D44E-6AFE-49F2-8690-3DAFCAE6FFB8}\\Accessories\\Paint.lnk", 3),
        ("C:\\Users\\demo\\Downloads\\setup.exe", 1),
        (PF86 + "\\HP\\HP LaserJet Pro MFP M125-M126\\HPScan.exe", 230),
        (PF + "\\Easeware\\DriverEasy\\DriverEasy.exe", 220),
        (PF86 + "\\Freemake\\Audio Converter\\FreemakeAudioConverter.exe", 210),
        (PF86 + "\\IObit\\Driver Booster\\11\\DriverBooster.exe", 200),
        (PF86 + "\\360\\360Safe\\360Safe.exe", 40),
        (PF86 + "\\SogouInput\\15.1.0.1570\\SogouExe.exe", 200),
        (PF86 + "\\Tencent\\QQPCMgr\\QQPCTray.exe", 90),
    ]
    lines = [f"[{USERASSIST}]"] + [userassist_value(p, days, demo.now) for p, days in ua]
    # A value too short to hold a time, and one whose time is zero.
    lines.append(userassist_line("C:\\Short\\x.exe", bytes(16)))
    lines.append(userassist_line("C:\\Zero\\x.exe", bytes(72)))
    demo.reg("40-userassist", "\n".join(lines))

    # Prefetch: two files of one program (the later counts) and others.
    for name, days in [("WXWORK.EXE-1A2B3C4D", 20), ("WXWORK.EXE-99887766", 24), ("KSOLAUNCH.EXE-0F0E0D0C", 75),
                       ("COMPUTERZ_CN.EXE-11223344", 90), ("FOXITPDFREADER.EXE-55667788", 200),
                       ("SETUP.EXE-01020304", 1), ("DROPBOX.EXE-A1B2C3D4", 15)]:
        demo.file(f"C:\\Windows\\Prefetch\\{name}.pf", size=2048, age_days=days)
    demo.text("C:\\Windows\\Prefetch\\Layout.ini", "[OptimalLayoutFile]", age_days=3)

    # The usage log in the data folder, as another tool of the user writes it.
    now_ms = int(demo.now * 1000)
    usage = {"version": 1, "updated_at_ms": now_ms - 3600_000,
             "entries": {"node": now_ms - int(100 * DAY * 1000), "python": now_ms - int(5 * DAY * 1000),
                         "notepad": now_ms - int(2 * DAY * 1000)}}
    demo.text(ROAMING + "\\com.velundra.cleaner\\velundra\\usage.json", json.dumps(usage, indent=2), age_days=0)

    # Processes by name, and with the path of their image, as Windows lists them.
    demo.config["processes"] = demo.config.get("processes", []) + ["WeChat.exe", "Dropbox.exe"] + [
        {"name": "HipsDaemon.exe", "path": PF + "\\Huorong\\Sysdiag\\bin\\HipsDaemon.exe"},
        {"name": "360Tray.exe", "path": PF86 + "\\360\\360Safe\\safemon\\360Tray.exe"},
        {"name": "SogouCloud.exe", "path": PF86 + "\\SogouInput\\Components\\SogouCloud.exe"},
    ]

    # The Windows Installer and the install folders with their uninstallers.
    demo.file("C:\\Windows\\System32\\msiexec.exe", size=4096, age_days=700)
    folders = {
        PF + "\\Tencent\\WeChat": [("WeChat.exe", 3 * MB), ("Uninstall.exe", 200_000), ("WeChatWin.dll", 40 * MB)],
        PF86 + "\\WXWork": [("WXWork.exe", 2 * MB), ("uninstall.exe", 150_000)],
        PF + "\\Google\\Chrome\\Application": [("chrome.exe", 2 * MB),
                                               ("120.0.6099.130\\Installer\\setup.exe", 3 * MB)],
        PF86 + "\\Steam": [("steam.exe", 4 * MB), ("uninstall.exe", 100_000),
                          ("steamapps\\common\\BigGame\\data.pak", 900 * MB)],
        PF + "\\Huorong\\Sysdiag": [("bin\\HipsMain.exe", 3 * MB), ("bin\\HipsDaemon.exe", 1 * MB),
                                    ("uninst.exe", 100_000)],
        PF86 + "\\Thunder Network\\Thunder": [("Program\\Thunder.exe", 5 * MB), ("uninst.exe", 100_000)],
        PF + "\\7-Zip": [("7zFM.exe", 900_000), ("Uninstall.exe", 60_000)],
        PF + "\\nodejs": [("node.exe", 70 * MB)],
        PF + "\\Python312": [("python.exe", 100_000), ("uninstall.exe", 100_000)],
        PF + "\\Git": [("git-bash.exe", 150_000), ("unins000.exe", 3 * MB)],
        PF86 + "\\LuDaShi": [("ComputerZ_CN.exe", 6 * MB), ("Uninstall.exe", 100_000)],
        PF86 + "\\MyDrivers\\DriverGenius": [("DriverGenius.exe", 8 * MB), ("uninst.exe", 100_000)],
        PF86 + "\\Epic Games": [("Launcher\\Portal\\Binaries\\Win64\\EpicGamesLauncher.exe", 30 * MB)],
        PF86 + "\\Foxit Software\\Foxit PDF Reader": [("FoxitPDFReader.exe", 60 * MB)],
        PF86 + "\\Microsoft\\Edge\\Application": [("msedge.exe", 3 * MB)],
        "C:\\Tools\\Notes": [("notes.exe", 500_000)],
        "C:\\Odd\\Values": [("remove.cmd", 100), ("odd.exe", 1000)],
        LOCAL + "\\Kingsoft\\WPS Office": [("ksolaunch.exe", 1 * MB), ("utility\\uninst.exe", 200_000)],
        ROAMING + "\\baidu\\BaiduNetdisk": [("BaiduNetdisk.exe", 8 * MB), ("uninst.exe", 100_000)],
        LOCAL + "\\DingTalk": [("DingTalk.exe", 9 * MB), ("uninst.exe", 100_000)],
        LOCAL + "\\Dropbox\\Client": [("Dropbox.exe", 7 * MB), ("DropboxUninstaller.exe", 100_000)],
        PF86 + "\\HP\\HP LaserJet Pro MFP M125-M126": [("HPScan.exe", 4 * MB), ("uninstall.exe", 300_000)],
        PF + "\\Easeware\\DriverEasy": [("DriverEasy.exe", 9 * MB), ("unins000.exe", 1 * MB)],
        PF86 + "\\Freemake\\Audio Converter": [("FreemakeAudioConverter.exe", 6 * MB), ("unins000.exe", 1 * MB)],
        PF86 + "\\IObit\\Driver Booster\\11": [("DriverBooster.exe", 12 * MB), ("unins000.exe", 1 * MB)],
        PF86 + "\\360\\360Safe": [("360Safe.exe", 5 * MB), ("safemon\\360Tray.exe", 2 * MB),
                                    ("uninst.exe", 300_000)],
        PF86 + "\\SogouInput": [("15.1.0.1570\\SogouExe.exe", 2 * MB), ("Components\\SogouCloud.exe", 1 * MB),
                                ("15.1.0.1570\\Uninstall.exe", 300_000)],
        PF86 + "\\Tencent\\QQPCMgr": [("QQPCTray.exe", 3 * MB), ("Uninst.exe", 300_000)],
    }
    for folder, files in folders.items():
        for name, size in files:
            demo.file(f"{folder}\\{name}", size=size, age_days=60, allocate=False)

    # Leftover folders in the four roots.
    leftovers = [
        (LOCAL + "\\Thunder Network\\Cache\\cache.dat", 12 * MB),
        (LOCAL + "\\Steam\\htmlcache\\data_0", 30 * MB),
        (ROAMING + "\\Tencent\\WeChat\\All Users\\config.data", 1 * MB),
        (ROAMING + "\\Tencent\\WXWork\\Data\\wxwork.db", 5 * MB),
        (ROAMING + "\\Vendors\\7-Zip Helper\\state.ini", 4096),
        (LOCALLOW + "\\Epic Games\\Launcher\\Saved\\log.txt", 2 * MB),
        ("C:\\ProgramData\\7-Zip\\history.dat", 8192),
        ("C:\\ProgramData\\Huorong\\Sysdiag\\log\\hips.log", 3 * MB),
        ("C:\\ProgramData\\Thunder Network\\Cache\\pieces.bin", 20 * MB),
    ]
    for path, size in leftovers:
        demo.file(path, size=size, age_days=120, allocate=False)
    demo.dir(LOCAL + "\\Steam Empty\\sub")  # matches, but holds nothing
    # A link inside a leftover folder: deleting the folder removes the link, not its target.
    demo.link(LOCAL + "\\Steam\\library-link", PF86 + "\\Steam\\steamapps")
    # The Start Menu inside the roaming Microsoft\Windows folder keeps that folder from deletion.
    demo.text(ROAMING + "\\Microsoft\\Windows\\Start Menu\\Programs\\微信.lnk", "shortcut", age_days=500)
