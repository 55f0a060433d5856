#!/usr/bin/env python3
"""End-to-end test of the library pages: the real runner's `summary` verb writes .summary from a
small data folder, and the real Velmor under Xvfb shows it.

0. A first run before the first summary: Velmor starts on a folder that has no .summary yet, its
   island's home view and the Schedule page show the helper's setup line with its fix, and the
   application lives on; the first `summary` run is then followed without a restart.
1. The Projects page lists the project the engine found, with its state, next step and the
   "waiting on you" chip, and the header counts it.
2. The Ledger page shows the month the engine read, open, with its group titles and line count.
3. A new month's file and another `summary` run: the store follows the rewrite and the ledger
   shows the newer month first, open.
4. "New idea" on the Ideas page opens the capture panel on Idea.
5. The settings page's "What Velmor cannot do" brings the limits page up over it; Done takes it away.

Usage: library_e2e_test.py --app PATH [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, run_e2e  # noqa: E402
from app_window import (VelmorApp, XServer, check, clear_work, click_at, click_steady_until,  # noqa: E402
                        home_on_folder, plain_folder, press, wait_until, wait_window)

PROJECT = """---
title: Bakery website
date: 2026-03-05
state: The menu is live; the order form still sends to the old address.
next: Fix the order form's address
whose: you
---
The bakery's site.
"""

MARCH = """# Ledger \u2014 the bakery ships

## Shipped
- Menu page **live** (for bakery)
- Order form fixed

## Reviewed
- Ana's change to the garden planner
"""

APRIL = """# Ledger \u2014 spring

## Shipped
- Spring menu
"""


def make_folder(root):
    folder = plain_folder(root / "Velmor", '{"name": "library"}\n', parts=("projects", "ledger"))
    (folder / "data" / "projects" / "bakery.md").write_text(PROJECT)
    (folder / "data" / "ledger" / "2026-03.md").write_text(MARCH)
    return folder


def summarize(folder):
    """The shipped runner's summary verb, with the shipped engine."""
    done = subprocess.run(
        [sys.executable, "-IB", str(SOURCE / "resources" / "runner" / "velmor-runner"), "--backend", "claude-login",
         "--engine", str(SOURCE / "resources" / "engine"), "summary", str(folder)],
        capture_output=True, text=True, timeout=60, env={"PATH": "/usr/bin:/bin", "HOME": str(folder.parent)})
    check(done.returncode == 0, f"summary ended {done.returncode}: {done.stdout}{done.stderr}")
    check("RESULT" in done.stdout + done.stderr, f"summary said no result: {done.stdout}{done.stderr}")


def run(args):
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-library-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    runtime = tempfile.mkdtemp(prefix="velmor-library-run-")
    os.chmod(runtime, 0o700)
    folder = make_folder(work)
    home = home_on_folder(work, folder)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    app = None
    try:
        app = VelmorApp(args.app, xserver.display, home, runtime, work / "report", work / "app.log")
        try:
            print("step 0: the first run, before the first summary", flush=True)
            check(not (folder / "data" / ".summary").exists(), "the folder was summarized already")
            helper_line = "Velmor's helper is not installed, so nothing can run yet: no Today, no jobs, no chat."
            # The island's report is written once the island is up.
            wait_until(lambda: app.state() is not None, "the island's report")
            island = app.state()["island"]
            click_at(app, int(island["x"] + island["w"] / 2), 2)
            state = app.wait_for(lambda st: st["view"] == "home" and helper_line in st.get("texts", []),
                                 "the home view's setup line")
            check(app.button(state, text="Install\u2026"), f"the home row has no fix button: {state!r}")
            check(state.get("home_sentence") == "Your folder is not read yet.", f"the sentence: {state!r}")
            app.shot(shots / "0-home-before-summary.png")
            app.open_link("velmor://scheduled")
            state = app.wait_for(lambda st: st["view"] == "page" and app.button(st, text="Install the Helper\u2026")
                                 and helper_line in st.get("texts", []), "the Schedule page's helper line")
            app.shot(shots / "0-schedule-helper-line.png")
            # The line's "Install the Helper…" asks once, as the setup step does, before copying;
            # closing the question copies nothing.
            app.click(app.wait_button(text="Install the Helper\u2026"))
            wait_window(app, "Install the helper")
            press(app, "Escape")
            app.wait_for(lambda st: st["view"] == "page" and helper_line in st.get("texts", []),
                         "the helper line, still there after the question was closed")
            check(app.proc.poll() is None, "Velmor ended before the first summary")
            summarize(folder)

            print("step 1: the projects page", flush=True)
            app.open_link("velmor://projects")
            state = app.wait_for(lambda st: "Bakery website" in st.get("texts", []), "the project's card")
            texts = state["texts"]
            for want in ("Projects", "1 project \u00b7 1 waits on you",
                         "The menu is live; the order form still sends to the old address.",
                         "Fix the order form's address"):
                check(want in texts, f"{want!r} is not shown: {texts!r}")
            app.shot(shots / "1-projects.png")

            print("step 2: the ledger page", flush=True)
            app.open_link("velmor://ledger")
            state = app.wait_for(lambda st: "March 2026" in st.get("texts", []), "the month's card")
            texts = state["texts"]
            for want in ("Ledger", "1 month", "the bakery ships", "3 lines", "Shipped", "Reviewed",
                         "bakery"):
                check(want in texts, f"{want!r} is not shown: {texts!r}")
            check(app.button(state, name="month:2026-03") is not None, "the month has no header button")
            app.shot(shots / "2-ledger.png")

            print("step 3: the engine writes again; the page follows", flush=True)
            (folder / "data" / "ledger" / "2026-04.md").write_text(APRIL)
            summarize(folder)
            state = app.wait_for(lambda st: "April 2026" in st.get("texts", []), "the newer month", timeout=60)
            texts = state["texts"]
            check("2 months, newest first" in texts, f"the count did not follow: {texts!r}")
            check("1 line" in texts and "spring" in texts, f"the newer month is not shown: {texts!r}")
            app.shot(shots / "3-ledger-newer.png")

            print("step 4: New idea opens the capture panel", flush=True)
            app.open_link("velmor://ideas")
            app.click(app.wait_button(name="newIdea"))
            state = app.wait_for(lambda st: (st.get("capture") or {}).get("shown"), "the capture panel")
            check("The idea, as it comes." in state["capture"].get("placeholder", ""),
                  f"the panel is not on Idea: {state['capture']!r}")
            app.shot(shots / "4-new-idea.png")
            subprocess.run(["xdotool", "key", "Escape"], env=app.env, check=True, timeout=10)
            app.wait_for(lambda st: not (st.get("capture") or {}).get("shown"), "the capture panel closed")

            print("step 5: the limits page from the settings page", flush=True)
            app.open_link("velmor://settings")
            limit = "Velmor cannot take back something already sent or done outside this computer."
            # On two loaded cores a click on a page just opened was once lost: each click is made
            # once its button stands still under the pointer, and again while nothing came of it.
            click_steady_until(app, lambda st: app.button(st, name="showLimits"),
                               lambda st: limit in st.get("texts", []), "the limits link",
                               again=lambda st: limit not in st.get("texts", []))
            app.shot(shots / "5-limits.png")
            click_steady_until(app, lambda st: app.button(st, name="limitsDone"),
                               lambda st: limit not in st.get("texts", []) and app.button(st, name="showLimits"),
                               "the limits page's Done")
        except Exception:
            print(f"---- island ----\n{app.state()!r}", flush=True)
            raise
    finally:
        if app:
            app.stop()
        xserver.stop()
        xlog.close()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"library e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "library e2e",
        "End-to-end test of the projects and ledger pages over the engine's summary files.",
        run,
        [("--app", "the built Velmor")],
        [("--shots", "where the pictures go (default: WORK/shots)")],
    )


if __name__ == "__main__":
    sys.exit(main())
