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

The app draws with the test tree's font set unless --fonts desktop asks for the machine's own, as a
person's desktop gives them (contrast must hold whatever font that is); --font-dir adds a folder of
fonts to those, to try a desktop's fonts without installing them.

Usage: contrast_e2e_test.py --app PATH --hook PATH [--work DIR] [--shots DIR] [--fonts tests|desktop]
                            [--font-dir DIR] [--keep]
Exit status 0 when every stop passed.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from app_window import (ContrastWalk, PAGES, SETUP_HEADINGS, VelmorApp, XServer, check, check_scrolling,  # noqa: E402
                        clear_work, island_window, nudge, press, wait_until, wait_window)
from claude_session import E2eError, run_e2e  # noqa: E402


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


DESKTOP_FONTS = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>{folder}</dir>
  <cachedir>{cache}</cachedir>
</fontconfig>
"""


def choose_fonts(args, work):
    """Points the app's font configuration where --fonts and --font-dir say; gives what sans-serif
    and monospace resolve to there."""
    fonts = args.fonts or "tests"
    if fonts not in ("tests", "desktop"):
        raise E2eError(f"--fonts is 'tests' or 'desktop', not {fonts!r}")
    if args.font_dir and fonts != "desktop":
        raise E2eError("--font-dir adds to the desktop's fonts: give --fonts desktop too")
    if fonts == "desktop":
        os.environ.pop("FONTCONFIG_FILE", None)
        if args.font_dir:
            folder = Path(args.font_dir).resolve()
            if not folder.is_dir():
                raise E2eError(f"--font-dir {folder} is not a folder")
            conf = work / "desktop-fonts.conf"
            conf.write_text(DESKTOP_FONTS.format(folder=folder, cache=work / "font-cache"))
            os.environ["FONTCONFIG_FILE"] = str(conf)
    if not shutil.which("fc-match"):
        return fonts
    found = [subprocess.run(["fc-match", family], capture_output=True, text=True, timeout=60).stdout.strip()
             for family in ("sans-serif", "monospace")]
    return f"{fonts} ({'; '.join(found)})"


def run(args):
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-contrast-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    print(f"fonts: {choose_fonts(args, work)}", flush=True)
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
        [("--shots", "where the pictures go (default: WORK/shots)"),
         ("--fonts", "whose fonts the app draws with: tests (the test tree's set, the default) or desktop"),
         ("--font-dir", "a folder of fonts added to the desktop's own (with --fonts desktop)")],
    )


if __name__ == "__main__":
    sys.exit(main())
