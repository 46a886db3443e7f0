#!/usr/bin/env python3
"""The real window under Xvfb: it opens on a demo machine, boots the page through the
window's own channel, refuses a foreign navigation, a new window and a size below the
minimum, saves a picture, and ends when the page closes it (window.close()); a second
start finds the local storage of the first. On screens smaller than its size (1366 x 768,
1280 x 800) it opens at the screen's work area, with the home view and the frame whole.

usage: window_smoke.py VELUNDRA_EXE SCREENSHOT"""
import json
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def fail(why):
    print(f"window smoke: {why}", file=sys.stderr)
    sys.exit(1)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the picture is not a PNG")
    return struct.unpack(">II", head[16:24])


def open_window(exe, shot, env, screen=(1920, 1080)):
    run = subprocess.run(
        ["xvfb-run", "-a", "-s", f"-screen 0 {screen[0]}x{screen[1]}x24", exe, "--smoke-screenshot", shot],
        env=env, capture_output=True, text=True, timeout=180)
    if run.returncode != 0:
        fail(f"exit {run.returncode}\n{run.stdout}\n{run.stderr}")
    lines = [l for l in run.stdout.splitlines() if l.startswith("{")]
    if not lines:
        fail(f"no report\n{run.stdout}\n{run.stderr}")
    return json.loads(lines[-1])


def main():
    exe, shot = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(os.path.abspath(shot)), exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="velundra-smoke-") as tmp:
        machine = os.path.join(tmp, "machine")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make-demo-machine"), machine], check=True,
                       stdout=subprocess.DEVNULL)
        env = dict(os.environ, VELUNDRA_MACHINE=machine)
        # The toolkit keeps some memory to the end of the process on purpose.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        report = open_window(exe, shot, env)
        page = report["page"]
        checks = [
            (report["windowTitle"], "VelundraAI清理软件"),
            ((report["width"], report["height"]), (1440, 920)),
            (report["uri"], "velundra://app/index.html"),
            (page["title"], "VelundraAI清理软件"),
            (page["header"], "Windows 11 Pro 23H2 (Build 22631) · demo（普通权限，部分系统垃圾需管理员）"),
            (page["version"], "v0.1.0"),
            (page["theme"], "light"),
            (page["stored"], None),
            ((page["cut"], page["overflowX"]), (0, False)),
            # A navigation elsewhere and a new window are refused; the minimum size holds.
            (report["uriAfterForeignNavigation"], "velundra://app/index.html"),
            (report["openedWindow"], "false"),
            ((report["widthAfterShrink"], report["heightAfterShrink"]), (1080, 720)),
            # The window manager is offered the program's icon in the sizes the build drew.
            (sorted(report["windowIcons"]), ["128x128", "256x256", "32x32"]),
        ]
        for got, want in checks:
            if got != want:
                fail(f"got {got!r}, want {want!r}")
        for part in ("C 盘空间偏紧", "剩余 30.0 GB"):
            if part not in page["drive"]:
                fail(f"the drive card {page['drive']!r} lacks {part!r}")
        if png_size(shot) != (1440, 920):
            fail(f"the picture is {png_size(shot)}")
        # The data folder was made inside the machine by the setup routine.
        data = os.path.join(machine, "drives", "C", "Users", "demo", "AppData", "Roaming",
                            "com.velundra.cleaner", "velundra")
        if not os.path.isdir(data):
            fail("no data folder in the machine")
        # The web view's storage outlives the window: a second start finds what the first kept.
        if not os.path.isdir(os.path.join(machine, "webview")):
            fail("no web view storage folder in the machine")
        again = open_window(exe, shot, env)
        if again["page"]["stored"] != "kept":
            fail(f"local storage was not kept: {again['page']['stored']!r}")
        # A smaller screen (Xvfb has no window manager: the work area is the whole screen):
        # the window takes the work area, and nothing of the frame or the home view is cut
        # off at its right edge.
        for screen in ((1366, 768), (1280, 800)):
            small = os.path.join(os.path.dirname(os.path.abspath(shot)), f"window-{screen[0]}x{screen[1]}.png")
            report = open_window(exe, small, env, screen)
            for got, want in (((report["width"], report["height"]), screen),
                              ((report["page"]["cut"], report["page"]["overflowX"]), (0, False)),
                              ((report["widthAfterShrink"], report["heightAfterShrink"]), (1080, 720)),
                              (png_size(small), screen)):
                if got != want:
                    fail(f"on {screen[0]} x {screen[1]}: got {got!r}, want {want!r}")
        # Without a display the shell cannot be built: the entry's fatal stop.
        bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([exe], env=bare, capture_output=True, text=True, timeout=60)
        if run.returncode != 101 or "failed to start VelundraAI清理软件" not in run.stderr:
            fail(f"without a display: exit {run.returncode}, {run.stderr!r}")
    print("5 passed, 0 failed")


if __name__ == "__main__":
    main()
