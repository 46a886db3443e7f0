#!/usr/bin/env python3
"""The window of velundra.exe under Wine, on the stand-in of the WebView2 loader:
  window.py VELUNDRA_EXE STANDIN_DLL WORK_DIR TESTS_EXE
A copy of velundra.exe and the stand-in (as WebView2Loader.dll) go into a test folder under
WORK_DIR; the program runs in a Wine prefix of its own (VELUNDRA_WINEPREFIX with "-window"
added) whose virtual desktop is 1366 x 768, on a virtual X screen. Each run follows a script
that the stand-in reads (VELUNDRA_WEBVIEW2_SCRIPT) and records what the program did
(VELUNDRA_WEBVIEW2_LOG). The program shows its real dialogs, which the stand-in records
and answers by window messages, so that a dialog opened inside an event handler ends the
run. The checks: the window fits the work area; the web view fills the client area and
is shown, after it is made and after a resize; zoom, pinch zoom, the browser's keys and
the developer tools are off; the entry page is served from the embedded assets with its
policy header; a foreign navigation, a foreign frame and a new window are refused; a
call sent as a web message is answered; a delete of a batch leaves the event handler at
once while the window keeps answering; a window that closes during a batch ends at once;
the web view is told when the window moves; the context menu keeps only the items that
move text, and only on text; a render process that ends is reloaded once, then the user
is asked, once; a render process that does not respond is not reloaded, and after about
ten seconds of reports the user is asked, one question at a time; a browser process that
ends gets a new web view; failures to make the web view are retried as the SDK asks and
then told in words; the window closes cleanly. And, in a Wine
console on the same screen, the console tests of the Windows test executable (TESTS_EXE),
which skip where there is no console."""
import filecmp
import json
import os
import shutil
import subprocess
import sys
import threading
import time

velundra_exe, standin_dll, work, tests_exe = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


prefix = os.environ.get("VELUNDRA_WINEPREFIX")
if not prefix:
    sys.exit("set VELUNDRA_WINEPREFIX to a throwaway Wine prefix")
prefix = prefix.rstrip("/") + "-window"
env = dict(os.environ)
# The program shows its real dialogs; the stand-in records and answers them.
env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "XDG_DATA_HOME": prefix + "-xdg", "WAYLAND_DISPLAY": ""})
env.pop("VELUNDRA_NO_DIALOG", None)
os.makedirs(env["XDG_DATA_HOME"], exist_ok=True)

# The shipped folder keeps the real loader; the stand-in only ever lies in the test folder.
shipped_loader = os.path.join(os.path.dirname(velundra_exe), "WebView2Loader.dll")
check(os.path.isfile(shipped_loader) and not filecmp.cmp(shipped_loader, standin_dll, shallow=False),
      "the build folder's velundra.exe has the real loader beside it, not the stand-in")
app = os.path.join(work, "app")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(app)
shutil.copy2(velundra_exe, os.path.join(app, "velundra.exe"))
shutil.copy2(standin_dll, os.path.join(app, "WebView2Loader.dll"))

# A virtual X screen, larger than the Wine desktop inside it.
read_fd, write_fd = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(write_fd)
display = b""
while not display.endswith(b"\n"):
    chunk = os.read(read_fd, 16)
    if not chunk:
        break
    display += chunk
os.close(read_fd)
env["DISPLAY"] = ":" + display.decode().strip()


def wine(*args, timeout=300):
    return subprocess.run(["wine"] + list(args), env=env, capture_output=True, timeout=timeout)


try:
    if not os.path.isfile(os.path.join(prefix, "system.reg")):
        subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=600)
        subprocess.run(["wineserver", "-w"], env=env, timeout=600)
    # Every window of the prefix opens in a virtual desktop of 1366 x 768.
    wine("reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "velundra", "/f")
    wine("reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "velundra", "/d", "1366x768", "/f")

    # Files for a batch delete: sparse, large enough for the large-file list.
    batch_dir = os.path.join(prefix, "drive_c", "velundra-batch")
    shutil.rmtree(batch_dir, ignore_errors=True)
    os.makedirs(batch_dir)
    batch = []
    for i in range(500):
        name = "big-%03d.bin" % i
        with open(os.path.join(batch_dir, name), "wb") as f:
            f.truncate(60 * 1024 * 1024)
        batch.append("C:\\velundra-batch\\" + name)

    def run(name, script, timeout=300, extra_env=None, watch=None):
        folder = os.path.join(work, name)
        os.makedirs(folder, exist_ok=True)
        script_path = os.path.join(folder, "script.json")
        log_path = os.path.join(folder, "log.jsonl")
        with open(script_path, "w") as f:
            json.dump(script, f)
        run_env = dict(env, VELUNDRA_WEBVIEW2_SCRIPT=wine_path(script_path), VELUNDRA_WEBVIEW2_LOG=wine_path(log_path))
        run_env.update(extra_env or {})
        started = time.time()
        # `watch`, when given, runs beside the program until it has done what it waits for.
        proc = subprocess.Popen(["wine", os.path.join(app, "velundra.exe")], env=run_env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        watcher = threading.Thread(target=watch, args=(proc,)) if watch else None
        if watcher:
            watcher.start()
        try:
            out, errb = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
        finally:
            if watcher:
                watcher.join()
        p = subprocess.CompletedProcess(proc.args, proc.returncode, out, errb)
        took = time.time() - started
        lines = []
        if os.path.isfile(log_path):
            with open(log_path, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f if line.strip()]
        err = p.stderr.decode("utf-8", "replace")
        print("-- %s: exit %d after %.1f s, %d records" % (name, p.returncode, took, len(lines)), flush=True)
        fail = [l for l in lines if "fail" in l]
        check(not fail and p.returncode not in (86, 87, 88),
              "%s: the stand-in saw no message loop inside a handler and no call from another thread: %s %s"
              % (name, fail, err[-400:]))
        return p.returncode, lines, err

    def first(lines, key, where=lambda l: True):
        for line in lines:
            if key in line and where(line):
                return line
        return None

    def message(id_, name, args):
        return {"do": "message", "json": json.dumps({"id": id_, "name": name, "args": args})}

    origin = "https://app.velundra.invalid"
    # The items of the runtime's default menu, by their unlocalised names.
    MENU = ["back", "forward", "reload", "saveAs", "print", "cut", "copy", "paste", "pasteAndMatchStyle",
            "selectAll", "emoji", "inspectElement"]
    code, log, err = run("main", {"steps": [
        {"do": "layout"},
        {"do": "resize", "width": 1200, "height": 740},
        {"do": "request", "uri": origin + "/index.html"},
        {"do": "request", "uri": "https://evil.example/x.js"},
        {"do": "navigate", "uri": "https://evil.example/"},
        {"do": "navigate", "uri": "file:///C:/windows/win.ini"},
        {"do": "frame-navigate", "uri": "https://evil.example/frame"},
        {"do": "new-window", "uri": "https://evil.example/popup"},
        message(1, "plugin:event|listen", {"event": "cleanup://progress"}),
        {"do": "wait", "id": 1, "timeoutMs": 30000},
        message(2, "paths", {}),
        {"do": "wait", "id": 2, "timeoutMs": 30000},
        {"do": "message", "json": json.dumps({"id": 3, "name": "scan_large_files",
                                               "args": {"roots": ["C:\\velundra-batch"], "minimumBytes": 52428800}})},
        {"do": "wait", "id": 3, "timeoutMs": 120000},
        {"do": "message", "json": json.dumps({"id": 4, "name": "delete_large_files",
                                               "args": {"scanId": "@scanId@", "paths": batch}})},
        message(5, "paths", {}),
        {"do": "wait", "id": 5, "timeoutMs": 60000},
        {"do": "wait", "id": 4, "timeoutMs": 240000},
        {"do": "move", "dx": 30, "dy": 20},
        {"do": "context-menu", "name": "key field", "editable": True, "items": MENU},
        {"do": "context-menu", "name": "selected text", "selection": True, "items": MENU},
        {"do": "context-menu", "name": "page", "items": MENU},
        {"do": "process-failed", "kind": 1},
        {"do": "pause", "ms": 300},
        {"do": "message", "json": json.dumps({"id": 6, "name": "paths", "args": {}})},
        {"do": "wait", "id": 6, "timeoutMs": 30000},
        {"do": "close"},
    ]}, timeout=600)
    check(code == 0, "main: velundra.exe ends with 0 after the page asks to close: %d %s" % (code, err[-300:]))

    layout = first(log, "layout")
    check(layout is not None and "window" in layout, "main: the window was laid out: %s" % layout)
    if layout and "window" in layout:
        w, a, m = layout["window"], layout["workArea"], layout["minTrack"]
        check(a[2] - a[0] <= 1366 and a[3] - a[1] <= 768, "main: the work area is the 1366 x 768 desktop's: %s" % a)
        check(w[0] >= a[0] and w[1] >= a[1] and w[2] <= a[2] and w[3] <= a[3],
              "main: the whole window lies in the work area: window %s, work area %s" % (w, a))
        check(m[0] <= a[2] - a[0] and m[1] <= a[3] - a[1], "main: the minimum size fits the work area: %s" % m)
        check(layout["errorMode"] & 0x8001 == 0x8001,
              "main: the process has no critical-error boxes (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX): %#x"
              % layout["errorMode"])
        settings = layout.get("settings", {})
        check(settings.get("IsZoomControlEnabled") is False and settings.get("IsWebMessageEnabled") is True
              and settings.get("AreDevToolsEnabled") is False,
              "main: zoom control and developer tools off, web messages on: %s" % settings)
        check(settings.get("AreDefaultContextMenusEnabled") is True,
              "main: the default context menu stays on, to be trimmed: %s" % settings)
        check(settings.get("IsPinchZoomEnabled") is False and settings.get("AreBrowserAcceleratorKeysEnabled") is False,
              "main: pinch zoom and the browser's keys off: %s" % settings)
    resized = first(log, "resized")
    for what, line in (("after it is made", layout), ("after the window is resized", resized)):
        check(line is not None and line.get("bounds") == line.get("client") and line["client"][2] > 0
              and line["client"][3] > 0 and line.get("visible") is True,
              "main: %s the web view fills the window's client area and is shown: %s" % (what, line))
    if layout and resized and "client" in layout and "client" in resized:
        check(resized["client"] != layout["client"], "main: the resize changed the client area: %s, then %s"
              % (layout["client"], resized["client"]))

    filters = [l for l in log if l.get("call") == "AddWebResourceRequestedFilter"]
    check([f["uri"] for f in filters] == [origin + "/*"], "main: one request filter, the program's origin: %s" % filters)
    loaded = first(log, "loaded")
    check(loaded is not None and loaded.get("ok") and loaded.get("scripts") == 1,
          "main: the entry page loaded after the bridge script was added: %s" % loaded)
    page = first(log, "request", lambda l: l["request"] == origin + "/index.html" and l.get("status") is not None)
    check(page is not None and page["status"] == 200 and "Content-Security-Policy: default-src 'self'" in page["headers"]
          and page["bodyStart"].lower().startswith("<!doctype html"),
          "main: the entry page is served from the embedded assets with its policy: %s" % page)
    foreign = first(log, "request", lambda l: l["request"].startswith("https://evil.example"))
    check(foreign is not None and foreign["filtered"] is False and "status" not in foreign,
          "main: a foreign address raises no WebResourceRequested (no filter covers it): %s" % foreign)
    navigations = {l["navigation"]: l for l in log if "navigation" in l}
    for uri in ("https://evil.example/", "file:///C:/windows/win.ini", "https://evil.example/frame"):
        check(navigations.get(uri, {}).get("cancelled") is True, "main: navigation to %s refused: %s"
              % (uri, navigations.get(uri)))
    check(navigations.get(origin + "/index.html", {}).get("cancelled") is False,
          "main: the program's own page is not refused")
    popup = first(log, "newWindow")
    check(popup is not None and popup["handled"] is True, "main: a new window is refused: %s" % popup)

    replies = {l["posted"]["id"]: l for l in log if "posted" in l and isinstance(l["posted"], dict) and "id" in l["posted"]}
    check(replies.get(1, {}).get("posted", {}).get("ok") is True, "main: a subscription is answered: %s" % replies.get(1))
    check(replies.get(2, {}).get("posted", {}).get("ok") is True and "value" in replies.get(2, {}).get("posted", {}),
          "main: a call sent as a web message is answered: %s" % str(replies.get(2))[:300])
    scan = replies.get(3, {}).get("posted", {})
    check(scan.get("ok") is True and len(scan.get("value", {}).get("entries", [])) > 0,
          "main: the large-file scan lists the batch: %s" % str(scan)[:300])
    sent = {l["message"]["id"]: l for l in log if isinstance(l.get("message"), dict) and "id" in l["message"]}
    delete, after = sent.get(4), replies.get(4)
    check(delete is not None and after is not None, "main: the delete of a batch was sent and answered: %s"
          % str(after)[:300])
    if delete and after:
        check(after["posted"].get("ok") is True and len(after["posted"]["value"].get("results", [])) == 500,
              "main: the batch's reply has a result for each of its 500 files: %s" % str(after["posted"])[:300])
        check(delete["handlerMs"] < 100 and delete["handlerMs"] * 4 < after["afterMs"],
              "main: the delete of a batch leaves the event handler at once (%.2f ms in the handler, answered"
              " after %.0f ms)" % (delete["handlerMs"], after["afterMs"]))
        during = replies.get(5)
        check(during is not None and log.index(during) < log.index(after),
              "main: while the batch is under way the window answers another call (%s ms, the batch %s ms)"
              % (during and round(during["afterMs"]), round(after["afterMs"])))
    moved = first(log, "moved")
    check(moved is not None and moved["notified"] >= 1, "main: the web view is told when the window moves: %s" % moved)
    menus = {l["contextMenu"]: l for l in log if "contextMenu" in l}
    check(menus.get("key field", {}).get("shown") == ["cut", "copy", "paste", "selectAll"],
          "main: in a text field the context menu has cut, copy, paste and select all only: %s" % menus.get("key field"))
    check(menus.get("selected text", {}).get("shown") == ["cut", "copy", "paste", "selectAll"],
          "main: on selected text the same items (the runtime offers what applies): %s" % menus.get("selected text"))
    check(menus.get("page", {}).get("raised") is True and menus.get("page", {}).get("shown") == [],
          "main: elsewhere on the page no context menu: %s" % menus.get("page"))
    reloads = [l for l in log if l.get("call") == "Reload"]
    check(len(reloads) == 1 and replies.get(6, {}).get("posted", {}).get("ok") is True,
          "main: a failed render process is reloaded once and the page answers again: %s" % reloads)
    check(first(log, "call", lambda l: l["call"] == "Close") is not None and first(log, "detached") is not None,
          "main: the web view is closed with the window and the process ends")
    leftover = [l for l in log if "timeout" in l]
    check(not leftover, "main: every awaited reply came: %s" % leftover)
    batch_ms = after["afterMs"] if delete and after else None

    # The window closes while a batch recycles and another waits behind it: the batch
    # stops before its next file, the other is dropped, and the process ends at once.
    code, log, err = run("close-during-batch", {"steps": [
        {"do": "message", "json": json.dumps({"id": 1, "name": "scan_large_files",
                                               "args": {"roots": ["C:\\velundra-batch"], "minimumBytes": 52428800}})},
        {"do": "wait", "id": 1, "timeoutMs": 120000},
        {"do": "message", "json": json.dumps({"id": 2, "name": "delete_large_files",
                                               "args": {"scanId": "@scanId@", "paths": batch}})},
        {"do": "message", "json": json.dumps({"id": 3, "name": "delete_large_files",
                                               "args": {"scanId": "@scanId@", "paths": batch}})},
        {"do": "pause", "ms": 300},
        {"do": "close"}]})
    closed, gone = first(log, "closeRequested"), first(log, "detached")
    took = gone["atMs"] - closed["atMs"] if closed and gone else None
    check(code == 0 and took is not None and took < 1000,
          "close-during-batch: the process ends within a second of the close (%s ms; one whole batch took %s ms)"
          % (took and round(took), batch_ms and round(batch_ms)))

    # The window closes during a folder-size scan of a large tree: the scan stops as its
    # cancel flag stops it, and the process ends within a few seconds of the close, not
    # when the scan would have ended.
    scan_dir = os.path.join(prefix, "drive_c", "velundra-scan")
    if not os.path.isfile(os.path.join(scan_dir, ".complete-3000")):
        shutil.rmtree(scan_dir, ignore_errors=True)
        for d in range(3000):
            folder = os.path.join(scan_dir, "d%04d" % d)
            os.makedirs(folder)
            for i in range(100):
                open(os.path.join(folder, "f%03d.tmp" % i), "wb").close()
        open(os.path.join(scan_dir, ".complete-3000"), "wb").close()
    # 300,000 files take the scan a few seconds even on a fast, idle machine (about 1.2 s
    # for half of them here), so a close half a second in comes while it runs; the check
    # below says so if it ever does not.
    code, log, err = run("close-during-scan", {"steps": [
        message(1, "scan_disk_usage", {"path": "C:\\velundra-scan"}),
        {"do": "pause", "ms": 500},
        {"do": "close"}]})
    closed, gone = first(log, "closeRequested"), first(log, "detached")
    before_close = log[:log.index(closed)] if closed else log
    check(not any(isinstance(l.get("posted"), dict) and l["posted"].get("id") == 1 for l in before_close),
          "close-during-scan: the scan was still under way when the window closed")
    took = gone["atMs"] - closed["atMs"] if closed and gone else None
    check(code == 0 and took is not None and took < 5000,
          "close-during-scan: the process ends within a few seconds of the close (%s ms)" % (took and round(took)))

    # Processes of the prefix whose command line names `what`, by their host process ids.
    def processes_naming(what):
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read().decode("utf-8", "replace")
                with open("/proc/%s/environ" % pid, "rb") as f:
                    ours = ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0")
            except OSError:
                continue
            if ours and what.lower() in cmdline.lower():
                found.append(pid)
        return found

    def read_chars(pids):
        total = 0
        for pid in pids:
            try:
                with open("/proc/%s/io" % pid) as f:
                    total += next(int(l.split()[1]) for l in f if l.startswith("rchar:"))
            except (OSError, StopIteration):
                pass
        return total

    # The window closes while the duplicate scan hashes: once the program has read a GiB
    # (its own reading, the sign that the batch's 500 equal copies of 60 MiB, 30 GiB in all,
    # are being hashed), the stand-in is let go on to the close. The process ends within
    # three seconds of the close, not when the stage's time is up.
    def close_when(go, ready):
        def watch(proc):
            while proc.poll() is None:
                if ready():
                    open(go, "w").close()
                    return
                time.sleep(0.02)
        return watch

    go = os.path.join(work, "close-during-duplicates", "go")
    os.makedirs(os.path.dirname(go), exist_ok=True)
    if os.path.exists(go):
        os.remove(go)
    code, log, err = run("close-during-duplicates", {"steps": [
        message(1, "scan_duplicates", {"minimumBytes": 52428800}),
        {"do": "wait-file", "path": wine_path(go)},
        {"do": "close"}]}, watch=close_when(go, lambda: read_chars(processes_naming("velundra.exe")) >= (1 << 30)))
    closed, gone = first(log, "closeRequested"), first(log, "detached")
    before_close = log[:log.index(closed)] if closed else log
    check(os.path.exists(go) and not any(isinstance(l.get("posted"), dict) and l["posted"].get("id") == 1
                                         for l in before_close),
          "close-during-duplicates: the scan was hashing when the window closed")
    took = gone["atMs"] - closed["atMs"] if closed and gone else None
    check(code == 0 and took is not None and took < 3000,
          "close-during-duplicates: the process ends within 3 s of the close (%s ms)" % (took and round(took)))

    # The window closes during a startup scan whose PowerShell never answers (a stand-in
    # program at PowerShell's place in the prefix): once the run has said it runs, the
    # window is closed; the run is ended with the program, no other run starts, and the
    # process ends within three seconds of the close, not when the runs' time is up.
    ps_dir = os.path.join(prefix, "drive_c", "windows", "system32", "WindowsPowerShell", "v1.0")
    os.makedirs(ps_dir, exist_ok=True)
    fake_ps = os.path.join(ps_dir, "powershell.exe")
    system_ps = os.path.join(prefix, "drive_c", "windows", "system32", "powershell.exe")
    had_system_ps = os.path.exists(system_ps)
    if had_system_ps:
        shutil.move(system_ps, system_ps + ".kept")
    shutil.copy2(os.path.join(os.path.dirname(tests_exe), "velundra_test_child.exe"), fake_ps)
    hang_file = os.path.join(work, "close-during-startup", "hangs")
    go = os.path.join(work, "close-during-startup", "go")
    os.makedirs(os.path.dirname(go), exist_ok=True)
    for stale in (hang_file, go):
        if os.path.exists(stale):
            os.remove(stale)

    def ps_runs():
        if not os.path.exists(hang_file):
            return 0
        with open(hang_file) as f:
            return sum(1 for l in f if l.endswith("\n"))

    try:
        code, log, err = run("close-during-startup", {"steps": [
            message(1, "scan_startup", {}),
            {"do": "wait-file", "path": wine_path(go)},
            {"do": "close"}]}, extra_env={"VELUNDRA_FAKE_HANG_FILE": wine_path(hang_file)},
            watch=close_when(go, lambda: ps_runs() >= 1))
        closed, gone = first(log, "closeRequested"), first(log, "detached")
        took = gone["atMs"] - closed["atMs"] if closed and gone else None
        check(code == 0 and took is not None and took < 3000,
              "close-during-startup: the process ends within 3 s of the close (%s ms)" % (took and round(took)))
        check(ps_runs() == 1, "close-during-startup: no PowerShell run started after the close (%d runs)" % ps_runs())
        left = processes_naming("WindowsPowerShell")
        check(not left, "close-during-startup: the PowerShell run ended with the program (%s left)" % left)
    finally:
        os.remove(fake_ps)
        if had_system_ps:
            shutil.move(system_ps + ".kept", system_ps)

    def dialogs_of(lines):
        return [l for l in lines if "dialog" in l]

    def told_text(lines):
        # What the one dialog of a run said; a second one would be a fault of its own.
        told = dialogs_of(lines)
        return "\n".join(told[0]["texts"]) if len(told) == 1 else ""

    def offers_browser(lines):
        told = dialogs_of(lines)
        return len(told) == 1 and "在默认浏览器中打开" in told[0]["buttons"]

    def answered(lines, index):
        return first(lines, "answered", lambda l: l["answered"] == index)

    # A render process that ends again: reloaded once, then the user is asked, once, even
    # when it ends a third time while the question is open.
    code, log, err = run("render-twice", {"dialogs": [{"answer": "重新加载", "holdMs": 1500}], "steps": [
        {"do": "process-failed", "kind": 1}, {"do": "pause", "ms": 300},
        {"do": "process-failed", "kind": 1}, {"do": "pause", "ms": 300},
        {"do": "process-failed", "kind": 1}, {"do": "pause", "ms": 2500},
        message(1, "paths", {}), {"do": "wait", "id": 1, "timeoutMs": 30000},
        {"do": "close"}]})
    asked = dialogs_of(log)
    reloads = [l for l in log if l.get("call") == "Reload"]
    check(code == 0 and len(asked) == 1 and asked[0]["openAtOnce"] == 1 and asked[0]["ownedByWindow"]
          and "重新加载" in asked[0]["buttons"] and any("又一次意外停止" in t for t in asked[0]["texts"]),
          "render-twice: one question after the second end, owned by the window: exit %d, %s" % (code, asked))
    check(len(reloads) == 2 and answered(log, 0) is not None and log.index(reloads[1]) > log.index(answered(log, 0)),
          "render-twice: reloaded once by itself and once by the answer: %s" % reloads)

    # A render process that does not respond: the runtime says so every few seconds. No
    # reload; after about ten seconds one question, never a second one while it is open;
    # "等待" waits again, "重新加载" loads the page again.
    code, log, err = run("unresponsive", {"dialogs": [{"answer": "等待", "holdMs": 5000},
                                                      {"answer": "重新加载", "holdMs": 500}], "steps": [
        {"do": "process-failed", "kind": 2, "everyMs": 2000, "forMs": 17000}, {"do": "pause", "ms": 18000},
        message(1, "paths", {}), {"do": "wait", "id": 1, "timeoutMs": 30000},
        {"do": "process-failed", "kind": 2, "everyMs": 2000, "forMs": 13000}, {"do": "pause", "ms": 14000},
        message(2, "paths", {}), {"do": "wait", "id": 2, "timeoutMs": 30000},
        {"do": "close"}]}, timeout=600)
    asked = dialogs_of(log)
    reports = [l for l in log if l.get("processFailed") == 2]
    reloads = [l for l in log if l.get("call") == "Reload"]
    check(code == 0 and len(asked) == 2 and all(
        d["openAtOnce"] == 1 and d["ownedByWindow"] and "页面没有响应" in d["texts"]
        and {"等待", "重新加载"} <= set(d["buttons"]) for d in asked),
          "unresponsive: two questions (页面没有响应, 等待 / 重新加载), one at a time: exit %d, %s" % (code, asked))
    if asked and reports:
        waited = asked[0]["atMs"] - reports[0]["atMs"]
        check(9500 <= waited <= 14000 and not [r for r in reloads if r["atMs"] < asked[0]["atMs"]],
              "unresponsive: no reload on the first reports, the question after about ten seconds (%.1f s)"
              % (waited / 1000))
        first_answer = answered(log, 0)
        during = [r for r in reports if first_answer and asked[0]["atMs"] < r["atMs"] < first_answer["atMs"]]
        check(len(during) >= 2, "unresponsive: reports came while the question was open, and opened no other: %d"
              % len(during))
    second_answer = answered(log, 1)
    check(len(reloads) == 1 and second_answer is not None and second_answer["with"] == "重新加载"
          and reloads[0]["atMs"] > second_answer["atMs"],
          "unresponsive: only the answer 重新加载 reloads the page: %s" % reloads)
    replies = [l for l in log if isinstance(l.get("posted"), dict) and l["posted"].get("ok") is True]
    check(len(replies) == 2, "unresponsive: the page answers after each question: %s" % replies)

    # The browser process ends: a new environment and web view, and the page loads again.
    code, log, err = run("browser-gone", {"steps": [
        {"do": "process-failed", "kind": 0},
        message(1, "paths", {}), {"do": "wait", "id": 1, "timeoutMs": 30000},
        {"do": "close"}]})
    environments = [l for l in log if l.get("call") == "CreateCoreWebView2EnvironmentWithOptions"]
    pages = [l for l in log if "loaded" in l and l.get("ok")]
    check(len(environments) == 2 and len(pages) == 2 and code == 0 and
          first(log, "posted", lambda l: isinstance(l["posted"], dict) and l["posted"].get("id") == 1) is not None,
          "browser-gone: a new web view is made and its page answers: %d environments, %d pages, exit %d %s"
          % (len(environments), len(pages), code, err[-300:]))

    # A creation that fails once is made again from a new environment.
    code, log, err = run("retry", {"environmentFails": [-2147467259], "steps": [{"do": "close"}]})
    environments = [l for l in log if l.get("call") == "CreateCoreWebView2EnvironmentWithOptions"]
    check(len(environments) == 2 and code == 0 and first(log, "loaded") is not None,
          "retry: a failed environment is made again and the window opens: %s, exit %d" % (environments, code))

    # A data folder that cannot be written: the message names it and offers the browser.
    code, log, err = run("data-folder", {"environmentFails": [-2147024891, -2147024891]})
    environments = [l for l in log if l.get("call") == "CreateCoreWebView2EnvironmentWithOptions"]
    folder = environments[0]["dataFolder"] if environments else ""
    told = told_text(log)
    check(code != 0 and len(environments) == 2 and "数据文件夹" in told and folder and folder in told
          and offers_browser(log) and "没有找到 Microsoft Edge WebView2 运行时" not in told,
          "data-folder: retried once, then the folder is named: exit %d, %s" % (code, dialogs_of(log)))

    # Options that differ from a running instance's (ERROR_INVALID_STATE): no retry, told in words.
    code, log, err = run("invalid-state", {"controllerFails": [-2147019873]})
    controllers = [l for l in log if l.get("call") == "CreateCoreWebView2Controller"]
    told = told_text(log)
    check(code != 0 and len(controllers) == 1 and "0x8007139F" in told and offers_browser(log)
          and "没有找到 Microsoft Edge WebView2 运行时" not in told,
          "invalid-state: not retried, told with its code: exit %d, %d controllers, %s"
          % (code, len(controllers), dialogs_of(log)))

    # No runtime: the one case of the "runtime missing" message.
    code, log, err = run("no-runtime", {"runtime": False})
    check(code != 0 and "没有找到 Microsoft Edge WebView2 运行时" in told_text(log) and offers_browser(log) and not any(
        l.get("call") == "CreateCoreWebView2EnvironmentWithOptions" for l in log),
          "no-runtime: told that the runtime is missing: exit %d, %s" % (code, dialogs_of(log)))

    # The console writer on a console: the test executable's console tests in a Wine console
    # window, whose results come back as a report file.
    report = os.path.join(work, "console.xml")
    p = subprocess.run(["wine", "wineconsole", wine_path(tests_exe), "--gtest_filter=ConsoleText.*",
                        "--gtest_output=xml:" + wine_path(report)], env=env, capture_output=True, timeout=300)
    text = open(report, encoding="utf-8").read() if os.path.isfile(report) else ""
    cases = text.count("<testcase ")
    check(cases == 4 and 'failures="0"' in text and "<skipped" not in text and "<failure" not in text,
          "console: the console writer and the relay show Chinese on a console with code page 437, and a pipe"
          " takes UTF-8 (%d cases): %s" % (cases, text[-600:] or p.stderr.decode("utf-8", "replace")[-300:]))
finally:
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    xvfb.terminate()
    xvfb.wait()

print("%d checks failed" % len(failures) if failures else "all checks passed")
sys.exit(1 if failures else 0)
