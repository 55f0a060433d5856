#!/usr/bin/env python3
"""End-to-end test of the island on GNOME: GNOME Shell 43 headless on a virtual monitor as the Wayland
compositor, Velmor through its Xwayland, the shell's packages unpacked into the build tree
(desktop_programs.py), never installed.

GNOME's top bar reserves the top edge; its clock in the middle is also the button for the calendar
and the notification list.

1. The island hangs from the top bar's lower edge: the app's report and its X window start at the
   bar's height, and the window the shell picks at the clock's middle is the clock's.
2. A click on the clock, through the shell's own pointer, opens the calendar, not Velmor.
3. The island still opens where it hangs: velmor://today shows the page below the bar, the clock's
   middle still the clock's.

The shell's picture of each step is kept in --shots.

Usage: gnome_top_bar_e2e_test.py --app PATH --programs DIR [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed, 77 (skipped) where the shell cannot be had or run here.
"""

import contextlib
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, check, run_e2e  # noqa: E402
from app_window import VelmorApp, clear_work, wait_until  # noqa: E402
from desktop_programs import GnomeShell, Unavailable, fetched, library_path  # noqa: E402

SKIPPED = 77
SCREEN = (1280, 800)
PACKAGES = ("gnome-shell", "xwayland")

CLOCK = ("(() => { const c = Main.panel.statusArea.dateMenu; const [x, y] = c.get_transformed_position();"
         " const [w, h] = c.get_transformed_size(); return [x, y, w, h, Main.panel.height]; })()")


def clock_takes(shell, x, y):
    """Whether the shell's pick at (x, y), as a click there goes, lands on the clock's button."""
    return shell.eval("(() => { const a = global.stage.get_actor_at_pos(imports.gi.Clutter.PickMode.REACTIVE, "
                      f"{x}, {y}); return Main.panel.statusArea.dateMenu.contains(a); }})()")


def click(shell, x, y):
    """A click at (x, y) through a virtual pointer of the shell's own seat, as a person's click goes."""
    shell.eval("(() => { const seat = imports.gi.Clutter.get_default_backend().get_default_seat();"
               " global._velmorTestPointer = global._velmorTestPointer ||"
               " seat.create_virtual_device(imports.gi.Clutter.InputDeviceType.POINTER_DEVICE);"
               " const p = global._velmorTestPointer, t = imports.gi.GLib.get_monotonic_time();"
               f" p.notify_absolute_motion(t, {x}, {y});"
               " p.notify_button(t + 1000, imports.gi.Clutter.BUTTON_PRIMARY, imports.gi.Clutter.ButtonState.PRESSED);"
               " p.notify_button(t + 2000, imports.gi.Clutter.BUTTON_PRIMARY,"
               " imports.gi.Clutter.ButtonState.RELEASED); return true; })()")


def x_window_at(display, xauthority, box):
    """Whether the X display has a mapped window named Velmor with exactly `box` (x, y, w, h)."""
    env = {"DISPLAY": display, "XAUTHORITY": xauthority, "PATH": "/usr/bin:/bin"}
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmor$"], env=env, capture_output=True,
                         text=True, timeout=20).stdout.split()
    for wid in out:
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=env, capture_output=True,
                             text=True, timeout=20).stdout
        fields = dict(line.split("=", 1) for line in geo.split())
        if tuple(int(fields.get(k, -1)) for k in ("X", "Y", "WIDTH", "HEIGHT")) == tuple(box):
            return True
    return False


def run(args):
    for tool in ("xdotool", "gdbus", "glib-compile-schemas", "dbus-run-session"):
        check(shutil.which(tool), f"{tool} is needed (tools/install-deps.sh installs it)")
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-gnome-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    shots.mkdir(parents=True, exist_ok=True)
    runtime = Path(tempfile.mkdtemp(prefix="vgs-"))
    runtime.chmod(0o700)
    shell = app = None
    try:
        try:
            root = fetched(args.programs, PACKAGES)
            shell = GnomeShell(root, runtime, work / "gnome-shell.log", SCREEN)
        except Unavailable as why:
            print(f"gnome top bar e2e: skipped: {why}", flush=True)
            sys.exit(SKIPPED)
        # GNOME opens on the overview; a person's session soon leaves it for the desktop.
        shell.eval("Main.overview.hide(); true")
        wait_until(lambda: shell.eval("!Main.overview.visible && !Main.overview.animationInProgress"),
                   "the shell out of its overview", 30)
        cx, cy, cw, ch, bar = (round(v) for v in shell.eval(CLOCK))
        middle = (cx + cw // 2, cy + ch // 2)
        check(bar > 0 and cy + ch <= bar, f"the clock {cx, cy, cw, ch} is not in the top bar of height {bar}")
        check(clock_takes(shell, *middle), "the clock does not take clicks before Velmor starts")

        print(f"step 1: the island hangs from the top bar ({bar} px), the clock's middle stays the clock's",
              flush=True)
        app = VelmorApp(args.app, shell.display, work / "home", str(runtime), work / "report", work / "app.log",
                        extra_env={"QT_QPA_PLATFORM": None, "WAYLAND_DISPLAY": str(shell.socket),
                                   "XDG_SESSION_TYPE": "wayland", "XAUTHORITY": shell.xauthority,
                                   "LD_LIBRARY_PATH": library_path(root)})
        state = wait_until(lambda: (app.state() or {}).get("settled") and app.state()["mode"] != "expanded"
                           and app.state(), "the settled island", 60)
        check(state.get("platform") == "xcb", f"on GNOME the platform is {state.get('platform')!r}")
        # The work area may reach the app after its first settled frame; a wrong place is checked below.
        with contextlib.suppress(E2eError):
            wait_until(lambda: (app.state() or {}).get("panel", {}).get("y") == bar, "the island below the bar", 30)
        state = app.state()
        panel = state["panel"]
        wait_until(lambda: x_window_at(shell.display, shell.xauthority,
                                       (panel["x"], panel["y"], panel["w"], panel["h"])),
                   f"the island's X window at {panel!r}", 30)
        width, height, rows = shell.screenshot(shots / "1-under-the-top-bar.png")
        check(clock_takes(shell, *middle), f"the island {state['island']!r} takes the clicks on the clock")
        check(panel["y"] == bar, f"the island's panel is not at the top bar's lower edge ({bar}): {panel!r}")
        check((width, height) == SCREEN, f"the shell's picture is {width}x{height}")

        print("step 2: a click on the clock opens GNOME's calendar, not Velmor", flush=True)
        click(shell, *middle)
        wait_until(lambda: shell.eval("Main.panel.statusArea.dateMenu.menu.isOpen"), "the calendar open", 30)
        shell.screenshot(shots / "2-calendar-open.png")
        check((app.state() or {}).get("mode") != "expanded", "the click on the clock opened Velmor")
        shell.eval("Main.panel.statusArea.dateMenu.menu.close(); true")
        wait_until(lambda: not shell.eval("Main.panel.statusArea.dateMenu.menu.isOpen"), "the calendar closed", 30)

        print("step 3: the island opens below the top bar", flush=True)
        app.open_link("velmor://today")
        state = app.wait_for(lambda st: st.get("view") == "page" and st.get("settled"), "the Today page", 60)
        check(state["panel"]["y"] >= bar, f"the open island reaches over the top bar: {state['panel']!r}")
        check(clock_takes(shell, *middle), "the open island takes the clicks on the clock")
        shell.screenshot(shots / "3-page-under-the-top-bar.png")
        check(app.proc.poll() is None, f"Velmor ended with status {app.proc.returncode}")
        print(f"  the island at {panel!r}, the clock at {cx, cy, cw, ch}", flush=True)
    except Exception:
        if shell:
            print(f"---- gnome-shell.log ----\n{shell.log_path.read_text(errors='replace')[-2000:]}", flush=True)
        if app:
            print(f"---- report ----\n{app.state()!r}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        if shell:
            shell.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"gnome top bar e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e("gnome top bar e2e", __doc__.splitlines()[0], run,
                   [("--app", "the built Velmor"), ("--programs", "where GNOME Shell's packages are unpacked")],
                   [("--shots", "where the pictures go (default: WORK/shots)")])


if __name__ == "__main__":
    sys.exit(main())
