#!/usr/bin/env python3
"""End-to-end test of Velmor's start on the desktops people have: scaled screens, with and without a
compositing manager, a Wayland session, no display at all, and no window manager.

Each start is the built Velmor on a private Xvfb (1280x800) with openbox:

1. At scale 1, 1.5 and 2 (QT_SCALE_FACTOR=1.5, =2, and `Xft.dpi: 192` in the screen's resources
   with no variable), each with and without xcompmgr, the app stays up: the report gives the scale
   asked for, the floating drop shows at its size, a reminder due a few seconds after the start
   speaks in the bubble, and the island opens on a page, its window the one under the pointer
   there. Without a compositing manager the drop's
   corners show the desktop (no black box) and its middle is drawn. The drop and the bubble are
   windows of the same type and state, transient for nothing (a window manager that hides an
   application's utility windows while another one is active would hide them for good).
2. With WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland set, a DISPLAY, and no QT_QPA_PLATFORM, the app
   runs on the xcb platform (its report and log say so).
3. With no DISPLAY the app says in one sentence, on standard error and in its log, that it needs an
   X display, and ends with a non-zero status; a reminder's run without a display still works.
4. With no window manager, a window mapped later over the island's place: a click opens the island
   on its home view, and the island is then above that window and under the pointer where it lay.

Pictures of the drop, the bubble and the island at each scale are kept in --shots.

Usage: scaled_start_e2e_test.py --app PATH [--work DIR] [--shots DIR] [--keep]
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

from claude_session import E2eError, check, run_e2e  # noqa: E402
from app_window import (VelmorApp, XServer, click_at, mark_setup_finished, nudge, wait_compositing,  # noqa: E402
                        wait_until, windows_under_pointer)
from floating_e2e_test import store_reminder  # noqa: E402

SIDE = 128  # the drop's window, in points

NO_DISPLAY = "Velmor needs an X display and none is set: open Velmor from your desktop session (or set DISPLAY)."


def xdo(display, *words):
    out = subprocess.run(["xdotool", *words], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                         capture_output=True, text=True, timeout=20)
    return out.stdout if out.returncode == 0 else ""


def velmor_windows(display):
    """{window id: (x, y, w, h)} of the mapped windows named Velmor, in the screen's pixels."""
    found = {}
    for wid in xdo(display, "search", "--onlyvisible", "--name", "^Velmor$").split():
        try:
            geo = dict(line.split("=", 1) for line in xdo(display, "getwindowgeometry", "--shell", wid).split())
            found[wid] = (int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"]))
        except (KeyError, ValueError):
            pass  # gone between the search and the ask
    return found


def wait_window(display, test, what, timeout=30):
    """(id, geometry) of the first Velmor window passing `test(geometry)`."""
    found = None
    deadline = time.monotonic() + timeout
    while found is None:
        found = next(((wid, geo) for wid, geo in velmor_windows(display).items() if test(geo)), None)
        if found is None:
            check(time.monotonic() < deadline, f"no {what} on the screen: {velmor_windows(display)!r}")
            time.sleep(0.2)
    return found


def properties(display, wid):
    """The window's WM_TRANSIENT_FOR, _NET_WM_WINDOW_TYPE and _NET_WM_STATE as xprop prints them."""
    out = subprocess.run(["xprop", "-id", wid, "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"],
                         env={"DISPLAY": display, "PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
                         timeout=20).stdout
    props = {}
    for line in out.splitlines():
        name = line.split("(", 1)[0].split(":", 1)[0].strip()
        props[name] = None if "not found" in line or "no such atom" in line else line.split("=", 1)[-1].strip()
    return props


def wait_log(app, needle, timeout=40):
    log = app.home / ".local/state/velmor/logs/qd.log"
    wait_until(lambda: log.exists() and needle in log.read_text(errors="replace"), f"the log line {needle!r}",
               timeout)


def save_box(xserver, box, dest):
    picture = xserver.screen()
    x, y, w, h = box
    x0, y0 = max(0, x), max(0, y)
    w, h = min(w, picture.width - x0), min(h, picture.height - y0)
    picture.save_png(dest, (x0, y0, w, h))


def drop_drawn_alone(xserver, box, what):
    """The drop's window shows the desktop outside the drop's circle and the drop inside it: no black
    box around it, and not cut away. Read again while the last paint may still be on its way."""
    x, y, w, h = box
    faults = None
    deadline = time.monotonic() + 15
    while faults != []:
        if faults is not None:
            check(time.monotonic() < deadline, f"{what}: {'; '.join(faults)}")
            time.sleep(0.2)
        picture = xserver.screen()
        faults = []
        corner = max(2, w // 10)
        starts = ((x, y), (x + w - corner, y), (x, y + h - corner), (x + w - corner, y + h - corner))
        dark = [(cx + i, cy + j) for cx, cy in starts for i in range(corner) for j in range(corner)
                if 0 <= cx + i < picture.width and 0 <= cy + j < picture.height and picture.dark(cx + i, cy + j)]
        if dark:
            faults.append(f"{len(dark)} dark pixels in the window's corners (first {dark[0]})")
        centre = picture.rows[y + h // 2][x + w // 2]
        if min(centre) > 240:
            faults.append(f"the drop's middle shows the desktop {centre!r}")
    print(f"  {what}: the drop alone, corners clear", flush=True)


def start_home(work, name, due_in=None):
    home = work / name
    home.mkdir(parents=True)
    conf = home / ".config" / "velmor" / "Velmor.conf"
    mark_setup_finished(conf)
    return home, (store_reminder(conf, int(time.time()) + due_in) if due_in else None)


def open_page(app):
    app.open_link("velmor://today")
    return app.wait_for(lambda st: st.get("view") == "page", "the Today page", 60)


def scaled_start(args, work, shots, label, scale, env_extra, dpi, compositor):
    what = f"{label}, {'with' if compositor else 'without'} a compositing manager"
    tag = label.replace(" ", "-").replace("=", "-").replace(".", "_") + ("-composited" if compositor else "-bare")
    print(f"step 1: {what}", flush=True)
    run = work / tag
    xlog = open(run.with_suffix(".x.log"), "w")
    xserver = XServer(xlog, run / "fb")
    wm = comp = app = None
    try:
        display = xserver.display
        x_env = {"DISPLAY": display, "PATH": "/usr/bin:/bin"}
        if dpi:
            subprocess.run(["xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                            f"Xft.dpi:\t{dpi}\n"], env=x_env, check=True, timeout=20)
        wm = subprocess.Popen(["openbox"], env=x_env, stdout=xlog, stderr=xlog)
        wait_until(lambda: _wm_running(display) or wm.poll() is not None, "openbox to start", 30)
        check(wm.poll() is None, "openbox ended at start")
        if compositor:
            comp = subprocess.Popen(["xcompmgr"], env=x_env, stdout=xlog, stderr=xlog)
            wait_compositing(display, True)
        home, ident = start_home(run, "home", due_in=8)
        runtime = tempfile.mkdtemp(prefix="velmor-scaled-run-")
        app = VelmorApp(args.app, display, home, runtime, run / "report", run / "app.log", extra_env=env_extra)
        state = wait_until(lambda: app.state(), "the app's first report", 60)
        check(state.get("platform") == "xcb", f"{what}: the platform is {state.get('platform')!r}")
        check(abs(state.get("scale", 0) - scale) < 0.01, f"{what}: the app draws at {state.get('scale')}, not {scale}")

        side = round(SIDE * scale)
        drop_id, drop = wait_window(display, lambda g: abs(g[2] - side) <= 1 and abs(g[3] - side) <= 1,
                                    f"{what}: floating drop of {side} pixels")
        save_box(xserver, drop, shots / f"{tag}-drop.png")
        if not compositor:
            drop_drawn_alone(xserver, drop, what)

        wait_log(app, f"Velmor floating: bubble shown for {ident} at")
        bubble_id, bubble = wait_window(display, lambda g: (g[2], g[3]) != (drop[2], drop[3])
                                        and g[2] <= 360 * scale, f"{what}: speech bubble")
        save_box(xserver, (min(drop[0], bubble[0]), min(drop[1], bubble[1]),
                           max(drop[0] + drop[2], bubble[0] + bubble[2]) - min(drop[0], bubble[0]),
                           max(drop[1] + drop[3], bubble[1] + bubble[3]) - min(drop[1], bubble[1])),
                 shots / f"{tag}-bubble.png")
        drop_props, bubble_props = properties(display, drop_id), properties(display, bubble_id)
        for name, props in (("drop", drop_props), ("bubble", bubble_props)):
            check(props.get("WM_TRANSIENT_FOR") is None, f"{what}: the {name} is transient: {props!r}")
            for state_name in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"):
                check(state_name in (props.get("_NET_WM_STATE") or ""), f"{what}: the {name} lacks {state_name}: {props!r}")
        check(bubble_props.get("_NET_WM_WINDOW_TYPE") == drop_props.get("_NET_WM_WINDOW_TYPE"),
              f"{what}: the bubble's type {bubble_props!r} is not the drop's {drop_props!r}")
        check("UTILITY" not in (drop_props.get("_NET_WM_WINDOW_TYPE") or ""),
              f"{what}: the floating windows are utility windows: {drop_props!r}")

        state = open_page(app)
        panel = state["panel"]
        # The report is in the screen's pixels under QT_SCALE_FACTOR, in points under Xft.dpi alone.
        box = tuple(round(v * scale / app.scale) for v in (panel["x"], panel["y"], panel["w"], panel["h"]))
        save_box(xserver, box, shots / f"{tag}-island.png")
        # The pointer over the open page is over the island's own window, as xdotool reads it.
        island_id = next((wid for wid, geo in velmor_windows(display).items()
                          if all(abs(a - b) <= 1 for a, b in zip(geo, box))), None)
        check(island_id is not None, f"{what}: no island window at {box!r}: {velmor_windows(display)!r}")
        nudge(app, box[0] + box[2] // 2, box[1] + box[3] // 2)
        under = windows_under_pointer(app)
        check(island_id in under, f"{what}: the windows under the pointer are {under}, not the island's {island_id}")
        check(app.proc.poll() is None, f"{what}: Velmor ended with status {app.proc.returncode}")
        print(f"  {what}: up at scale {state['scale']}, drop {drop}, bubble {bubble}", flush=True)
    finally:
        if app:
            app.stop()
            check(app.proc.returncode in (0, -15), f"{what}: Velmor ended with status {app.proc.returncode}")
        for proc in (comp, wm):
            if proc and proc.poll() is None:
                proc.terminate()
                proc.wait(10)
        xserver.stop()
        xlog.close()


def _wm_running(display):
    """Whether a window manager holds the screen (openbox sets _NET_SUPPORTING_WM_CHECK on the root)."""
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                         capture_output=True, text=True, timeout=20).stdout
    return "window id" in out


def wayland_start(args, work):
    print("step 2: a Wayland session with Xwayland runs on xcb", flush=True)
    run = work / "wayland"
    xlog = open(work / "wayland.x.log", "w")
    xserver = XServer(xlog, run / "fb")
    app = None
    try:
        home, _ = start_home(run, "home")
        runtime = tempfile.mkdtemp(prefix="velmor-wayland-run-")
        app = VelmorApp(args.app, xserver.display, home, runtime, run / "report", run / "app.log",
                        extra_env={"QT_QPA_PLATFORM": None, "WAYLAND_DISPLAY": "wayland-velmor-test",
                                   "XDG_SESSION_TYPE": "wayland"})
        state = wait_until(lambda: app.state(), "the app's first report", 60)
        check(state.get("platform") == "xcb", f"on a Wayland session the platform is {state.get('platform')!r}")
        wait_log(app, "Velmor display: xcb platform")
        check(app.proc.poll() is None, f"Velmor ended with status {app.proc.returncode}")
        print("  the report and the log say xcb", flush=True)
    finally:
        if app:
            app.stop()
        xserver.stop()
        xlog.close()


def no_display_start(args, work):
    print("step 3: no X display: one sentence and a non-zero status", flush=True)
    home, _ = start_home(work / "no-display", "home")
    runtime = tempfile.mkdtemp(prefix="velmor-nodisplay-run-")
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "XDG_RUNTIME_DIR": runtime,
           "XDG_CONFIG_HOME": str(home / ".config"), "XDG_DATA_HOME": str(home / ".local/share"),
           "XDG_STATE_HOME": str(home / ".local/state"), "XDG_CACHE_HOME": str(home / ".cache"),
           "VELMOR_TEST_ACCOUNT_HOME": str(home)}
    (home / ".velmor-test-home").touch()
    done = subprocess.run([args.app], env=env, capture_output=True, text=True, timeout=60)
    check(done.returncode not in (0, -6, -11), f"with no display Velmor ended with status {done.returncode}")
    check(done.stderr.strip() == NO_DISPLAY, f"with no display Velmor said {done.stderr!r}")
    log = home / ".local/state/velmor/logs/qd.log"
    check(log.exists() and NO_DISPLAY in log.read_text(errors="replace"), "the sentence is not in the app's log")
    # A reminder timer's run needs no display: it ends on its own, without the display sentence.
    reminder = subprocess.run([args.app, "--notify-reminder", "0123456789abcdef"], env=env, capture_output=True,
                              text=True, timeout=60)
    check(NO_DISPLAY not in reminder.stderr and reminder.returncode not in (-6, -11),
          f"a reminder's run without a display: status {reminder.returncode}, {reminder.stderr!r}")
    print(f"  status {done.returncode}: {done.stderr.strip()}", flush=True)


def stacking(display):
    """The root's children, bottom to top (xwininfo lists the top one first)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                         capture_output=True, text=True, timeout=20).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip().startswith("0x")][::-1]


def island_raised(args, work, shots):
    print("step 4: no window manager, a window over the island's place, then the island opens on top", flush=True)
    run = work / "no-wm"
    xlog = open(work / "no-wm.x.log", "w")
    xserver = XServer(xlog, run / "fb", tray=False)
    app = cover = None
    try:
        display = xserver.display
        home, _ = start_home(run, "home")
        runtime = tempfile.mkdtemp(prefix="velmor-nowm-run-")
        app = VelmorApp(args.app, display, home, runtime, run / "report", run / "app.log")
        state = wait_until(lambda: (app.state() or {}).get("mode") not in (None, "expanded") and app.state(),
                           "the folded island", 60)
        panel, island = state["panel"], state["island"]
        # Over the left of the island's open place, clear of the folded island in the middle.
        width = max(40, int(island["x"]) - panel["x"] - 20)
        cover = subprocess.Popen(["xmessage", "-name", "coverwindow", "-title", "coverwindow", "-geometry",
                                  f"{width}x{panel['h'] - 40}+{panel['x']}+0", "a window opened later"],
                                 env={"DISPLAY": display, "PATH": "/usr/bin:/bin"}, stdout=xlog, stderr=xlog)
        cover_id = None
        deadline = time.monotonic() + 30
        while not cover_id:
            check(time.monotonic() < deadline and cover.poll() is None, "the covering window never showed")
            found = xdo(display, "search", "--onlyvisible", "--name", "^coverwindow$").split()
            cover_id = found[0] if found else None
            time.sleep(0.1)
        for _ in range(5):
            island = app.state()["island"]
            click_at(app, int(island["x"] + island["w"] / 2), int(island["y"] + island["h"] / 2))
            try:
                app.wait_for(lambda st: st.get("view") == "home", "the home view", 15)
                break
            except E2eError:
                continue
        state = app.wait_for(lambda st: st.get("view") == "home", "the home view", 15)
        panel = state["panel"]
        panel_id = next((wid for wid, geo in velmor_windows(display).items()
                         if geo[:2] == (panel["x"], panel["y"]) and geo[2] == panel["w"]), None)
        check(panel_id is not None, f"no island window at {panel!r}: {velmor_windows(display)!r}")
        save_box(xserver, (panel["x"], panel["y"], panel["w"], panel["h"]), shots / "no-wm-island-over-window.png")
        order = [int(w, 16) for w in stacking(display)]
        island_id, cover_frame = int(panel_id), int(cover_id)
        check(island_id in order and cover_frame in order, f"the windows are not the root's children: {order!r}")
        check(order.index(island_id) > order.index(cover_frame),
              "the island stays under the window mapped after it")
        # Inside the open island where the later window lies under it, the pointer is over the island,
        # so a click there lands on it.
        shown = state["island"]
        x, y = int(shown["x"]) + 12, int(shown["y"] + shown["h"] / 2)
        check(panel["x"] <= x < panel["x"] + width and y < panel["h"] - 40,
              f"the open island {shown!r} does not reach over the later window")
        nudge(app, x, y)
        under = windows_under_pointer(app)
        check(panel_id in under, f"the windows under the pointer where the later one lay are {under}, not the island's")
        print("  the open island is above the later window and takes the pointer there", flush=True)
    finally:
        if cover and cover.poll() is None:
            cover.terminate()
            cover.wait(10)
        if app:
            app.stop()
        xserver.stop()
        xlog.close()


def run(args):
    for tool in ("openbox", "xcompmgr", "xprop", "xwininfo", "xmessage", "xdotool"):
        check(shutil.which(tool), f"{tool} is needed (tools/install-deps.sh installs it)")
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-scaled-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    shots.mkdir(parents=True, exist_ok=True)
    scales = [("scale 1", 1.0, {}, None), ("QT_SCALE_FACTOR=1.5", 1.5, {"QT_SCALE_FACTOR": "1.5"}, None),
              ("QT_SCALE_FACTOR=2", 2.0, {"QT_SCALE_FACTOR": "2"}, None), ("Xft.dpi 192", 2.0, {}, 192)]
    for label, scale, env_extra, dpi in scales:
        for compositor in (False, True):
            scaled_start(args, work, shots, label, scale, env_extra, dpi, compositor)
    wayland_start(args, work)
    no_display_start(args, work)
    island_raised(args, work, shots)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


def main():
    return run_e2e("scaled_start_e2e", __doc__.splitlines()[0], run, [("--app", "the built Velmor")],
                   [("--shots", "where the pictures are kept")])


if __name__ == "__main__":
    sys.exit(main())
