#!/usr/bin/env python3
"""End-to-end test of what Velmor hands to other programs, on a desktop as most people have one:
the real Velmor under Xvfb with openbox and a system tray, a session bus of the test's own that
starts the file manager (Thunar) on demand.

1. "Show in the file manager" on a need of the Needs page: the file manager's window opens with the
   file's folder, and the island has folded out of its way: no part of the island lies over the
   window.
2. "Open in editor" on a report where no program on this computer opens Markdown: the island folds,
   comes back on the report when the desktop's opener gives up, and says so in one sentence.
3. "Check for updates" where no web browser is set: the same, under the link on the settings page.

Usage: handoff_e2e_test.py --app PATH [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed.
"""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, run_e2e  # noqa: E402
from app_window import (VelmorApp, XServer, check, clear_work, home_on_folder, nudge, plain_folder,  # noqa: E402
                        session_bus, wait_until, window_named, xdotool)

NO_EDITOR = "No app on this computer opens Markdown files."
NO_BROWSER = "No web browser on this computer opened the update page: "
REPORT = """---
title: The old export
status: waiting
---
# The old export

The export from last spring is no longer needed.
"""


def make_folder(root):
    folder = plain_folder(root / "Velmor", '{"name": "handoff"}\n', parts=("reports", ".summary"))
    data = folder / "data"
    (data / "reports" / "old-export.md").write_text(REPORT)
    for_you = {
        "version": 1, "generated_at": "2026-03-06T09:00:00Z", "decisions": [], "projects": [], "life": [],
        "ledger": [], "files": [],
        "needs": [
            {"key": "old-export", "since": "2026-03-05", "for_you": {"headline": "Delete the old export?"},
             "action": {"kind": "delete_file", "target": str(data / "reports" / "old-export.md")}},
            {"key": "read-export", "since": "2026-03-05", "for_you": {"headline": "Read the export's report"},
             "action": {"kind": "open_report", "target": "reports/old-export.md"}},
        ],
    }
    (data / ".summary" / "for-you.json").write_text(json.dumps(for_you))
    (data / ".summary" / "summary.json").write_text(
        json.dumps({"version": 1, "generated_at": "2026-03-06T09:00:00Z", "needs_you": {"todo": []},
                    "recent": [], "tasks": []}))
    return folder


def start_openbox(xserver, work, xlog):
    if not shutil.which("openbox") or not shutil.which("wmctrl"):
        raise E2eError("openbox and wmctrl are needed (tools/install-deps.sh installs them)")
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": xserver.display, "HOME": str(work)}
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=xlog, stderr=xlog)
    wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=env, capture_output=True).returncode == 0,
               "openbox answering", 30)
    return wm


def frame_of(app, window):
    """The window's rectangle on the screen, with the window manager's frame around it."""
    out = subprocess.run(["xwininfo", "-id", window], env=app.env, capture_output=True, text=True,
                         timeout=10).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
    w, h = int(values["Width"]), int(values["Height"])
    # The frame's title bar and borders lie outside the client; openbox's are well under 40 px.
    return x - 40, y - 40, w + 80, h + 80


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


def island_over(app, box):
    """The island's visible part lies over `box`, by the app's newest report."""
    state = app.state() or {}
    if not state.get("shown"):
        return False
    isl = state["island"]
    return overlaps((isl["x"], isl["y"], isl["w"], isl["h"]), box)


def run(args):
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-handoff-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    shots.mkdir(parents=True, exist_ok=True)
    runtime = tempfile.mkdtemp(prefix="velmor-handoff-run-")
    os.chmod(runtime, 0o700)
    folder = make_folder(work)
    home = home_on_folder(work, folder)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    wm = None
    app = None
    try:
        wm = start_openbox(xserver, work, xlog)
        with contextlib.ExitStack() as bus:
            address = bus.enter_context(session_bus(runtime, xserver.display, home))
            app = VelmorApp(args.app, xserver.display, home, runtime, work / "report", work / "app.log",
                            extra_env={"DBUS_SESSION_BUS_ADDRESS": address})
            try:
                print("step 1: Show in the file manager folds the island out of the window's way", flush=True)
                app.open_link("velmor://needs")
                shown = app.wait_button(text="Show in the file manager")
                app.shot(shots / "1-needs.png")
                app.click(shown)
                title = "reports - Thunar"
                wait_until(lambda: window_named(app, title), f"the file manager's window {title!r}", 90)
                window = window_named(app, title)[0]
                box = frame_of(app, window)
                # Judged on a report made after the window was there.
                wait_until(lambda: not island_over(app, box), "the island out of the file manager's way", 15)
                state = app.state()
                check(state["mode"] != "expanded", f"the island stayed open over the window: {state['mode']}")
                xserver.screen().save_png(shots / "1-file-manager.png", (0, 0, 1280, 800))
                subprocess.run(["xdotool", "windowclose", window], env=app.env, timeout=10)

                print("step 2: Open in editor with no app for Markdown says so where the person is", flush=True)
                app.open_link("velmor://needs")
                app.click(app.wait_button(text="Open the report"))
                editor = app.wait_button(name="openInEditor")
                app.click(editor)
                state = app.wait_for(lambda st: NO_EDITOR in st.get("texts", []),
                                     "the island back on the report with the whole sentence", 60)
                check(state["view"] == "page", f"the sentence is not on the report's page: {state['view']}")
                app.shot(shots / "2-no-editor.png")
                log = (home / ".local/state/velmor/logs/qd.log").read_text()
                check("Velmor open: nothing opened a .md file" in log, "the app's log has no line of the refusal")

                print("step 3: Check for updates with no web browser says so under the link", flush=True)
                app.open_link("velmor://settings")
                # The link stands far down the long page: wheeled to it as a person would, a few
                # notches at a time, until it stands wholly in view below the island's top row.
                for _ in range(60):
                    link = app.wait_button(name="checkForUpdates")
                    state = app.state()
                    panel = state["panel"]
                    top = max([b["y"] + b["h"] for b in state["buttons"] if b["name"].startswith("option:")],
                              default=panel["y"])
                    if link["y"] < top:
                        wheel = "4"
                    elif link["y"] + link["h"] > panel["y"] + panel["h"]:
                        wheel = "5"
                    else:
                        break
                    nudge(app, panel["x"] + panel["w"] // 2, panel["y"] + panel["h"] // 2)
                    xdotool(app, "click", "--repeat", "3", wheel)
                    time.sleep(0.3)
                app.click(app.wait_button(name="checkForUpdates"))
                state = app.wait_for(lambda st: any(t.startswith(NO_BROWSER) for t in st.get("texts", [])),
                                     "the settings page back with the sentence under the link", 60)
                check(state["view"] == "page", f"the sentence is not on the settings page: {state['view']}")
                app.shot(shots / "3-no-browser.png")
            except Exception:
                print(f"---- report ----\n{app.state()!r}", flush=True)
                raise
            finally:
                app.stop()
    finally:
        if wm and wm.poll() is None:
            wm.terminate()
            wm.wait(10)
        xserver.stop()
        xlog.close()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"handoff e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "handoff e2e",
        "End-to-end test of what Velmor hands to other programs: the island folds out of the way.",
        run,
        [("--app", "the built Velmor")],
        [("--shots", "where the pictures go (default: WORK/shots)")],
    )


if __name__ == "__main__":
    sys.exit(main())
