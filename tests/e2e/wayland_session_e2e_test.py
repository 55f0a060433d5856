#!/usr/bin/env python3
"""End-to-end test of Velmor on a Wayland session where Qt's Wayland plugin is installed: a real
compositor (Weston, headless, with Xwayland) and the qt6-wayland plugin on Qt's plugin path, both
fetched as packages into the build tree (desktop_programs.py), never installed on the machine.

1. The plugin really works here: with QT_QPA_PLATFORM=wayland set by the person, the app keeps
   their choice and runs on Wayland (its report says so), so the next step is not passed for want
   of a plugin.
2. With WAYLAND_DISPLAY, DISPLAY (Xwayland's) and XDG_SESSION_TYPE=wayland set and no
   QT_QPA_PLATFORM, the app runs on xcb through Xwayland: its report and log say so, its island is
   an X window of its own at the top edge, centred, not framed by the compositor's window manager,
   and the compositor's picture shows the island dark at the top.

Usage: wayland_session_e2e_test.py --app PATH --programs DIR [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed, 77 (skipped) where the compositor's packages cannot be had.
"""

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import check, run_e2e  # noqa: E402
from app_window import VelmorApp, clear_work, wait_until  # noqa: E402
from desktop_programs import Unavailable, Weston, fetched, library_path  # noqa: E402

SKIPPED = 77
SCREEN = (1280, 800)
PACKAGES = ("weston", "xwayland", "qt6-wayland")


def x_windows(display):
    """[(id, name, x, y, w, h, parent id)] of every window on the X display, from xwininfo -tree."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                         capture_output=True, text=True, timeout=20).stdout
    found, parents = [], []
    for line in out.splitlines():
        words = line.split()
        if not words or not words[0].startswith("0x"):
            continue
        depth = (len(line) - len(line.lstrip())) // 3
        del parents[depth:]
        name = line.split('"')[1] if line.count('"') >= 2 else ""
        geometry = next((w for w in words if "x" in w and "+" in w and not w.startswith("0x")), None)
        if geometry:
            size, x, y = geometry.replace("-", "+-").split("+")[:3]
            w, h = size.split("x")
            found.append((words[0], name, int(x), int(y), int(w), int(h), parents[-1] if parents else None))
        parents.append(words[0])
    return found


def app_env(root, runtime, weston, **more):
    env = {"WAYLAND_DISPLAY": str(weston.socket), "XDG_SESSION_TYPE": "wayland",
           "QT_PLUGIN_PATH": str(root / "usr/lib/x86_64-linux-gnu/qt6/plugins"),
           "LD_LIBRARY_PATH": library_path(root)}
    env.update(more)
    return env


def run(args):
    for tool in ("xwininfo", "xdpyinfo"):
        check(shutil.which(tool), f"{tool} is needed (tools/install-deps.sh installs it)")
    try:
        root = fetched(args.programs, PACKAGES)
    except Unavailable as why:
        print(f"wayland session e2e: skipped: {why}", flush=True)
        sys.exit(SKIPPED)
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-wayland-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    shots.mkdir(parents=True, exist_ok=True)
    runtime = Path(tempfile.mkdtemp(prefix="vwl-"))
    runtime.chmod(0o700)
    weston = app = None
    try:
        weston = Weston(root, runtime, work / "weston.log", SCREEN)

        print("step 1: the person's own QT_QPA_PLATFORM=wayland runs on Wayland", flush=True)
        app = VelmorApp(args.app, weston.display, work / "home-wayland", str(runtime), work / "report-wayland",
                        work / "app-wayland.log", extra_env=app_env(root, runtime, weston, QT_QPA_PLATFORM="wayland"))
        state = wait_until(lambda: app.state(), "the app's first report on Wayland", 60)
        check(state.get("platform") == "wayland",
              f"with QT_QPA_PLATFORM=wayland and the plugin the platform is {state.get('platform')!r}")
        app.stop()
        app = None

        print("step 2: no QT_QPA_PLATFORM on the Wayland session: xcb through Xwayland, the island at the top",
              flush=True)
        app = VelmorApp(args.app, weston.display, work / "home", str(runtime), work / "report", work / "app.log",
                        extra_env=app_env(root, runtime, weston, QT_QPA_PLATFORM=None))
        state = wait_until(lambda: (app.state() or {}).get("settled") and app.state(), "the settled island", 60)
        check(state.get("platform") == "xcb", f"on the Wayland session the platform is {state.get('platform')!r}")
        log = app.home / ".local/state/velmor/logs/qd.log"
        wait_until(lambda: log.exists() and "Velmor display: xcb platform" in log.read_text(errors="replace"),
                   "the log's platform line", 30)
        panel = state["panel"]
        check(panel["y"] == 0 and abs(panel["x"] + panel["w"] / 2 - SCREEN[0] / 2) <= 1,
              f"the island's panel is not at the top middle: {panel!r}")
        windows = x_windows(weston.display)
        root_id = next(iter(w[6] for w in windows if w[6]), None)
        shown = next((w for w in windows if w[1] == "Velmor" and (w[2], w[3], w[4]) == (panel["x"], 0, panel["w"])),
                     None)
        check(shown is not None, f"no X window of the island at {panel!r}: {windows!r}")
        check(shown[6] == root_id, f"the island's window is framed by the window manager: {shown!r}")
        wait_until(lambda: max(weston.screenshot(shots / "island-top.png")[2][2][SCREEN[0] // 2]) < 48,
                   "the island drawn at the top of the compositor's output", 30)
        width, height, _ = weston.screenshot(shots / "island-top.png")
        check((width, height) == SCREEN, f"the compositor's output is {width}x{height}")
        check(app.proc.poll() is None, f"Velmor ended with status {app.proc.returncode}")
        print(f"  xcb through Xwayland {weston.display}, island window {shown[0]} at the top", flush=True)
    except Exception:
        if weston:
            print(f"---- weston.log ----\n{weston.log_path.read_text(errors='replace')[-2000:]}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        if weston:
            weston.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"wayland session e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e("wayland session e2e", __doc__.splitlines()[0], run,
                   [("--app", "the built Velmor"), ("--programs", "where the compositor's packages are unpacked")],
                   [("--shots", "where the pictures go (default: WORK/shots)")])


if __name__ == "__main__":
    sys.exit(main())
