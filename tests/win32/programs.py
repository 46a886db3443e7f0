#!/usr/bin/env python3
"""The Windows programs under Wine, on the Wine machine itself:
  programs.py VELUNDRA_CLI_EXE VELUNDRA_EXE window|no-window
velundra-cli.exe answers bootstrap, system_overview, scan_cleanup, scan_disk_usage and
scan_software from the Wine machine; velundra.exe --serve serves the page and answers a
call that carries its token (and refuses one that does not). velundra.exe carries its icon
group, version resource and manifest; with a window built in, it tells the user that the
WebView2 runtime is missing (Wine has none) or, moved away from its loader, that the loader
is missing."""
import glob
import re
import shutil
import tempfile
import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_WINE = os.path.join(HERE, "run-wine")
failures = []
passes = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    (passes if ok else failures).append(what)


def cli(exe, name, args=None):
    cmd = [RUN_WINE, exe, name] + ([json.dumps(args)] if args is not None else [])
    p = subprocess.run(cmd, capture_output=True, timeout=600)
    out = p.stdout.decode("utf-8", "replace")
    try:
        value = json.loads(out)
    except ValueError:
        value = None
    return p.returncode, value, out, p.stderr.decode("utf-8", "replace")


def test_cli(exe):
    prefix = os.environ["VELUNDRA_WINEPREFIX"]
    drive_c = os.path.join(prefix, "drive_c")
    # A stale temporary file of the Wine user in the folder the cleanup rule reads
    # (%LOCALAPPDATA%\Temp; Wine's own TEMP is elsewhere, so it may need making).
    locals_ = [d for d in glob.glob(os.path.join(drive_c, "users", "*", "AppData", "Local"))
               if "Public" not in d and not os.path.islink(d)]
    check(bool(locals_), "the Wine user has a local application data folder")
    probe = None
    made = None
    if locals_:
        temp = os.path.join(locals_[0], "Temp")
        if not os.path.isdir(temp):
            os.makedirs(temp)
            made = temp
        probe = os.path.join(temp, "velundra-probe.tmp")
        with open(probe, "wb") as f:
            f.write(b"t" * 123457)
        old = time.time() - 30 * 86400
        os.utime(probe, (old, old))

    code, value, out, err = cli(exe, "bootstrap")
    check(code == 0 and isinstance(value, dict), "bootstrap answers: " + out[:200] + err[-300:])
    if isinstance(value, dict):
        volume = value.get("volume") or {}
        vfs = os.statvfs(drive_c)
        check(volume.get("totalBytes") == vfs.f_blocks * vfs.f_frsize,
              "bootstrap's drive C is the Wine machine's: %s" % volume)
        check(bool((value.get("system") or {}).get("hostname")), "bootstrap names the computer")

    code, value, out, err = cli(exe, "system_overview")
    check(code == 0 and isinstance(value, dict), "system_overview answers: " + out[:200] + err[-300:])
    if isinstance(value, dict):
        check("C:" in json.dumps(value), "system_overview reports drive C")

    code, value, out, err = cli(exe, "scan_cleanup")
    check(code == 0 and isinstance(value, dict), "scan_cleanup answers: " + out[:200] + err[-300:])
    if isinstance(value, dict) and probe:
        found = [i for i in value.get("items", [])
                 if any(r.lower().endswith("\\appdata\\local\\temp") for r in i.get("roots", []))]
        check(bool(found) and found[0]["bytes"] >= 123457,
              "scan_cleanup finds the stale file in the Wine user's temporary folder: %s" % found[:1])
    if probe:
        os.remove(probe)
    if made:
        os.rmdir(made)

    code, value, out, err = cli(exe, "scan_disk_usage", {"path": "C:\\windows"})
    check(code == 0 and isinstance(value, dict), "scan_disk_usage answers: " + out[:200] + err[-300:])
    if isinstance(value, dict):
        check(value.get("totalFiles", 0) > 100 and value.get("totalBytes", 0) > 0,
              "scan_disk_usage measures C:\\windows of the Wine machine: %s files" % value.get("totalFiles"))

    code, value, out, err = cli(exe, "scan_software", {"force": True})
    check(code == 0 and value is not None, "scan_software answers: " + out[:200] + err[-300:])


def read_stream(url, token, lines, stop):
    req = urllib.request.Request(url + "__velundra/stream", headers={"X-Velundra-Token": token})
    with urllib.request.urlopen(req, timeout=120) as r:
        while not stop.is_set():
            line = r.readline()
            if not line:
                return
            if line.strip():
                lines.append(json.loads(line))


def test_serve(exe):
    p = subprocess.Popen([RUN_WINE, exe, "--serve"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    try:
        first = p.stdout.readline().decode()
        info = json.loads(first) if first.strip() else {}
        address = info.get("url", "")
        check("#launch=" in address and "token" not in info,
              "velundra.exe --serve prints its address with a launch secret and no token: " + first)
        if "#launch=" not in address:
            return
        url, secret = address.split("#launch=")
        launch = urllib.request.Request(url + "__velundra/launch", data=b"", method="POST",
                                        headers={"X-Velundra-Launch": secret})
        with urllib.request.urlopen(launch, timeout=60) as r:
            token = json.loads(r.read())["token"]
        try:
            urllib.request.urlopen(launch, timeout=60)
            check(False, "the launch secret is traded only once")
        except urllib.error.HTTPError as e:
            check(e.code == 403, "the launch secret is traded only once (%d)" % e.code)
        with urllib.request.urlopen(url, timeout=60) as r:
            page = r.read().decode("utf-8", "replace")
            check(r.status == 200 and "<html" in page.lower() and r.headers.get("Content-Security-Policy"),
                  "the page is served with its policy")
        body = json.dumps({"id": 1, "name": "system_overview", "args": {}}).encode()
        try:
            urllib.request.urlopen(urllib.request.Request(url + "__velundra/invoke", data=body), timeout=60)
            check(False, "a call without the token is refused")
        except urllib.error.HTTPError as e:
            check(e.code == 403, "a call without the token is refused (%d)" % e.code)
        lines, stop = [], threading.Event()
        reader = threading.Thread(target=read_stream, args=(url, token, lines, stop), daemon=True)
        reader.start()
        time.sleep(1)
        req = urllib.request.Request(url + "__velundra/invoke", data=body,
                                     headers={"X-Velundra-Token": token, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            check(r.status == 202, "a call with the token is taken")
        deadline = time.time() + 120
        reply = None
        while time.time() < deadline and reply is None:
            reply = next((m for m in lines if isinstance(m, dict) and m.get("id") == 1), None)
            time.sleep(0.2)
        stop.set()
        check(reply is not None and reply.get("ok") is True, "the call is answered: %s" % str(reply)[:200])
    finally:
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)


def resources(exe, kind):
    """The resources of one type in the executable, read with icoutils' wrestool."""
    listing = subprocess.run(["wrestool", "-l", "--type=%d" % kind, exe], capture_output=True, text=True)
    data = subprocess.run(["wrestool", "-x", "--raw", "--type=%d" % kind, exe], capture_output=True)
    return listing.stdout, data.stdout


def test_resources(exe):
    listing, group = resources(exe, 14)
    check("--name=32512 " in listing, "velundra.exe carries the icon group 32512: " + listing.strip())
    # A group icon directory: reserved, type 1, the count, then 14 bytes per image
    # (width and height, 0 meaning 256).
    count = int.from_bytes(group[4:6], "little") if len(group) >= 6 else 0
    sizes = sorted((group[6 + 14 * i] or 256) for i in range(count)) if len(group) >= 6 + 14 * count else []
    check(sizes == [16, 24, 32, 48, 64, 128, 256], "the icon group holds the seven sizes: %s" % sizes)
    _, version = resources(exe, 16)
    text = version.decode("utf-16-le", "replace")
    check("LegalCopyright" in text and "Velundra" in text.split("LegalCopyright", 1)[-1][:80],
          "the version resource carries the maker's legal notice")
    _, manifest = resources(exe, 24)
    manifest = manifest.decode("utf-8", "replace")
    for what, pattern in [
        ("the Common Controls 6 dependency",
         r'name="Microsoft.Windows.Common-Controls" version="6\.0\.0\.0"\s+processorArchitecture="\*"'),
        ("asInvoker", r'level="asInvoker"'),
        ("per-monitor DPI awareness", r"PerMonitorV2"),
        ("the UTF-8 code page", r">UTF-8</activeCodePage>"),
        ("long paths", r">true</longPathAware>"),
    ]:
        check(re.search(pattern, manifest) is not None, "the manifest declares " + what)


def run_window(exe):
    env = dict(os.environ, VELUNDRA_NO_DIALOG="1")
    started = time.time()
    p = subprocess.run([RUN_WINE, exe], capture_output=True, env=env, timeout=300)
    return p.returncode, p.stderr.decode("utf-8", "replace"), time.time() - started


def test_missing_webview(exe):
    code, err, took = run_window(exe)
    check(code != 0 and "没有找到 Microsoft Edge WebView2 运行时" in err and "Windows 11" in err,
          "without the WebView2 runtime velundra.exe says so and fails (%d, %.0f s): %s" % (code, took, err[-300:]))
    check(took < 60, "and ends within seconds (%.0f s)" % took)
    with tempfile.TemporaryDirectory(prefix="velundra-noloader-") as alone:
        moved = os.path.join(alone, "velundra.exe")
        shutil.copy(exe, moved)
        code, err, took = run_window(moved)
        check(code != 0 and "缺少 WebView2Loader.dll" in err and "WebView2 运行时" not in err,
              "without its loader velundra.exe names the loader and fails (%d, %.0f s): %s" % (code, took, err[-300:]))


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("window", "no-window"):
        print("usage: programs.py VELUNDRA_CLI_EXE VELUNDRA_EXE window|no-window", file=sys.stderr)
        return 2
    test_cli(sys.argv[1])
    test_serve(sys.argv[2])
    test_resources(sys.argv[2])
    if sys.argv[3] == "window":
        test_missing_webview(sys.argv[2])
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
