#!/usr/bin/env python3
"""Every word the real Velmor shows can be read: a contrast check on the rendered screen under Xvfb.

One launch from an empty private home walks what a new user meets: each step of Setup, the
"Install the helper" question, every page of the sheet, an approval card and a question card (sent
through the built hook relay as Claude Code sends them), the "New idea" capture panel and About.
At each stop the app's test report (VELMOR_TEST_ISLAND_REPORT, asked for "texts.json") gives the
screen rectangle, words and size of every widget that shows words in every window, and the screen
itself is read from Xvfb's frame buffer. Within each rectangle the most common colour is taken as
what lies behind the words and the colour farthest from it as the words' own; their contrast ratio
must be at least 4.5:1, or 3:1 for large text (24 px, or 19 px bold). A window the app opens over the
island must have stepped the island aside.

Pictures of each stop are kept in the --shots folder, and every box below the limit is listed.

Usage: contrast_e2e_test.py --app PATH --hook PATH [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every stop passed.
"""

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

from app_window import (VelmorApp, XServer, check, clear_work, nudge, press, wait_until, wait_window,  # noqa: E402
                        xdotool)
from claude_session import E2eError, run_e2e  # noqa: E402

PAGES = ["today", "needs", "sessions", "decisions", "files", "projects", "ideas", "folders", "scheduled",
         "ledger", "settings", "chat"]
SETUP_HEADINGS = {
    "welcome": "Welcome to Velmor", "zazo": "Try Zazo first", "helper": "Install the helper",
    "claude": "Install Claude Code first", "folder": "Your Velmor folder",
    "projects": "The folders that hold your projects", "you": "Three questions",
    "know": "Getting to know you", "today": "Your first Today",
}


def channel(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def measure(picture, box):
    """(ground, ink, ratio) of the words in `box` on the screen picture."""
    x0, y0 = max(0, box["x"]), max(0, box["y"])
    x1, y1 = min(picture.width, box["x"] + box["w"]), min(picture.height, box["y"] + box["h"])
    if x1 <= x0 or y1 <= y0:
        return None
    pixels = picture.rows.counts(y0, y1, x0, x1 - x0)
    ground = pixels.most_common(1)[0][0]
    ratios = {colour: contrast(colour, ground) for colour in pixels}
    ink = max(ratios, key=ratios.get)
    return ground, ink, ratios[ink]


def needed(box):
    large = box["px"] >= 24 or (box["bold"] and box["px"] >= 19)
    return 3.0 if large else 4.5


class ContrastWalk:
    def __init__(self, app, xserver, shots):
        self.app, self.xserver, self.shots = app, xserver, shots
        self.faults = []
        self.stops = 0

    def check(self, name, windows=lambda w: True, timeout=30):
        """Reads the screen while the words stand still (the same before and after the picture) and
        checks every box of the windows `windows` accepts. A settled view's last paint may still be
        on its way to the screen, so a stop that falls short is read again until the deadline."""
        deadline = time.monotonic() + timeout
        self.stops += 1
        shot = self.shots / f"{self.stops:02d}-{name}.png"
        while True:
            before = self.app.windows()
            picture = self.xserver.screen()
            after = self.app.windows()
            if before != after:
                if time.monotonic() > deadline:
                    raise E2eError(f"{name}: the windows never stood still")
                continue
            checked, faults = self.faults_on(picture, after, windows, name)
            if not faults or time.monotonic() > deadline:
                break
            time.sleep(0.3)
        picture.save_png(shot, (0, 0, picture.width, picture.height))
        self.faults += faults
        check(checked > 0, f"{name}: no words on the screen to check")
        print(f"  {name}: {checked} boxes", flush=True)
        return after

    @staticmethod
    def faults_on(picture, shown, windows, name):
        checked, faults = 0, []
        for window in shown:
            if not windows(window):
                continue
            for box in window["boxes"]:
                # Marks and separators ("·", "›") are decoration, not words to read.
                if not any(c.isalnum() for c in box["text"]):
                    continue
                # A sliver left at a scrolled edge holds no readable line.
                if box["h"] < max(4, box["px"] * 0.6) or box["w"] < 4:
                    continue
                got = measure(picture, box)
                if got is None:
                    continue
                checked += 1
                ground, ink, ratio = got
                if ratio < needed(box):
                    faults.append(f"{name}: {box['class']} {box['name'] or ''} {box['text']!r} at "
                                  f"{box['x']},{box['y']} {box['w']}x{box['h']}: {ratio:.2f}:1 "
                                  f"(ink {ink}, ground {ground}, {box['px']} px)")
        return checked, faults


def check_scrolling(app, walk, name, windows):
    """Checks the page as it stands, then scrolled down a wheel's turn at a time until it moves no more."""
    shown = walk.check(name, windows)
    panel = (app.state() or {}).get("panel") or {}
    for part in range(2, 12):
        nudge(app, panel.get("x", 0) + panel.get("w", 880) * 2 // 3, panel.get("y", 0) + panel.get("h", 620) // 2)
        xdotool(app, "click", "--repeat", "5", "5")
        moved = app.windows()
        if moved == shown:
            return
        shown = walk.check(f"{name}-{part}", windows)


def hook_event(args, runtime, project, event):
    """Starts the built relay with one Claude Code hook event, as Claude Code does; it waits for
    the answer given on the island."""
    argv = [args.hook] + (["--ask"] if event["hook_event_name"] == "PreToolUse" else [])
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env={"PATH": os.environ.get("PATH", ""), "XDG_RUNTIME_DIR": str(runtime),
                                 "HOME": str(project)})
    proc.stdin.write(json.dumps({"session_id": "contrast-e2e", "transcript_path": "", "cwd": str(project),
                                 "permission_mode": "default", **event}).encode())
    proc.stdin.close()
    return proc


def open_step(app, step, heading):
    """Clicks the step in Setup's list until its heading shows: the list is drawn again as the
    steps' states arrive, and a click on a row being replaced is lost."""
    for _ in range(3):
        app.click(app.wait_button(name=f"setupStep-{step}"))
        try:
            return app.wait_for(lambda st: heading in st.get("texts", []), f"the {step} step", timeout=15)
        except E2eError:
            pass
    return app.wait_for(lambda st: heading in st.get("texts", []), f"the {step} step")


def island_window(window):
    return window["class"] == "velmor::IslandPanel"


def run(args):
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-contrast-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    if shots.exists():
        shutil.rmtree(shots)
    runtime = Path(tempfile.mkdtemp(prefix="vct-"))
    os.chmod(runtime, 0o700)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    try:
        with VelmorApp(args.app, xserver.display, work / "home", str(runtime), work / "report", work / "app.log",
                       setup_done=False) as app:
            walk = ContrastWalk(app, xserver, shots)

            print("step 1: every step of Setup", flush=True)
            wait_until(lambda: "Welcome to Velmor" in ((app.state() or {}).get("texts") or []), "Setup on screen")
            for step, heading in SETUP_HEADINGS.items():
                open_step(app, step, heading)
                check_scrolling(app, walk, f"setup-{step}", island_window)

            print("step 2: the helper's question over Setup", flush=True)
            open_step(app, "helper", SETUP_HEADINGS["helper"])
            app.click(app.wait_button(text="Install the Helper…"))
            wait_window(app, "Install")
            wait_until(lambda: not (app.state() or {}).get("shown"), "the island stepped aside for the question")
            walk.check("helper-question", lambda w: not island_window(w))
            press(app, "Escape")
            wait_until(lambda: (app.state() or {}).get("shown"), "the island back after the question")

            print("step 3: every page", flush=True)
            for page in PAGES:
                app.open_link(f"velmor://{page}")
                app.wait_for(lambda st: st.get("view") == "page", f"the {page} page")
                check_scrolling(app, walk, f"page-{page}", island_window)

            print("step 4: an approval card and a question card", flush=True)
            project = work / "project"
            project.mkdir()
            relay = hook_event(args, runtime, project, {
                "hook_event_name": "PermissionRequest", "tool_name": "Bash",
                "tool_input": {"command": "git push --force origin main", "description": "Push to main"}})
            deny = app.wait_button(text="Deny")
            nudge(app, 640, 780)
            walk.check("approval-card", island_window)
            app.click(deny)
            relay.wait(60)
            relay = hook_event(args, runtime, project, {
                "hook_event_name": "PreToolUse", "tool_name": "AskUserQuestion",
                "tool_input": {"questions": [{"question": "Which colour do you like?", "header": "Colour",
                                              "multiSelect": False,
                                              "options": [{"label": "Red", "description": "Warm"},
                                                          {"label": "Blue", "description": "Cool"}]}]}})
            app.wait_button(name="option:Blue")
            nudge(app, 640, 780)
            walk.check("question-card", island_window)
            app.click(app.wait_button(name="option:Blue"))
            app.click(app.wait_button(name="sendButton"))
            relay.wait(60)

            print("step 5: the New idea panel", flush=True)
            app.open_link("velmor://ideas")
            app.click(app.wait_button(name="newIdea"))
            wait_until(lambda: ((app.state() or {}).get("capture") or {}).get("shown"), "the capture panel")
            wait_until(lambda: not (app.state() or {}).get("shown"), "the island stepped aside for the capture panel")
            walk.check("new-idea", lambda w: w["name"] == "capturePanel")
            press(app, "Escape")
            wait_until(lambda: not ((app.state() or {}).get("capture") or {}).get("shown"), "the capture panel gone")
            wait_until(lambda: (app.state() or {}).get("shown"), "the island back after the capture panel")

            print("step 6: About", flush=True)
            menu = app.wait_for(lambda st: any("Settings and more" in b["name"] for b in st.get("buttons", [])),
                                "the island's menu button")
            app.click(next(b for b in menu["buttons"] if "Settings and more" in b["name"]))
            wait_until(lambda: any(w["class"] == "QMenu" for w in app.windows()), "the island's menu")
            press(app, "Up", "Up", "Return")
            wait_until(lambda: not (app.state() or {}).get("shown"), "the island stepped aside for About")
            walk.check("about", lambda w: w["name"] == "aboutPanel")

            for fault in walk.faults:
                print("  " + fault, flush=True)
            check(not walk.faults, f"{len(walk.faults)} words under their contrast limit (listed above)")
    finally:
        xserver.stop()
        xlog.close()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"contrast e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "contrast e2e",
        "Contrast of every word the real Velmor shows, on the rendered screen.",
        run,
        [("--app", "the built Velmor"), ("--hook", "the built velmor-hook")],
        [("--shots", "where the pictures go (default: WORK/shots)")],
    )


if __name__ == "__main__":
    sys.exit(main())
