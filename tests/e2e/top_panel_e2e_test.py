#!/usr/bin/env python3
"""End-to-end test of the island under a desktop's top panel, with the built Velmor under Xvfb.

A stand-in top panel (trayer along the top edge, 32 pixels high, reserving the edge with a partial
strut) runs under openbox, which takes the strut into the work area (_NET_WORKAREA) as GNOME's and
Xfce's window managers do. Shown:

1. The island hangs from the panel's lower edge: its panel and its black shape start at the strut,
   the panel's own middle stays the panel's colour, and the window under the pointer there is the
   panel's, so its clicks reach it.
2. The island still opens where it hangs: the pointer on it shows the petit island, a click the
   home view, both below the panel.
3. The panel leaves: the island goes back to the top edge of the screen.

With --scale the app runs under QT_SCALE_FACTOR (with xcompmgr, as a scaled desktop usually
composites); the strut is in pixels and the island must still start at it.

Usage: top_panel_e2e_test.py --app PATH [--scale N] [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed.
"""

import contextlib
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, check, run_e2e  # noqa: E402
from app_window import (VelmorApp, XServer, clear_work, nudge, wait_compositing,  # noqa: E402
                        wait_until)

STRUT = 32
SCREEN = (1280, 800)


def work_area(display):
    """The first desktop's work area (x, y, w, h) as the window manager published it; None while none is."""
    done = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True, timeout=10)
    if "=" not in done.stdout:
        return None
    numbers = [int(n) for n in done.stdout.split("=", 1)[1].replace(",", " ").split()]
    return tuple(numbers[:4]) if len(numbers) >= 4 else None


def window_at(app, x, y):
    """The top-level window under the point (x, y) of the screen, as a decimal id; None for the root."""
    nudge(app, x, y)
    under = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=app.env, capture_output=True, text=True,
                           timeout=10).stdout
    return next((line[7:] for line in under.splitlines() if line.startswith("WINDOW=")), None)


def windows_within(app, window):
    """The ids (decimal) of `window` and every window inside it: a window manager frames a panel in a
    window of its own."""
    if not window:
        return set()
    tree = subprocess.run(["xwininfo", "-tree", "-id", window], env=app.env, capture_output=True, text=True,
                          timeout=10).stdout
    return {window} | {str(int(word, 16)) for word in tree.split() if word.startswith("0x")}


def windows_of(app, tool):
    """The ids of the windows of the program `tool` by its class (trayer) or of the app (by its pid)."""
    words = ["--pid", str(app.proc.pid)] if tool is None else ["--class", tool]
    found = subprocess.run(["xdotool", "search", *words], env=app.env, capture_output=True, text=True, timeout=10)
    return set(found.stdout.split())


def start_panel(xserver, xlog):
    panel = subprocess.Popen(["trayer", "--edge", "top", "--align", "center", "--widthtype", "percent", "--width",
                              "100", "--height", str(STRUT), "--SetDockType", "true", "--SetPartialStrut", "true",
                              "--transparent", "true", "--alpha", "0", "--tint", "0x3c6ea8"],
                             env={"DISPLAY": xserver.display, "PATH": "/usr/bin:/bin"}, stdout=xlog, stderr=xlog)
    wait_until(lambda: (work_area(xserver.display) or (0, 0))[1] == STRUT, "the panel's strut in the work area", 30)
    return panel


def island_at(app, top, what, test=lambda st: True, timeout=30):
    """The report once the island's panel and shape start at `top` (pixels) and `test` holds."""
    def ready():
        st = app.state() or {}
        return (st.get("settled") and st.get("panel", {}).get("y") == top
                and round(st.get("island", {}).get("y", -1)) == top and test(st))
    wait_until(ready, what, timeout)
    return app.state()


def run(args):
    for tool in ("openbox", "trayer", "xprop", "xdotool") + (("xcompmgr",) if args.scale else ()):
        if not shutil.which(tool):
            raise E2eError(f"{tool} is needed (tools/install-deps.sh installs it)")
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-top-panel-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    shots.mkdir(parents=True, exist_ok=True)
    runtime = Path(tempfile.mkdtemp(prefix="vtp-"))
    runtime.chmod(0o700)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer", tray=False, size=SCREEN)
    desktop, app = [], None
    env = {"DISPLAY": xserver.display, "PATH": "/usr/bin:/bin", "HOME": str(work)}
    try:
        desktop.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=xlog, stderr=xlog))
        wait_until(lambda: work_area(xserver.display) is not None, "openbox's work area", 30)
        if args.scale:
            desktop.append(subprocess.Popen(["xcompmgr"], env=env, stdout=xlog, stderr=xlog))
            wait_compositing(xserver.display, True)
        panel = start_panel(xserver, xlog)
        desktop.append(panel)
        extra = {"QT_SCALE_FACTOR": args.scale} if args.scale else {}
        app = VelmorApp(args.app, xserver.display, work / "home", str(runtime), work / "report", work / "app.log",
                        extra_env=extra)
        middle = SCREEN[0] // 2

        print("step 1: the island hangs from the panel's lower edge", flush=True)
        nudge(app, middle, SCREEN[1] - 40)
        # At rest: the notch, or the pill once the demo folder's needs are read (sooner or later
        # than this step, with the machine's load).
        state = island_at(app, STRUT, "the island below the panel", lambda st: st["mode"] in ("hidden", "compact"))
        island = state["island"]
        # The report can come before the frame reaches the screen (through the compositor when scaled).
        wait_until(lambda: xserver.screen().dark(middle, STRUT + 2), f"the island drawn just below the panel: {island}",
                   30)
        picture = xserver.screen()
        picture.save_png(shots / "1-under-the-panel.png", (0, 0, picture.width, picture.height))
        check(not any(picture.dark(middle, y) for y in range(0, STRUT)), "the island is drawn over the panel")
        under = window_at(app, middle, STRUT // 2)
        check(under not in windows_of(app, None), "the island's window takes the clicks on the panel's middle")
        check(windows_of(app, "trayer") & windows_within(app, under),
              f"the window under the panel's middle ({under}) is not the panel's nor holds it")

        print("step 2: the island opens where it hangs", flush=True)
        nudge(app, middle, STRUT + int(island["h"]) // 2)
        island_at(app, STRUT, "the petit island below the panel", lambda st: st["mode"] == "compact")
        for _ in range(5):
            state = app.state()
            island = state["island"]
            nudge(app, int(island["x"] + island["w"] / 2), int(island["y"] + island["h"] / 2))
            subprocess.run(["xdotool", "click", "1"], env=app.env, check=True, timeout=10)
            with contextlib.suppress(E2eError):
                island_at(app, STRUT, "the home view below the panel",
                          lambda st: st["mode"] == "expanded" and st["view"] == "home", 15)
                break
        state = island_at(app, STRUT, "the home view below the panel",
                          lambda st: st["mode"] == "expanded" and st["view"] == "home")
        picture = xserver.screen()
        picture.save_png(shots / "2-home-under-the-panel.png", (0, 0, picture.width, picture.height))
        check(not any(picture.dark(middle, y) for y in range(0, STRUT)), "the open island is drawn over the panel")
        close = app.button(state, name="closeButton")
        check(close and close["y"] >= STRUT, f"the close button is not below the panel: {close}")
        app.click(close)
        nudge(app, middle, SCREEN[1] - 40)

        print("step 3: without the panel the island is back at the top edge", flush=True)
        panel.terminate()
        panel.wait(10)
        wait_until(lambda: (work_area(xserver.display) or (0, 1))[1] == 0, "the work area back at the top", 30)
        island_at(app, 0, "the island at the top edge", lambda st: st["mode"] != "expanded")
        wait_until(lambda: xserver.screen().dark(middle, 1), "the island drawn at the top edge once the panel left", 30)
        picture = xserver.screen()
        picture.save_png(shots / "3-top-edge.png", (0, 0, picture.width, picture.height))
    except Exception:
        if app:
            print(f"---- report ----\n{app.state()!r}", flush=True)
            with contextlib.suppress(OSError):
                print(f"---- app.log ----\n{(work / 'app.log').read_text()[-3000:]}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        for proc in desktop:
            if proc.poll() is None:
                proc.terminate()
                proc.wait(10)
        xserver.stop()
        xlog.close()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"top panel e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e("top panel e2e", "The island under a desktop's top panel that reserves the top edge.", run,
                   [("--app", "the built Velmor")],
                   [("--shots", "where the pictures go (default: WORK/shots)"),
                    ("--scale", "Qt's scale factor for the app (default: none)")])


if __name__ == "__main__":
    sys.exit(main())
