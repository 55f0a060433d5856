#!/usr/bin/env python3
"""End-to-end test of the floating character with the real Velmor under Xvfb.

The built Velmor runs on a private X server with a private home; xdotool finds the character's
128 x 128 window and works it as a user would. Shown:

1. The panel stands 16 points in from the bottom-left corner of the screen and logs "shown".
2. Only the body circle takes the pointer: 60 points from the centre the window below is hit.
3. A drag moves it; the spot and the display are stored, and a restart puts it back there.
4. "Hide for an hour" from the right-click menu hides it ("Velmor floating: hidden").

Usage: floating_e2e_test.py --app PATH [--work DIR] [--keep]
Exit status 0 when every step passed.
"""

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
from island_e2e_test import VelmorApp, XServer  # noqa: E402
from relay_e2e_test import check  # noqa: E402

SCREEN_W, SCREEN_H, SIDE = 1280, 800, 128


def xdo(env, *words, check_rc=True):
    out = subprocess.run(["xdotool", *words], env=env, capture_output=True, text=True, timeout=20)
    if check_rc and out.returncode != 0:
        raise E2eError(f"xdotool {' '.join(words)}: {out.stderr.strip()}")
    return out.stdout


def panel(env, timeout=30):
    """(window id, x, y, width, height) of the visible 128-point Velmor window, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for wid in xdo(env, "search", "--onlyvisible", "--name", "^Velmor$", check_rc=False).split():
            geo = dict(line.split("=", 1) for line in xdo(env, "getwindowgeometry", "--shell", wid).split())
            w, h = int(geo["WIDTH"]), int(geo["HEIGHT"])
            if (w, h) == (SIDE, SIDE):
                return wid, int(geo["X"]), int(geo["Y"]), w, h
        time.sleep(0.2)
    return None


def wait_log(app, line, timeout=20):
    log = app.home / ".local/state/velmor/logs/qd.log"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if log.exists() and line in log.read_text(errors="replace"):
            return
        time.sleep(0.2)
    raise E2eError(f"no log line {line!r}")


def window_under(env, x, y):
    xdo(env, "mousemove", str(x), str(y))
    time.sleep(0.3)
    info = dict(line.split("=", 1) for line in xdo(env, "getmouselocation", "--shell").split())
    return info.get("WINDOW")


def run(args):
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-floating-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    runtime = Path(tempfile.mkdtemp(prefix="vf-"))
    runtime.chmod(0o700)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    home = work / "home"
    app = None
    try:
        app = VelmorApp(args.app, xserver.display, home, str(runtime), work / "report", work / "app.log")
        env = app.env
        found = panel(env)
        check(found is not None, "no 128-point Velmor window")
        wid, x, y, w, h = found
        check((x, y) == (16, SCREEN_H - 16 - SIDE), f"panel at {x},{y}, not 16 points in from the corner")
        wait_log(app, "Velmor floating: shown")

        cx, cy = x + w // 2, y + h // 2
        check(window_under(env, cx, cy) == wid, "the body does not take the pointer")
        check(window_under(env, cx + 60, cy) != wid, "60 points from the centre still hits the panel")

        xdo(env, "mousemove", str(cx), str(cy))
        xdo(env, "mousedown", "1")
        for step in range(1, 11):
            xdo(env, "mousemove", str(cx + 50 * step), str(cy - 30 * step))
            time.sleep(0.03)
        xdo(env, "mouseup", "1")
        time.sleep(0.5)
        _, x2, y2, _, _ = panel(env)
        check((x2, y2) == (x + 500, y - 300), f"dragged panel at {x2},{y2}, not {x + 500},{y - 300}")
        conf = (home / ".config/velmor/Velmor.conf").read_text(errors="replace")
        check("velmorFloatingSpots" in conf and "velmorFloatingScreen" in conf, "the spot was not stored")

        app.stop()
        app = VelmorApp(args.app, xserver.display, home, str(runtime), work / "report", work / "app2.log")
        env = app.env
        again = panel(env)
        check(again is not None and again[1:3] == (x2, y2), f"after a restart the panel is at {again!r}")

        wid, x, y, w, h = again
        xdo(env, "mousemove", str(x + w // 2), str(y + h // 2))
        xdo(env, "click", "3")
        time.sleep(0.8)
        xdo(env, "key", "Down")
        xdo(env, "key", "Return")
        wait_log(app, "Velmor floating: hidden")
        check(panel(env, timeout=3) is None, "the panel still shows after Hide for an hour")
    finally:
        if app:
            app.stop()
        xserver.stop()
        xlog.close()
        shutil.rmtree(runtime, ignore_errors=True)
    print("floating e2e: passed", flush=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


def main():
    return run_e2e("floating e2e", "End-to-end test of the floating character.", run,
                   [("--app", "the built Velmor")])


if __name__ == "__main__":
    sys.exit(main())
