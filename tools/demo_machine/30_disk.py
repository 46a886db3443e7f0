"""Where the space went: large videos, disk images and installers, groups of duplicate
files (same name, other names, a near-copy that differs only in the middle, hard links),
a second drive with a backup folder, and a deep folder tree."""
import os

MIB = 1024 * 1024
GIB = 1024 ** 3


def build(demo):
    profile = "C:\\Users\\demo"
    rnd = demo.random

    # A second drive holding backups; the finders search every drive.
    demo.config["drives"]["D"] = "drives/D"
    demo.config.setdefault("space", {})["D"] = {"totalBytes": 500 * GIB, "freeBytes": 320 * GIB}
    demo.dir("D:\\")

    # Large files (allocated, so their size on disk is real), each of its own size.
    large = [
        (f"{profile}\\Videos\\家庭聚会 2024.mp4", 420 * MIB + 4096, 200),
        (f"{profile}\\Videos\\毕业典礼.mov", 180 * MIB + 8192, 400),
        (f"{profile}\\Downloads\\Win11_23H2_Chinese_Simplified_x64.iso", 640 * MIB + 12288, 90),
        (f"{profile}\\Downloads\\ubuntu-24.04-desktop-amd64.vhdx", 256 * MIB + 16384, 150),
        (f"{profile}\\Downloads\\WeChatSetup.exe", 50 * MIB, 30),
        (f"{profile}\\Music\\现场录音合集.flac", 75 * MIB + 20480, 700),
        ("C:\\Games\\安装包\\GameInstaller_v3.2.exe", 310 * MIB + 24576, 60),
        ("D:\\虚拟机\\Windows 7.vmdk", 900 * MIB + 28672, 1000),
    ]
    for path, size, age in large:
        demo.file(path, size=size, age_days=age)
    # Just under the large-file line: never listed.
    demo.file(f"{profile}\\Downloads\\almost-large.zip", size=50 * MIB - 1, age_days=20)

    # Duplicate groups: the oldest copy is the one kept.
    def copies(content, places):
        for path, age in places:
            demo.file(path, content=content, age_days=age)

    copies(rnd.randbytes(3 * MIB + 17), [
        (f"{profile}\\Documents\\年度报告.pdf", 300),
        (f"{profile}\\Desktop\\年度报告.pdf", 40),
        ("D:\\备份\\文档\\年度报告.pdf", 10),
    ])
    copies(rnd.randbytes(2 * MIB + 511), [
        (f"{profile}\\Pictures\\旅行\\IMG_0001.jpg", 500),
        (f"{profile}\\Downloads\\IMG_0001 (1).jpg", 120),
        ("D:\\备份\\照片\\西湖.jpg", 30),
    ])
    copies(rnd.randbytes(8 * MIB), [
        (f"{profile}\\Downloads\\课程录像.mp4", 60),
        ("D:\\备份\\课程录像.mp4", 5),
    ])
    copies(rnd.randbytes(1 * MIB), [
        (f"{profile}\\Documents\\合同扫描件.pdf", 220),
        (f"{profile}\\Documents\\旧文件\\合同扫描件-副本.pdf", 220),
    ])

    # Two files of one size that differ only in their middle: alike at both ends, no group.
    body = bytearray(rnd.randbytes(4 * MIB))
    demo.file(f"{profile}\\Documents\\数据表-v1.xlsx", content=bytes(body), age_days=80)
    body[2 * MIB] ^= 0xFF
    demo.file(f"{profile}\\Documents\\数据表-v2.xlsx", content=bytes(body), age_days=70)

    # A hard link of one file beside a real copy: the paths name one file, so no group.
    linked = rnd.randbytes(1 * MIB + 3)
    first = demo.file(f"{profile}\\Documents\\工程图纸.dwg", content=linked, age_days=90)
    second = demo.host(f"{profile}\\Desktop\\工程图纸.dwg")
    os.link(first, second)
    demo.file("D:\\备份\\工程图纸.dwg", content=linked, age_days=15)

    # A deep folder tree of small project files.
    deep = f"{profile}\\Projects\\archive"
    for level in range(40):
        deep += f"\\level{level:02d}"
        demo.file(f"{deep}\\notes.txt", size=1024 + level, age_days=level + 1)
    for n in range(200):
        demo.file(f"{profile}\\Projects\\website\\src\\module{n // 20}\\part{n}.js", size=2048 + n, age_days=3)
