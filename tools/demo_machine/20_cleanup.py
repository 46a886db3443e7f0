"""What the cleanup rules find on a PC that was never cleaned: temp files of many ages,
thumbnail and shader caches, crash dumps and error reports, the caches of every listed
browser and profile layout, developer caches, update leftovers, a Windows.old, and items
in the recycle bin."""
import os
import urllib.parse

KIB = 1024
MIB = 1024 * KIB

PROFILE = "C:\\Users\\demo"
LOCAL = PROFILE + "\\AppData\\Local"
ROAMING = PROFILE + "\\AppData\\Roaming"
WINDOWS = "C:\\Windows"


# Large files are written sparse on the host. Those below this size are listed as allocated,
# so that they take their whole length on disk; from it they take what their blocks take,
# as sparse crash dumps and caches do.
HOLLOW_FROM = 16 * MIB


def files(demo, folder, entries):
    """entries: (relative name, size, age in days)."""
    for name, size, age in entries:
        demo.file(f"{folder}\\{name}", size=size, age_days=age, allocate=size < HOLLOW_FROM)


def spread(demo, folder, prefix, count, size, ages, ext=".tmp"):
    """`count` files whose sizes and ages cycle through the given ones."""
    for i in range(count):
        age = ages[i % len(ages)]
        demo.file(f"{folder}\\{prefix}{i:03d}{ext}", size=size + (i * 37) % 4096, age_days=age,
                  allocate=size < HOLLOW_FROM)


def temp_files(demo):
    temp = LOCAL + "\\Temp"
    # Fresh files (kept: younger than 3 days) and old ones, some in nested folders.
    spread(demo, temp, "~DF", 24, 48 * KIB, [0.1, 0.5, 1, 2, 2.9, 3.5, 7, 30, 90, 400])
    files(demo, temp, [
        ("setup_log.txt", 12 * KIB, 120),
        ("chrome_installer.log", 3 * KIB, 60),
        ("MSI4f2a1.LOG", 220 * KIB, 200),
        ("wct1A2B.tmp", 1 * MIB, 15),
        ("desktop.ini", 282, 300),
        ("7zS01B3\\setup.exe", 2 * MIB, 40),
        ("7zS01B3\\data.cab", 6 * MIB, 40),
        ("WinSAT\\winsat.log", 80 * KIB, 18),
        ("Outlook Logging\\firstrun.log", 9 * KIB, 2),
        ("vscode-inno-updater\\update.log", 5 * KIB, 25),
        ("npm-1234-abcd\\package\\index.js", 18 * KIB, 11),
    ])
    demo.dir(temp + "\\empty-folder", age_days=90)
    # A junction that points at the user's documents: never followed, never cleaned through.
    demo.link(temp + "\\Documents-link", PROFILE + "\\Documents")


def system_caches(demo):
    explorer = LOCAL + "\\Microsoft\\Windows\\Explorer"
    files(demo, explorer, [
        ("thumbcache_32.db", 2 * MIB, 3), ("thumbcache_96.db", 6 * MIB, 3), ("thumbcache_256.db", 24 * MIB, 1),
        ("thumbcache_1024.db", 12 * MIB, 1), ("thumbcache_idx.db", 64 * KIB, 1), ("iconcache_16.db", 1 * MIB, 5),
        ("iconcache_32.db", 2 * MIB, 5), ("IconCacheToDelete\\x.db", 10 * KIB, 5),
        ("ExplorerStartupLog.etl", 256 * KIB, 0),
    ])
    files(demo, LOCAL + "\\CrashDumps", [
        ("WeChat.exe.4120.dmp", 38 * MIB, 20), ("explorer.exe.7788.dmp", 12 * MIB, 75),
        ("QQ.exe.2044.dmp", 21 * MIB, 2),
    ])
    wer = LOCAL + "\\Microsoft\\Windows\\WER"
    files(demo, wer + "\\ReportArchive", [
        ("AppCrash_WeChat.exe_1a2b\\Report.wer", 14 * KIB, 30),
        ("AppCrash_WeChat.exe_1a2b\\memory.hdmp", 9 * MIB, 30),
        ("AppHang_chrome.exe_9f8e\\Report.wer", 11 * KIB, 3),
    ])
    files(demo, wer + "\\ReportQueue", [("Critical_steam.exe_77aa\\Report.wer", 16 * KIB, 12)])
    files(demo, wer + "\\Temp", [("WER1234.tmp.WERInternalMetadata.xml", 6 * KIB, 9)])
    for folder, count in [("D3DSCache\\8f3c2a1b", 6), ("NVIDIA\\DXCache", 10), ("NVIDIA\\GLCache\\4d2f", 4),
                          ("NVIDIA Corporation\\NV_Cache", 3), ("AMD\\DxCache", 2), ("Intel\\ShaderCache", 3)]:
        spread(demo, f"{LOCAL}\\{folder}", "shader", count, 512 * KIB, [1, 10, 40], ext=".bin")
    spread(demo, WINDOWS + "\\SoftwareDistribution\\Download\\a1b2c3d4", "Windows10.0-KB50", 3, 24 * MIB, [20, 50],
           ext=".cab")
    downloads = PROFILE + "\\Downloads"
    files(demo, downloads, [
        ("电影合集.mp4.crdownload", 350 * MIB, 20), ("driver.zip.crdownload", 8 * MIB, 2),
        ("ubuntu.iso.part", 120 * MIB, 9), ("report.pdf.download", 2 * MIB, 30),
        ("old\\backup.zip.partial", 40 * MIB, 100), ("a\\b\\c\\d\\too-deep.part", 1 * MIB, 100),
        ("安装包.exe", 30 * MIB, 60),
    ])


def deep_items(demo):
    files(demo, WINDOWS + "\\SoftwareDistribution\\DeliveryOptimization\\Cache", [
        ("7c1f\\content.bin", 60 * MIB, 30), ("9e2a\\content.bin", 40 * MIB, 10)])
    files(demo, WINDOWS + "\\$WINDOWS.~BT", [("Sources\\install.esd", 300 * MIB, 40), ("Sources\\setup.exe", 1 * MIB, 40)])
    files(demo, "C:\\Windows.old", [
        ("Windows\\System32\\ntoskrnl.exe", 10 * MIB, 60), ("Windows\\explorer.exe", 5 * MIB, 60),
        ("Program Files\\Old App\\app.exe", 80 * MIB, 60), ("Users\\demo\\Documents\\旧文档.docx", 200 * KIB, 60)])
    files(demo, WINDOWS + "\\Minidump", [("121524-8812-01.dmp", 900 * KIB, 30), ("121524-9001-01.dmp", 800 * KIB, 1)])
    files(demo, WINDOWS + "\\Logs", [
        ("CBS\\CBS.log", 30 * MIB, 40), ("CBS\\CbsPersist_20240101.log", 12 * MIB, 200),
        ("DISM\\dism.log", 3 * MIB, 20), ("WindowsUpdate\\WindowsUpdate.20241201.etl", 4 * MIB, 30),
        ("MoSetup\\setupact.log", 1 * MIB, 5), ("a\\b\\c\\d\\e\\too-deep.log", 1 * MIB, 100),
        ("SIH\\sih.evtx_old", 2 * MIB, 60), ("CBS\\readme.txt", 1 * KIB, 300)])
    files(demo, WINDOWS + "\\ServiceProfiles\\LocalService\\FontCache", [
        ("FontCache-System.dat", 6 * MIB, 10), ("FontCache-S-1-5-21.dat", 2 * MIB, 3), ("~FontCache-FontFace.dat", 8 * MIB, 3)])
    for app in ["Code", "Slack", "Microsoft Teams", "discord"]:
        files(demo, f"{ROAMING}\\{app}\\Crashpad\\reports", [(f"{app[:4]}-1.dmp", 3 * MIB, 30), (f"{app[:4]}-2.dmp", 1 * MIB, 2)])
    files(demo, ROAMING + "\\Obsidian\\Crash Reports", [("pending\\a.dmp", 2 * MIB, 40)])


def chromium(demo, user_data, profiles, extras):
    for folder in extras:
        spread(demo, f"{user_data}\\{folder}", "data_", 3, 256 * KIB, [1, 20], ext="")
    for profile in profiles:
        for cache in ["Cache\\Cache_Data", "Code Cache\\js", "GPUCache", "DawnCache", "Media Cache"]:
            spread(demo, f"{user_data}\\{profile}\\{cache}", "f_", 4, 300 * KIB, [0.2, 3, 30], ext="")
        # Not caches: must stay.
        demo.file(f"{user_data}\\{profile}\\Bookmarks", size=40 * KIB, age_days=1)
        demo.file(f"{user_data}\\{profile}\\Login Data", size=80 * KIB, age_days=1)
    demo.file(f"{user_data}\\Profiles\\Cache\\not-a-profile", size=10 * KIB, age_days=30)


def browsers(demo):
    chromium(demo, LOCAL + "\\Google\\Chrome\\User Data", ["Default", "Profile 1", "Profile 12", "Guest Profile", "System Profile"],
             ["ShaderCache", "GrShaderCache", "GraphiteDawnCache", "component_crx_cache", "extensions_crx_cache"])
    chromium(demo, LOCAL + "\\Microsoft\\Edge\\User Data", ["Default", "Profile 2"],
             ["ShaderCache", "GPUPersistentCache", "DawnWebGPUCache"])
    for profile in ["k3m9x2.default-release", "a1b2c3.dev-edition-default"]:
        for sub in ["cache2\\entries", "startupCache", "shader-cache"]:
            spread(demo, f"{LOCAL}\\Mozilla\\Firefox\\Profiles\\{profile}\\{sub}", "e", 5, 200 * KIB, [1, 14], ext="")
        spread(demo, f"{ROAMING}\\Mozilla\\Firefox\\Profiles\\{profile}\\shader-cache", "s", 2, 100 * KIB, [5], ext="")
        demo.file(f"{ROAMING}\\Mozilla\\Firefox\\Profiles\\{profile}\\places.sqlite", size=5 * MIB, age_days=0)
    for cache in [LOCAL + "\\360ChromeX\\Chrome\\User Data\\Default\\Cache",
                  LOCAL + "\\Tencent\\QQBrowser\\User Data\\Default\\Cache",
                  ROAMING + "\\360se6\\User Data\\Default\\Cache",
                  LOCAL + "\\SogouExplorer\\Webkit\\Cache"]:
        spread(demo, cache, "c", 6, 400 * KIB, [2, 12, 60], ext="")


def developer(demo):
    spread(demo, LOCAL + "\\npm-cache\\_cacache\\content-v2\\sha512\\ab", "blob", 40, 90 * KIB, [3, 40, 200], ext="")
    files(demo, LOCAL + "\\npm-cache\\_logs", [("2024-12-01T10_00_00_000Z-debug-0.log", 30 * KIB, 14)])
    spread(demo, LOCAL + "\\pnpm\\store\\v3\\files\\0a", "f", 30, 60 * KIB, [5, 90], ext="")
    spread(demo, LOCAL + "\\Yarn\\Cache\\v6", "npm-lodash-4.17.21-", 8, 300 * KIB, [30], ext=".tgz")
    spread(demo, LOCAL + "\\pip\\Cache\\http-v2\\a\\b", "w", 10, 500 * KIB, [10, 100], ext="")
    files(demo, PROFILE + "\\.nuget\\packages\\newtonsoft.json\\13.0.3", [
        ("newtonsoft.json.13.0.3.nupkg", 2 * MIB, 100), ("lib\\net6.0\\Newtonsoft.Json.dll", 700 * KIB, 100)])
    spread(demo, PROFILE + "\\.cargo\\registry\\cache\\index.crates.io-6f17d22bba15001f", "serde-1.0.", 6, 80 * KIB, [20],
           ext=".crate")
    files(demo, PROFILE + "\\.gradle\\caches", [("modules-2\\files-2.1\\androidx.core\\core-1.12.0.aar", 1 * MIB, 50),
                                               ("transforms-3\\a1\\classes.jar", 4 * MIB, 50)])
    # Docker's disk image: large and sparse, as on a real machine.
    demo.file(LOCAL + "\\Docker\\wsl\\disk\\docker_data.vhdx", size=2 * 1024 * MIB, age_days=3, allocate=False)


def recycle_bin(demo):
    """Items the user deleted to the recycle bin (a freedesktop Trash in the machine)."""
    trash = demo.root / "trash"
    (trash / "files").mkdir(parents=True, exist_ok=True)
    (trash / "info").mkdir(parents=True, exist_ok=True)
    items = [
        ("旧照片.zip", 18 * MIB, PROFILE + "\\Desktop\\旧照片.zip"),
        ("会议录像.mp4", 64 * MIB, PROFILE + "\\Videos\\会议录像.mp4"),
        ("setup.exe", 3 * MIB, PROFILE + "\\Downloads\\setup.exe"),
    ]
    for name, size, original in items:
        with open(trash / "files" / name, "wb") as f:
            f.truncate(size)
        host = urllib.parse.quote(str(demo.host(original)), safe="/-_.~")
        (trash / "info" / f"{name}.trashinfo").write_text(
            f"[Trash Info]\nPath={host}\nDeletionDate=2026-11-02T09:30:00\n", encoding="utf-8")
    folder = trash / "files" / "旧项目"
    (folder / "src").mkdir(parents=True, exist_ok=True)
    for i in range(5):
        (folder / "src" / f"f{i}.txt").write_bytes(b"x" * (10 * KIB))
    host = urllib.parse.quote(str(demo.host(PROFILE + "\\Documents\\旧项目")), safe="/-_.~")
    (trash / "info" / "旧项目.trashinfo").write_text(
        f"[Trash Info]\nPath={host}\nDeletionDate=2026-10-20T18:00:00\n", encoding="utf-8")
    os.utime(folder, None)


def build(demo):
    temp_files(demo)
    system_caches(demo)
    deep_items(demo)
    browsers(demo)
    developer(demo)
    recycle_bin(demo)
