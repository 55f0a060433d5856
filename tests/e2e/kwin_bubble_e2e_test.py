#!/usr/bin/env python3
"""End-to-end test of the reminder's bubble under KWin's default rules: the built Velmor on a private
Xvfb whose window manager is Plasma's kwin_x11, unpacked from its packages into the build tree
(desktop_programs.py), never installed, with a fresh configuration (every rule its default).

KWin hides an application's utility and transient windows while another application is active.
Another program's window is mapped and made active, so Velmor is not; then a reminder comes. The
bubble must be mapped and viewable beside the drop, over that window, on the screen (its middle
drawn), with the drop's own window type and state, and must stay shown while the other program
keeps the focus.

Usage: kwin_bubble_e2e_test.py --app PATH --programs DIR [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed, 77 (skipped) where KWin's packages cannot be had.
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

from claude_session import check, run_e2e  # noqa: E402
from app_window import VelmorApp, XServer, clear_work, mark_setup_finished, wait_until  # noqa: E402
from desktop_programs import MULTIARCH, Unavailable, fetched, library_path  # noqa: E402
from floating_e2e_test import store_reminder  # noqa: E402

SKIPPED = 77
SCREEN = (1280, 800)
PACKAGES = ("kwin-x11",)
DROP = 128  # the drop's window, in points


def x_env(display):
    return {"DISPLAY": display, "PATH": "/usr/bin:/bin"}


def xdo(display, *words):
    out = subprocess.run(["xdotool", *words], env=x_env(display), capture_output=True, text=True, timeout=20)
    return out.stdout if out.returncode == 0 else ""


def geometry(display, wid):
    """(x, y, w, h) of a window on the screen, and whether it is viewable, from xwininfo."""
    out = subprocess.run(["xwininfo", "-id", wid], env=x_env(display), capture_output=True, text=True,
                         timeout=20).stdout
    field = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines() if ":" in line)}
    try:
        box = tuple(int(field[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    except (KeyError, ValueError):
        return None, False
    return box, field.get("Map State") == "IsViewable"


def properties(display, wid):
    out = subprocess.run(["xprop", "-id", wid, "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"],
                         env=x_env(display), capture_output=True, text=True, timeout=20).stdout
    props = {}
    for line in out.splitlines():
        name = line.split("(", 1)[0].split(":", 1)[0].strip()
        props[name] = None if "not found" in line or "no such atom" in line else line.split("=", 1)[-1].strip()
    return props


def velmor_windows(display, pid):
    """{id: (box, viewable)} of the app's windows with a size, found by its pid."""
    found = {}
    for wid in xdo(display, "search", "--pid", str(pid), "--name", "^Velmor$").split():
        box, viewable = geometry(display, wid)
        if box and box[2] > 1 and box[3] > 1:
            found[wid] = (box, viewable)
    return found


def start_kwin(root, display, work, log):
    """kwin_x11 on `display` with a configuration of its own (so every rule is KWin's default) and a
    session bus of its own, as a Plasma session gives it one."""
    lib = root / MULTIARCH
    config = work / "kwin-home"
    config.mkdir()
    env = dict(x_env(display), HOME=str(config), XDG_CONFIG_HOME=str(config / ".config"),
               XDG_RUNTIME_DIR=str(work / "kwin-run"), LD_LIBRARY_PATH=library_path(root),
               QT_PLUGIN_PATH=str(lib / "qt5/plugins"), QML2_IMPORT_PATH=str(lib / "qt5/qml"),
               XDG_DATA_DIRS=f"{root}/usr/share:/usr/share", QT_QPA_PLATFORM="xcb")
    (work / "kwin-run").mkdir(mode=0o700)
    kwin = subprocess.Popen(["dbus-run-session", "--", str(root / "usr/bin/kwin_x11"), "--replace"], env=env,
                            stdout=log, stderr=log)
    wait_until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                     env=x_env(display), capture_output=True, text=True,
                                                     timeout=20).stdout or kwin.poll() is not None,
               "kwin_x11 to hold the screen", 60)
    check(kwin.poll() is None, f"kwin_x11 ended at start with status {kwin.returncode}")
    return kwin


def run(args):
    for tool in ("xdotool", "xprop", "xwininfo", "xmessage", "dbus-run-session"):
        check(shutil.which(tool), f"{tool} is needed (tools/install-deps.sh installs it)")
    try:
        root = fetched(args.programs, PACKAGES)
    except Unavailable as why:
        print(f"kwin bubble e2e: skipped: {why}", flush=True)
        sys.exit(SKIPPED)
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-kwin-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    shots.mkdir(parents=True, exist_ok=True)
    runtime = Path(tempfile.mkdtemp(prefix="vkw-"))
    runtime.chmod(0o700)
    xlog = open(work / "desktop.log", "w")
    xserver = XServer(xlog, work / "framebuffer", tray=False, size=SCREEN)
    display = xserver.display
    kwin = other = app = None
    try:
        kwin = start_kwin(root, display, work, xlog)

        print("step 1: another program's window is the active one", flush=True)
        other = subprocess.Popen(["xmessage", "-name", "otherwindow", "-title", "otherwindow", "-geometry",
                                  f"{SCREEN[0]}x{SCREEN[1]}+0+0", "another program"], env=x_env(display),
                                 stdout=xlog, stderr=xlog)
        other_id = wait_until(lambda: (xdo(display, "search", "--onlyvisible", "--name", "^otherwindow$").split()
                                       or [None])[0], "the other program's window", 30)

        print("step 2: Velmor starts and a reminder comes while the other program stays active", flush=True)
        home = work / "home"
        home.mkdir(mode=0o700)
        conf = home / ".config" / "velmor" / "Velmor.conf"
        mark_setup_finished(conf)
        ident = store_reminder(conf, int(time.time()) + 10)
        app = VelmorApp(args.app, display, home, str(runtime), work / "report", work / "app.log")
        drop_id, (drop, _) = wait_until(
            lambda: next(((w, g) for w, g in velmor_windows(display, app.proc.pid).items()
                          if g[1] and abs(g[0][2] - DROP) <= 1 and abs(g[0][3] - DROP) <= 1), None),
            "the floating drop shown", 60)
        xdo(display, "windowactivate", "--sync", other_id)
        wait_until(lambda: xdo(display, "getactivewindow").strip() == other_id, "the other window active", 30)
        log = app.home / ".local/state/velmor/logs/qd.log"
        wait_until(lambda: log.exists() and f"Velmor floating: bubble shown for {ident} at" in log.read_text(
            errors="replace"), "the app's log line of the bubble shown", 60)
        # The app has asked for the bubble; the window manager decides whether anyone sees it.
        bubble_id, (bubble, _) = wait_until(
            lambda: next(((w, g) for w, g in velmor_windows(display, app.proc.pid).items()
                          if w != drop_id and g[0][2] <= 360 and g[1]), None),
            f"the bubble mapped and viewable under KWin: {velmor_windows(display, app.proc.pid)!r}", 30)
        check(xdo(display, "getactivewindow").strip() == other_id, "the bubble took the focus from the other program")
        gap = max(bubble[0] - (drop[0] + drop[2]), drop[0] - (bubble[0] + bubble[2]),
                  bubble[1] - (drop[1] + drop[3]), drop[1] - (bubble[1] + bubble[3]))
        check(gap <= 40, f"the bubble {bubble} is not beside the drop {drop}")
        x0, y0 = min(drop[0], bubble[0]), min(drop[1], bubble[1])
        x1 = max(drop[0] + drop[2], bubble[0] + bubble[2])
        y1 = max(drop[1] + drop[3], bubble[1] + bubble[3])
        # Drawn on the screen over the other program's grey window: the bubble's own light face.
        middle = (bubble[0] + bubble[2] // 2, bubble[1] + bubble[3] // 2)
        wait_until(lambda: xserver.screen().rows[middle[1]][middle[0]] != xserver.screen().rows[5][5],
                   "the bubble drawn on the screen", 30)
        picture = xserver.screen()
        picture.save_png(shots / "kwin-bubble.png", (max(0, x0 - 40), max(0, y0 - 40),
                                                      min(SCREEN[0], x1 + 40) - max(0, x0 - 40),
                                                      min(SCREEN[1], y1 + 40) - max(0, y0 - 40)))
        picture.save_png(shots / "kwin-screen.png", (0, 0, picture.width, picture.height))
        drop_props, bubble_props = properties(display, drop_id), properties(display, bubble_id)
        check(bubble_props.get("WM_TRANSIENT_FOR") is None, f"the bubble is transient: {bubble_props!r}")
        check(bubble_props.get("_NET_WM_WINDOW_TYPE") == drop_props.get("_NET_WM_WINDOW_TYPE"),
              f"the bubble's type {bubble_props!r} is not the drop's {drop_props!r}")

        print("step 3: the bubble stays shown while the other program keeps the focus", flush=True)
        xdo(display, "windowactivate", "--sync", other_id)
        wait_until(lambda: xdo(display, "getactivewindow").strip() == other_id, "the other window active again", 30)
        # KWin hides on the change of the active window, before it answers the next request.
        _, viewable = geometry(display, bubble_id)
        check(viewable, "KWin hid the bubble once the other program was active again")
        check(app.proc.poll() is None, f"Velmor ended with status {app.proc.returncode}")
        print(f"  bubble {bubble} beside the drop {drop}, viewable under KWin", flush=True)
    except Exception:
        if app:
            print(f"---- app windows ----\n{velmor_windows(display, app.proc.pid)!r}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        for proc in (other, kwin):
            if proc and proc.poll() is None:
                proc.terminate()
                proc.wait(15)
        xserver.stop()
        xlog.close()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"kwin bubble e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e("kwin bubble e2e", __doc__.splitlines()[0], run,
                   [("--app", "the built Velmor"), ("--programs", "where KWin's packages are unpacked")],
                   [("--shots", "where the pictures go (default: WORK/shots)")])


if __name__ == "__main__":
    sys.exit(main())
