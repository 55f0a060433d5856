#!/usr/bin/env python3
"""The island's page under Xvfb while the pointer moves: the window takes no motion, and the person
still has everything the pointer gives.

On Getting started (setup not finished, the floating character off), placed by the application's
test report:

1. A sweep across the page's empty part (240 moves) wakes Qt's X event reader at most a few times
   more than the same time at rest: the panel's window selects no motion while no button is held.
2. Hover: the pointer on Start draws it hovered, and off it not.
3. Tooltip: resting on the header's close button shows "Close".
4. A click on a step of the list opens it (About you).
5. The I-beam: over the "work" field the panel's cursor is the text cursor.
6. Drag: typed words in the field, a drag across them selects them.
7. Wheel: a field with more lines than it shows scrolls with the wheel.
8. A click elsewhere folds the island.

Pictures of the hover and tooltip stay in --shots (ctest: build/tests/e2e/page_crossings_e2e_shots).

Usage: page_crossings_e2e_test.py --app PATH [--work DIR --keep] [--shots DIR]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from app_window import VelmorApp, XServer, XTestMouse, check, clear_work, click_at, nudge, type_text, wait_until, xdotool  # noqa: E402

# The sweep's moves: were each delivered, the reader would wake about twice a move (a master
# and a slave event); with none, a few crossings and replies remain, more on a loaded machine.
MOVES = 240
# Qt::IBeamCursor.
IBEAM = 4


def reader_wakeups(pid):
    """Context switches of the app's Qt X event reader thread so far."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        status = Path(f"/proc/{pid}/task/{tid}/status").read_text()
        fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
        if fields.get("Name", "").strip() == "QXcbEventQueue":
            return int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
    raise AssertionError("no QXcbEventQueue thread")


def button(app, name):
    return app.button(app.state(), name=name)


def centre(box):
    return box["x"] + box["w"] // 2, box["y"] + box["h"] // 2


def field(app, name):
    return wait_until(lambda: next((f for f in (app.state() or {}).get("fields", []) if f["name"] == name), None),
                      f"the field {name}")


def scroll_of(app, name):
    return next((s for s in (app.state() or {}).get("scrolls", []) if s["name"] == name), None)


def run(args, work, shots):
    xserver = XServer(open(work / "x.log", "w"), work / "framebuffer")
    try:
        # The floating character off: it follows the pointer on its own, which is not the page's cost.
        conf = work / "home" / ".config" / "velmor" / "Velmor.conf"
        conf.parent.mkdir(parents=True)
        conf.write_text("[General]\nvelmorFloatingOn=false\n")
        runtime = work / "runtime"
        runtime.mkdir(mode=0o700)
        app = VelmorApp(args.app, xserver.display, work / "home", str(runtime), work / "report", work / "app.log",
                        setup_done=False)
        with app:
            app.wait_for(lambda s: s.get("view") == "page" and s.get("settled"), "Getting started shown", 60)
            # The pointer comes onto the page from outside, as a person's does.
            nudge(app, 640, 760)
            start = app.wait_button(name="setupButton")
            panel = app.state()["panel"]
            # 1. The page's empty part, below Start and right of the list.
            row = start["y"] + 150
            mouse = XTestMouse(xserver.display)
            for i in range(31):
                mouse.put(640 + (start["x"] - 640) * i / 30, 760 + (row - 760) * i / 30)
                time.sleep(1 / 60)
            time.sleep(1)
            # What the reader does anyway (the test report's own ticks), over as long as the sweep.
            began = time.monotonic()
            before = reader_wakeups(app.proc.pid)
            for i in range(MOVES):
                mouse.put(start["x"] + (i % 60) * 8, row)
                time.sleep(1 / 60)  # a mouse's pace, not a wait for the app
            mouse.close()
            time.sleep(0.5)
            swept = reader_wakeups(app.proc.pid) - before
            span = time.monotonic() - began
            before = reader_wakeups(app.proc.pid)
            time.sleep(span)
            quiet = reader_wakeups(app.proc.pid) - before
            check(swept - quiet <= MOVES // 2,
                  f"{MOVES} moves over the page woke Qt's X reader {swept} times, {quiet} at rest")
            print(f"ok 1: {MOVES} moves over the page woke the X reader {swept} times ({quiet} at rest over {span:.1f} s)")

            # 2. Hover.
            nudge(app, *centre(start))
            app.wait_for(lambda s: app.button(s, name="setupButton")["hover"], "Start drawn hovered")
            time.sleep(0.3)
            xserver.screen().save_png(shots / "hover-start.png", (start["x"] - 20, start["y"] - 20, 200, 80))
            nudge(app, start["x"] + 200, start["y"] + 100)
            app.wait_for(lambda s: not app.button(s, name="setupButton")["hover"], "Start no longer hovered")
            print("ok 2: Start hovered and left")

            # 3. Tooltip.
            close = button(app, "closeButton")
            nudge(app, *centre(close))
            app.wait_for(lambda s: s.get("tooltip") == "Close", "the close button's tooltip", 15)
            time.sleep(0.3)
            xserver.screen().save_png(shots / "tooltip-close.png",
                                      (close["x"] - 120, 0, 200 + 120, 80))
            print("ok 3: the tooltip Close")

            # 4. A click on a step.
            you = button(app, "setupStep-you")
            click_at(app, *centre(you))
            work_field = field(app, "setupWork")
            print("ok 4: About you opened")

            # 5. The I-beam over a text field.
            fx, fy = centre(work_field)
            nudge(app, fx, fy)
            app.wait_for(lambda s: s.get("cursor") == IBEAM, "the text cursor over the field")
            nudge(app, panel["x"] + panel["w"] - 60, panel["y"] + panel["h"] - 60)
            app.wait_for(lambda s: s.get("cursor") != IBEAM, "the arrow off the field")
            print("ok 5: the I-beam over the field")

            # 6. Drag to select typed words.
            click_at(app, fx, fy)
            type_text(app, "drag across these words")
            app.wait_for(lambda s: "drag across" in field(app, "setupWork")["text"], "the typed words")
            left = work_field["x"] + 8
            line = work_field["y"] + 14
            nudge(app, left, line)
            xdotool(app, "mousedown", "1")
            for x in range(left, left + 160, 10):
                xdotool(app, "mousemove", str(x), str(line))
            xdotool(app, "mouseup", "1")
            app.wait_for(lambda s: len(s.get("selection", "")) >= 5, "words selected by the drag")
            print(f"ok 6: the drag selected {app.state()['selection']!r}")

            # 7. Wheel: more lines than the field shows.
            for i in range(12):
                xdotool(app, "key", "Return")
                type_text(app, f"line {i}")
            app.wait_for(lambda s: (scroll_of(app, "setupWork") or {}).get("max", 0) > 0, "a field that scrolls")
            xdotool(app, "key", "ctrl+Home")
            app.wait_for(lambda s: scroll_of(app, "setupWork")["value"] == 0, "the field at its top")
            nudge(app, fx, fy)
            xdotool(app, "click", "5")
            app.wait_for(lambda s: scroll_of(app, "setupWork")["value"] > 0, "the wheel scrolled the field")
            print("ok 7: the wheel scrolled the field")

            # 8. A click elsewhere folds the island.
            click_at(app, 640, 760)
            wait_until(lambda: (app.state() or {}).get("mode") not in (None, "expanded"), "the island folded", 30)
            print("ok 8: a click elsewhere folded the island")
    finally:
        xserver.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--shots")
    args = parser.parse_args()
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="velmor-crossings-"))
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots) if args.shots else work / "shots"
    shots.mkdir(parents=True, exist_ok=True)
    run(args, work, shots)
    if not args.keep:
        clear_work(work, keep=shots)
    print("page crossings: every check passed")


if __name__ == "__main__":
    main()
