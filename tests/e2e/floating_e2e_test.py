#!/usr/bin/env python3
"""End-to-end test of the floating character with the real Velmor under Xvfb.

The built Velmor runs on a private X server with a private home; xdotool finds the character's
128 x 128 window and works it as a user would. Shown:

1. The panel stands 16 points in from the bottom-left corner of the screen and logs "shown".
2. Only the body circle takes the pointer: 60 points from the centre the window below is hit.
3. A drag moves it; the spot and the display are stored, and a restart puts it back there.
4. A reminder that comes due speaks in the bubble right of the drop; dragged to the right edge,
   the drop keeps the bubble beside it, now on its left.
5. The settings page's switch turns it off: it stays hidden with the island folded, and with no
   notification server the warning that reminders reach no one shows; on again, it comes back.
6. The right-click menu, worked with the mouse: "Settings…" opens the settings page; "Hide for an
   hour" hides the drop ("Velmor floating: hidden") and its window goes.

Then the stage, with the real Claude Code and relay on a second private X server run by openbox:

7. A Bash permission request plays the needs moment: the log says "Velmor stage: needsAction as
   alert" and the app's stage report gives the alert form and the urgent mood; a click on the drop
   opens the island on the approval card and Allow runs the command. The beat ends after its 6 s
   and `showing` turns false 2.5 s later; the resting drop then draws nothing more.
8. With a test window made full screen by wmctrl and active, a second request is held back
   ("needsAction held back (quiet)") and the panel hides at the activation; when the window leaves
   full screen and another window is activated, the panel comes back.

Usage: floating_e2e_test.py --app PATH --hook PATH [--work DIR] [--keep]
Exit status 0 when every step passed.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import (ClaudeSession, E2eError, PrivateHome, api_environment, check, hook_settings,  # noqa: E402
                            install_claude_code, run_e2e)
from scripted_api_server import ScriptedApiServer  # noqa: E402
from app_window import VelmorApp, XServer  # noqa: E402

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
            geo = geometry(env, wid)
            if geo and geo[2:] == (SIDE, SIDE):
                return (wid, *geo)
        time.sleep(0.2)
    return None


def wait_panel(env, test, timeout=15):
    """The panel once `test` holds for it, else the last one seen (None when none shows)."""
    deadline = time.monotonic() + timeout
    found = panel(env)
    while found is not None and not test(found) and time.monotonic() < deadline:
        time.sleep(0.2)
        found = panel(env)
    return found


def geometry(env, wid):
    """(x, y, width, height) of a window, or None when it went between the search and this ask."""
    out = xdo(env, "getwindowgeometry", "--shell", wid, check_rc=False)
    try:
        geo = dict(line.split("=", 1) for line in out.split())
        return int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"])
    except (KeyError, ValueError):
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
    time.sleep(0.3)  # real time: the pointer's window is known once the server has moved it
    info = dict(line.split("=", 1) for line in xdo(env, "getmouselocation", "--shell").split())
    return info.get("WINDOW")


def stage(app):
    """The stage's published values from the app's test report, or None."""
    try:
        return json.loads((app.report / "stage.json").read_text())
    except (OSError, ValueError):
        return None


def wait_stage(app, test, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        st = stage(app)
        if st and test(st):
            return st
        time.sleep(0.05)
    raise E2eError(f"the stage never showed {what}: {stage(app)!r}")


def x_window(env, name, timeout=15):
    """The id of the window named `name`, once it is mapped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = xdo(env, "search", "--onlyvisible", "--name", f"^{name}$", check_rc=False).split()
        if found:
            return found[0]
        time.sleep(0.2)
    raise E2eError(f"no window {name}")


def bubble(env, timeout=10):
    """(x, y, width, height) of the visible speech bubble: a Velmor window below the island that is
    not the drop's, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for wid in xdo(env, "search", "--onlyvisible", "--name", "^Velmor$", check_rc=False).split():
            geo = dict(line.split("=", 1) for line in xdo(env, "getwindowgeometry", "--shell", wid).split())
            x, y, w, h = int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"])
            if (w, h) != (SIDE, SIDE) and y > 120 and w <= 340:
                return x, y, w, h
        time.sleep(0.2)
    return None


def store_reminder(conf_path, due):
    """Adds a snoozed reminder due at `due` (seconds since 1970) to the stored settings."""
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(due))
    ident = "stretch@" + stamp
    record = {ident: {"id": ident, "kind": "reminder", "name": "stretch", "text": "Stand up and stretch",
                      "at": float(due), "title": "Stretch"}}
    data = json.dumps(record, separators=(",", ":"))
    quoted = '"' + ("@ByteArray(" + data + ")").replace("\\", "\\\\").replace('"', '\\"') + '"'
    text = conf_path.read_text(errors="replace")
    conf_path.write_text(text.replace("[General]\n", "[General]\nvelmorReminderLaters=" + quoted + "\n", 1))
    return ident


def raw_box(xserver, x, y, w, h):
    """The raw frame-buffer bytes of a box of the screen: enough to tell whether it changed, and far
    cheaper than reading the whole screen as pixels."""
    data = (xserver.fbdir / "Xvfb_screen0").read_bytes()
    fields = struct.unpack(">25I", data[:100])
    start = fields[0] + fields[19] * 12
    per_line, per_pixel = fields[12], fields[11] // 8
    return b"".join(data[start + row * per_line + x * per_pixel:start + row * per_line + (x + w) * per_pixel]
                    for row in range(y, y + h))


WARNING = ("Reminders reach no one now: Velmor is off the screen and desktop notifications are off for "
           "Velmor.")


def set_floating_switch(app, env, on):
    """Opens the settings page and sets the floating character's switch, scrolling it into the
    island's view first."""
    app.open_link("velmor://settings")
    app.wait_button(name="floatingOn")
    deadline = time.monotonic() + 60
    while True:
        state = app.state() or {}
        b = app.button(state, name="floatingOn")
        area = state.get("panel") or {}
        top, bottom = area.get("y", 0), area.get("y", 0) + area.get("h", SCREEN_H)
        if b and top <= b["y"] and b["y"] + b["h"] <= min(bottom, SCREEN_H) - 8:
            break
        check(time.monotonic() < deadline, f"the switch never came into view: {b!r} in {area!r}")
        xdo(env, "mousemove", str(area.get("x", 0) + area.get("w", 400) // 2), str(top + 200))
        xdo(env, "click", "5" if b is None or b["y"] > top else "4")
        time.sleep(0.3)
    # A move first, so that the click's own move is a motion; it stays on the island, which folds
    # away when the pointer leaves it for long (a loaded machine is slow to come back).
    area = (app.state() or {}).get("panel") or area
    xdo(env, "mousemove", str(area.get("x", 0) + area.get("w", 400) // 2), str(area.get("y", 0) + 24))
    app.click(app.wait_button(name="floatingOn"))
    want = "velmorFloatingOn=" + ("true" if on else "false")
    conf = app.home / ".config/velmor/Velmor.conf"
    deadline = time.monotonic() + 10
    while want not in conf.read_text(errors="replace"):
        check(time.monotonic() < deadline, f"the switch did not turn {'on' if on else 'off'}")
        time.sleep(0.2)


def close_island(app, env):
    """Escape on the open island folds it away."""
    deadline = time.monotonic() + 15
    while (app.state() or {}).get("mode") == "expanded":
        check(time.monotonic() < deadline, f"the island stayed open: {app.state()!r}")
        xdo(env, "key", "Escape")
        time.sleep(0.5)


MENU_ITEMS = ("Hide for an hour", "Settings…")


def visible_windows(env):
    return set(xdo(env, "search", "--onlyvisible", "--name", "", check_rc=False).split())


def choose_from_menu(env, found, item, timeout=15):
    """Right-clicks the drop and clicks `item` of its menu with the mouse, as a person would: the
    menu is the window that the right click maps, its two items in its upper and lower half."""
    _, x, y, w, h = found
    before = visible_windows(env)
    xdo(env, "mousemove", str(x + w // 2), str(y + h // 2))
    xdo(env, "click", "3")
    deadline = time.monotonic() + timeout
    menu = None
    while menu is None:
        for wid in visible_windows(env) - before:
            geo = geometry(env, wid)
            if geo and 20 <= geo[3] < 120 and 60 <= geo[2] < 400:
                menu = (wid, *geo)
        check(menu is not None or time.monotonic() < deadline, "the right click showed no menu")
        time.sleep(0.1)
    menu_id, mx, my, mw, mh = menu
    # Another program comes to the front meanwhile, as on any desktop: the drop looks again at what
    # is active, and must stay under its own open menu, whose words it would cover.
    subprocess.run(["xprop", "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", "0x0"],
                   env=env, check=True, timeout=20)
    time.sleep(0.5)  # real time: a wrong raise would have happened by now; nothing reports its absence
    order = stacking(env)
    check(order.index(int(menu_id)) < order.index(int(found[0])), "the drop rose over its own open menu")
    row = MENU_ITEMS.index(item)
    # On the item's words, which begin near its left end (the part over the drop's body).
    target = (mx + 30, my + mh * (2 * row + 1) // (2 * len(MENU_ITEMS)))
    # Along the way, as a hand goes: the menu follows the pointer over its rows.
    for step in range(1, 6):
        xdo(env, "mousemove", str(x + w // 2 + (target[0] - x - w // 2) * step // 5),
            str(y + h // 2 + (target[1] - y - h // 2) * step // 5))
        time.sleep(0.05)
    time.sleep(0.3)  # real time: the menu follows the pointer on its own timers
    xdo(env, "click", "1")


def stacking(env):
    """The root's mapped children, topmost first (no window manager on this display)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True,
                         timeout=20).stdout
    return [int(line.split()[0], 16) for line in out.splitlines() if line.strip().startswith("0x")]


def panel_gone(env, timeout=15):
    """True once no 128-point Velmor window shows: the panel is unmapped after its log line."""
    deadline = time.monotonic() + timeout
    while panel(env, timeout=0.5) is not None:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def log_count(app, line):
    log = app.home / ".local/state/velmor/logs/qd.log"
    return log.read_text(errors="replace").count(line) if log.exists() else 0


def stage_steps(args, work):
    """Steps 7 and 8: the stage with the real Claude Code, on a display run by openbox."""
    for tool in ("openbox", "wmctrl", "xmessage", "xprop"):
        if not shutil.which(tool):
            raise E2eError(f"{tool} is needed")
    binary = install_claude_code(args.install)
    project = work / "project"
    project.mkdir()
    runtime = Path(tempfile.mkdtemp(prefix="vfs-"))
    runtime.chmod(0o700)
    api = ScriptedApiServer(str(work / "api-requests.jsonl"))
    port = api.start()
    home = PrivateHome(work / "claude-home", str(project))
    home.write_settings(hook_settings(args.hook), asks=True)
    xlog = open(work / "xvfb-stage.log", "w")
    xserver = XServer(xlog, work / "framebuffer-stage")
    wm_env = {**os.environ, "DISPLAY": xserver.display, "HOME": str(work)}
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=wm_env, stdout=xlog, stderr=xlog)
    # The window manager answers before the app maps its panels, so it manages them from the start.
    deadline = time.monotonic() + 30
    while subprocess.run(["wmctrl", "-m"], env=wm_env, capture_output=True).returncode != 0:
        if time.monotonic() > deadline:
            raise E2eError("openbox did not start")
        time.sleep(0.2)
    others = []
    app = None
    try:
        app = VelmorApp(args.app, xserver.display, work / "stage-home", str(runtime), work / "stage-report",
                        work / "stage-app.log")
        env = app.env
        check(panel(env, timeout=90) is not None, "no floating drop under openbox")
        wait_stage(app, lambda st: st["form"] == "rest" and not st["showing"], "a resting stage")
        claude_env = {**api_environment(port), "XDG_RUNTIME_DIR": str(runtime)}
        with ClaudeSession(binary, home, str(project), env=claude_env) as claude:
            try:
                claude.wait_ready()
                print("step 7: a permission request plays the alert", flush=True)
                claude.send_prompt("Please run `echo velmor-stage > stage.txt` now")
                wait_stage(app, lambda st: st["form"] == "alert" and st["mood"] == "urgent" and st["showing"],
                           "the alert with the urgent mood")
                began = time.monotonic()
                wait_log(app, "Velmor stage: needsAction as alert")
                wid, x, y, w, h = panel(env)
                xdo(env, "mousemove", str(x + w // 2), str(y + h // 2))
                xdo(env, "click", "1")
                allow = app.wait_button(name="allowButton")
                app.click(allow)
                claude.wait_for(r"Finished: ", timeout=60)
                check((project / "stage.txt").read_text().strip() == "velmor-stage", "stage.txt not written")
                wait_stage(app, lambda st: st["form"] == "rest", "the end of the beat", timeout=30)
                ended = time.monotonic()
                check(ended - began >= 5.5, f"the beat ended after {ended - began:.1f} s, not 6")
                wait_stage(app, lambda st: not st["showing"], "showing off", timeout=15)
                hidden = time.monotonic()
                check(hidden - ended >= 2.0, f"showing went off {hidden - ended:.1f} s after the beat, not 2.5")
                # Once the drop rests it draws nothing more: two pictures of it a second apart agree.
                wid, x, y, w, h = panel(env)
                deadline = time.monotonic() + 30
                while True:
                    first = raw_box(xserver, x, y, w, h)
                    time.sleep(1)
                    second = raw_box(xserver, x, y, w, h)
                    if first == second:
                        break
                    check(time.monotonic() < deadline, "the resting drop keeps drawing")
                claude.wait_ready()

                print("step 8: a full-screen window holds the moment back and hides the drop", flush=True)
                # Two plain windows of another program; xmessage names no process, so each gets its
                # _NET_WM_PID by hand (a window without one never counts as full screen).
                for name in ("velmorother", "velmorfull"):
                    proc = subprocess.Popen(["xmessage", "-name", name, "-title", name, name], env=wm_env,
                                            stdout=xlog, stderr=xlog)
                    others.append(proc)
                    wid = x_window(wm_env, name)
                    subprocess.run(["xprop", "-id", wid, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                                    str(proc.pid)], env=wm_env, check=True)
                subprocess.run(["wmctrl", "-r", "velmorfull", "-b", "add,fullscreen"], env=wm_env, check=True)
                subprocess.run(["wmctrl", "-a", "velmorother"], env=wm_env, check=True)
                time.sleep(0.5)  # real time: the window manager settles the other window first
                subprocess.run(["wmctrl", "-a", "velmorfull"], env=wm_env, check=True)
                deadline = time.monotonic() + 15
                while panel(env, timeout=1) is not None and time.monotonic() < deadline:
                    time.sleep(0.2)
                check(panel(env, timeout=1) is None, "the drop still shows beside a full-screen window")
                held = log_count(app, "Velmor stage: needsAction held back (quiet)")
                claude.send_prompt("Please run `echo velmor-held > held.txt` now")
                deadline = time.monotonic() + 60
                while log_count(app, "Velmor stage: needsAction held back (quiet)") == held:
                    check(time.monotonic() < deadline, "the second request was not held back")
                    time.sleep(0.2)
                check(stage(app)["form"] == "rest", f"a moment played in full screen: {stage(app)!r}")
                subprocess.run(["wmctrl", "-r", "velmorfull", "-b", "remove,fullscreen"], env=wm_env, check=True)
                subprocess.run(["wmctrl", "-a", "velmorother"], env=wm_env, check=True)
                check(panel(env, timeout=15) is not None, "the drop did not come back after full screen")
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                print(f"---- stage ----\n{stage(app)!r}", flush=True)
                raise
    finally:
        for p in others:
            p.terminate()
        if app:
            app.stop()
        wm.terminate()
        xserver.stop()
        xlog.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)


def run(args):
    for tool in ("xprop", "xwininfo"):
        if not shutil.which(tool):
            raise E2eError(f"{tool} is needed")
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
        # A loaded machine may still be working through the drag's motions.
        dragged = wait_panel(env, lambda p: p[1:3] == (x + 500, y - 300))
        _, x2, y2, _, _ = dragged
        check((x2, y2) == (x + 500, y - 300), f"dragged panel at {x2},{y2}, not {x + 500},{y - 300}")
        conf_path = home / ".config/velmor/Velmor.conf"
        deadline = time.monotonic() + 15
        while not all(k in conf_path.read_text(errors="replace") for k in ("velmorFloatingSpots", "velmorFloatingScreen")):
            check(time.monotonic() < deadline, "the spot was not stored")
            time.sleep(0.2)

        app.stop()
        ident = store_reminder(home / ".config/velmor/Velmor.conf", int(time.time()) + 12)
        app = VelmorApp(args.app, xserver.display, home, str(runtime), work / "report", work / "app2.log")
        env = app.env
        again = panel(env)
        check(again is not None and again[1:3] == (x2, y2), f"after a restart the panel is at {again!r}")

        print("step 4: a reminder speaks in the bubble", flush=True)
        wait_log(app, f"Velmor floating: bubble shown for {ident} at", timeout=40)
        said = bubble(env)
        check(said is not None, "no bubble window")
        check(said[0] >= x2 + SIDE // 2, f"the bubble at {said} is not right of the drop at {x2},{y2}")
        # Dragged to the right edge, the bubble moves to the drop's left.
        cx, cy = x2 + SIDE // 2, y2 + SIDE // 2
        xdo(env, "mousemove", str(cx), str(cy))
        xdo(env, "mousedown", "1")
        right = SCREEN_W - SIDE // 2 - 4
        for step in range(1, 11):
            xdo(env, "mousemove", str(cx + (right - cx) * step // 10), str(cy))
            time.sleep(0.03)
        xdo(env, "mouseup", "1")
        moved = wait_panel(env, lambda p: p[1] > SCREEN_W - 2 * SIDE)
        check(moved is not None and moved[1] > SCREEN_W - 2 * SIDE, f"the drop did not reach the edge: {moved!r}")
        deadline = time.monotonic() + 15
        said = bubble(env)
        while not (said and said[0] + said[2] <= moved[1] + SIDE // 2) and time.monotonic() < deadline:
            time.sleep(0.2)
            said = bubble(env)
        check(said is not None and said[0] + said[2] <= moved[1] + SIDE // 2,
              f"the bubble at {said} is not left of the drop at {moved[1]},{moved[2]}")
        again = moved

        print("step 5: the settings switch hides the drop; no notifications, so its warning shows", flush=True)
        conf_path = home / ".config/velmor/Velmor.conf"
        set_floating_switch(app, env, False)
        app.wait_for(lambda st: WARNING in st.get("texts", []), "the warning that reminders reach no one")
        check("velmorFloatingOn=false" in conf_path.read_text(errors="replace"), "the switch was not stored")
        close_island(app, env)
        check(panel(env, timeout=3) is None, "the drop shows with the switch off")
        set_floating_switch(app, env, True)
        app.wait_for(lambda st: WARNING not in st.get("texts", []), "the warning gone with the switch on")
        check("velmorFloatingOn=true" in conf_path.read_text(errors="replace"), "the switch was not stored")
        close_island(app, env)
        again = panel(env, timeout=15)
        check(again is not None, "the drop did not come back with the switch on")

        print("step 6: the right-click menu, worked with the mouse", flush=True)
        choose_from_menu(env, again, "Settings…")
        app.wait_button(name="floatingOn")
        close_island(app, env)
        again = panel(env, timeout=15)
        check(again is not None, "the drop did not come back after the settings page")
        choose_from_menu(env, again, "Hide for an hour")
        wait_log(app, "Velmor floating: hidden")
        check(panel_gone(env), "the panel still shows after Hide for an hour")
    finally:
        if app:
            app.stop()
        xserver.stop()
        xlog.close()
        shutil.rmtree(runtime, ignore_errors=True)
    stage_steps(args, work)
    print("floating e2e: passed", flush=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


def main():
    return run_e2e("floating e2e", "End-to-end test of the floating character.", run,
                   [("--app", "the built Velmor"), ("--hook", "the built velmor-hook")])


if __name__ == "__main__":
    sys.exit(main())
