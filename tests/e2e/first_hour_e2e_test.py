#!/usr/bin/env python3
"""A new user's first hour in the real Velmor under Xvfb, from an empty private home, with the
pinned Claude Code on the scripted Messages API. Clicked and typed with xdotool through the app's
test report; the words of every stop are measured on the rendered screen (the contrast check of
contrast_e2e_test: 4.5:1, 3:1 for large text).

On one of four desktops (`--desktop`), each run by openbox: an XEmbed tray (trayer) with the
xcompmgr compositor, the same tray without a compositor, no tray with the compositor, or Xfce's panel
with its tray, which takes StatusNotifierItems over a session bus of the test's own; dunst is the
desktop's notification server on that bus. One launch:
0. The island shows beside the tray, and the app's icon sits in it.
1. Setup opens by itself; each step's words can be read.
2. "Install the Helper…" installs the helper files; a Claude subscription is checked.
3. "Make My Folder…" opens at home and makes the folder under the name typed in its dialog.
4. "Add Folders…" adds a folder of projects; the about-you answers are kept; setup finishes.
5. The chat, asked to run a command, asks on its card; "Allow once" runs it and its answer lands.
6. The Sessions page installs Velmor's hook ("Show me the change…", the folder, "Install"): the page
   stays inside the panel, "Done" takes the installer's words away, and Velmor's own Claude Code
   runs are not listed as the person's sessions.
7. Every page opens and can be read; Projects lists the project folder added in Setup.
8. Two Claude Code sessions of the person's at once, in the project, through the hook: the Sessions
   page says two are open; /exit in one leaves one.
9. A piece of background work in the project from the chat's More menu asks on its card to write
   its report; "Show report" has the file manager (Thunar, started by the test's session bus) show
   it, and the island steps aside for the file manager's window.
10. A daily reminder the person asked for, "Run now" on its Scheduled row: the reminder shows, in
    the floating character's bubble, or where the open island leaves the character no room (a small
    screen), as the desktop's notice (dunst, the desktop's notification server).
11. The calendar (a real evolution-data-server on the test's bus) allowed in Settings: Today's day
    lists the meeting 9 minutes ahead (near midnight, the one of the day step 11 comes on).
Then, with both gone (no window manager, no compositor), a relaunch:
12. The Chat page shows the day's conversation, the command's answer among it, readable; the
   Sessions page and the island's home view are readable too.

Pictures of every stop stay in the shots folder.

Usage: first_hour_e2e_test.py --app PATH [--desktop NAME] [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed.
"""

import contextlib
import datetime
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from app_window import (PAGE_MARGIN, ContrastWalk, HELLO, PAGES, SETUP_HEADINGS, VelmorApp, XServer, check, app_log,  # noqa: E402
                        check_scrolling, clear_work, click, click_below, click_steady, click_until, dunstctl,
                        end_runs_left, field, history, inside_panel, installed_layout, island_window, name_has_owner,
                        nudge, on_setup_step, open_chat, open_work_card, pick_folder, press, read_config, stop,
                        type_in, type_in_work_field, type_text, wait_compositing, wait_text, wait_until, wait_window,
                        window_named, words, work_box, xdo)
from claude_session import ClaudeSession, E2eError, TOKEN, api_environment, install_claude_code, run_e2e  # noqa: E402
from private_calendar import ALLOWED, PrivateCalendar, SLOW, event, vcalendar  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402

COMMAND_ANSWER = "Finished: first-hour-ran"
HOOK_DONE = "Installed. New Claude Code sessions now show in Velmor"


# Each desktop: an XEmbed tray (trayer), a compositor, a panel whose tray takes StatusNotifierItems.
DESKTOPS = {
    "tray-compositor": {"xembed": True, "compositor": True, "sni": False},
    "tray": {"xembed": True, "compositor": False, "sni": False},
    "no-tray": {"xembed": False, "compositor": True, "sni": False},
    "sni": {"xembed": False, "compositor": False, "sni": True},
}
# Xfce's panel with its tray alone, as its settings daemon (started by the bus) reads it.
XFCE_PANEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=640;y=786"/>
      <property name="length" type="uint" value="20"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def start_desktop(xserver, work, xlog, desktop, bus):
    """openbox, and the desktop's compositor and panel, on the test's display, answering before the app
    maps its windows, so that they manage and composite them from the start. Gives the window and
    compositing managers, then the panel."""
    tools = ("openbox", "wmctrl", "dunst", "dunstctl") + (("xcompmgr",) if desktop["compositor"] else ()) + (
        ("xfce4-panel", "dbus-send") if desktop["sni"] else ())
    for tool in tools:
        if not shutil.which(tool):
            raise E2eError(f"{tool} is needed (tools/install-deps.sh installs it)")
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": xserver.display, "HOME": str(work)}
    procs, panel = [subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=xlog, stderr=xlog)], []
    wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=env, capture_output=True).returncode == 0,
               "openbox answering", 30)
    if desktop["compositor"]:
        procs.insert(0, subprocess.Popen(["xcompmgr"], env=env, stdout=xlog, stderr=xlog))
        wait_compositing(xserver.display, True)
    if desktop["sni"]:
        env = {**env, "DBUS_SESSION_BUS_ADDRESS": bus, "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1"}
        panel.append(subprocess.Popen(["xfce4-panel", "--disable-wm-check"], env=env, stdout=xlog, stderr=xlog))
        wait_until(lambda: "true" in (sni_property(bus, "IsStatusNotifierHostRegistered") or ""),
                   "Xfce's tray registered as the StatusNotifierItem host", 60)
    return procs, panel


def sni_property(bus, name):
    """A property of the StatusNotifierWatcher on `bus`, as dbus-send prints it; None while there is none."""
    done = subprocess.run(["dbus-send", f"--bus={bus}", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                           "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                           "string:org.kde.StatusNotifierWatcher", f"string:{name}"],
                          capture_output=True, text=True, timeout=10)
    return done.stdout if done.returncode == 0 else None


def tray_icons(display):
    """The app's windows reparented into the XEmbed tray: the tray's window and what it holds, from
    the window tree."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True, timeout=10).stdout.splitlines()
    icons, tray_depth = [], None
    for line in tree:
        depth = len(line) - len(line.lstrip())
        if tray_depth is not None and depth <= tray_depth:
            tray_depth = None
        if '"trayer"' in line or '"panel"' in line:
            tray_depth = depth if tray_depth is None else tray_depth
        elif tray_depth is not None and "velmor" in line.lower():
            icons.append(line.strip())
    return icons


def check_tray(app, desktop, xserver, bus):
    """The island shows beside the desktop's tray, and the app's icon sits in the tray."""
    print("step 0: the island beside the tray; the icon in the tray", flush=True)
    wait_until(lambda: (app.state() or {}).get("shown"), "the island shown on a desktop with its tray", 60)
    if desktop["xembed"]:
        wait_until(lambda: tray_icons(xserver.display), "the app's icon embedded in the XEmbed tray", 30)
    if desktop["sni"]:
        wait_until(lambda: "StatusNotifierItem" in (sni_property(bus, "RegisteredStatusNotifierItems") or ""),
                   "the app's item registered with the panel's StatusNotifierWatcher", 30)


def setup_stop(app, walk, step):
    """The setup step on screen, its words checked, scrolled through."""
    state = app.wait_for(lambda st: on_setup_step(st, step), f"setup's {step} step", 60)
    panel_on_screen(state, f"on setup's {step} step", walk.xserver.size)
    check_scrolling(app, walk, f"setup-{step}", island_window)


def walk_setup(app, walk, home):
    print("step 1: setup opens by itself", flush=True)
    setup_stop(app, walk, "welcome")
    time.sleep(2)  # the sheet shows the page a second time as it settles; click after that
    click_until(app, "Start", lambda st: SETUP_HEADINGS["zazo"] in st.get("texts", []), "the Zazo step")
    setup_stop(app, walk, "zazo")
    click_until(app, "Skip Zazo", lambda st: SETUP_HEADINGS["helper"] in st.get("texts", []), "the helper step")

    print("step 2: the helper installed from Setup; a Claude subscription", flush=True)
    setup_stop(app, walk, "helper")
    click_below(app, "Install the Helper…")
    wait_window(app, "Install the helper")
    wait_until(lambda: not (app.state() or {}).get("shown"), "the island stepped aside for the question")
    walk.check("helper-question", lambda w: not island_window(w))
    press(app, "Return")
    setup_stop(app, walk, "claude")
    check([p for p in home.rglob("velmor-runner") if p.is_file()], "the helper files landed in the home")
    click_below(app, "A Claude subscription")
    click_until(app, "Next", lambda st: SETUP_HEADINGS["folder"] in st.get("texts", []), "the folder step", attempts=6)

    print("step 3: Make My Folder… at home, under the typed name", flush=True)
    setup_stop(app, walk, "folder")
    click_below(app, "Make My Folder…")
    wait_window(app, "New Velmor Folder")
    press(app, "ctrl+a")
    type_text(app, "Ana Velmor")
    press(app, "Return")
    wait_text(app, SETUP_HEADINGS["projects"], timeout=90)
    folder = home / "Ana Velmor"
    check((folder / "engine").is_dir() and (folder / "data").is_dir(),
          f"the typed folder was made at home: {sorted(p.name for p in home.iterdir())}")

    print("step 4: a folder of projects added; the answers kept; setup finished", flush=True)
    project = home / "code" / "garden-planner"
    project.mkdir(parents=True)
    (project / "README.md").write_text("# Garden planner\n")
    click_below(app, "Add Folders…")
    wait_window(app, "Folders of Projects")
    press(app, "ctrl+a")
    type_text(app, str(home / "code"))
    press(app, "Return")
    app.wait_for(lambda st: "~/code" in st.get("texts", []) and "1 folder inside" in st.get("texts", []),
                 "the added folder in the projects step's list", 60)
    wait_until(lambda: "~/code" in read_config(folder / "data").get("repos_folders", []),
               "config.json listing the folder", 30)
    setup_stop(app, walk, "projects")
    click_until(app, "Next", lambda st: SETUP_HEADINGS["you"] in st.get("texts", []), "the about-you step")
    click_below(app, "No, it is mine")
    setup_stop(app, walk, "you")
    click_below(app, "Keep My Answers")
    setup_stop(app, walk, "know")
    click_until(app, "Skip for Now", lambda st: SETUP_HEADINGS["today"] in st.get("texts", []), "the Today step")
    setup_stop(app, walk, "today")
    click_until(app, "Finish Without It", lambda st: SETUP_HEADINGS["today"] not in st.get("texts", []),
                "setup closed")
    return folder


def command_on_the_card(app, walk, shots):
    print("step 5: the chat runs a command once it is allowed on its card", flush=True)
    open_chat(app)
    walk.check("chat", island_window)
    # A removal the guard cannot take back asks first; a plain echo would simply run.
    type_in(app, 'use the door tool `need_hands` with `{"reason":"command"}` then run '
                 '`mkdir -p old-drafts && rm -rf old-drafts && echo first-hour-ran`')
    xdo(app, "key", "Return")
    carded = False
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        state = app.state() or {}
        if COMMAND_ANSWER in words(state):
            break
        once = app.button(state, name="once")
        if once and once.get("enabled", True) and state.get("settled"):
            if not carded:
                nudge(app, 640, 780)
                walk.check("chat-card", island_window)
                carded = True
            click(app, app.button(app.state(), name="once") or once)
            time.sleep(1)
            continue
        chat = app.button(state, name="option:Chat")
        if field(state) is None and chat and state.get("settled"):
            click(app, chat)  # the card took the island; back to the page
        time.sleep(0.2)
    check(carded, "the command was never asked about on a card")
    check(COMMAND_ANSWER in words(app.state()), "the allowed command's answer never landed in the chat")
    app.wait_for(lambda st: app.button(st, name="option:Stop this reply") is None, "the turn's end", 120)
    walk.check("chat-answered", island_window)


def hook_from_sessions(app, walk, home):
    print("step 6: Velmor's hook installed from the Sessions page", flush=True)
    app.open_link("velmor://sessions")
    app.wait_for(lambda st: "Sessions" in st.get("texts", []), "the Sessions page")
    click_until(app, "Hook…", lambda st: app.button(st, name="showChangeButton") is not None, "the installer")
    walk.check("sessions-installer", island_window)
    claude_dir = home / ".claude"
    app.click_shown(app.wait_button(name="showChangeButton"))
    app.wait_button(name="applyButton", timeout=60)
    # Claude Code as it comes starts in auto mode: the preview says so and offers to ask, on.
    state = app.state()
    check(any(t.startswith("Claude Code starts in auto mode here.") for t in state.get("texts", [])),
          f"the preview says nothing of auto mode: {state.get('texts')!r}")
    check(app.button(state, name="askFirstCheckBox") is not None, "the preview offers no \"Ask me first\"")
    walk.check("sessions-preview", island_window)
    # The auto-mode paragraph and its switch take the room that kept "Install" in view.
    click_below(app, name="applyButton", left=PAGE_MARGIN)
    state = app.wait_for(lambda st: any(t.startswith(HOOK_DONE) for t in st.get("texts", [])), "the hook installed",
                         60)
    written = json.loads((claude_dir / "settings.json").read_text())
    check("velmor-hook" in json.dumps(written), "the hook reached Claude Code's settings")
    check(written.get("permissions", {}).get("defaultMode") == "default",
          f"the install left Claude Code in auto mode: {written.get('permissions')!r}")
    panel_fits(state, "after the install")
    walk.check("sessions-installed", island_window)
    click_until(app, "Done", lambda st: not any(t.startswith(HOOK_DONE) for t in st.get("texts", [])),
                "the installer's words gone")
    state = app.wait_for(lambda st: app.button(st, text="Hook…") is not None, "the page without the installer")
    panel_fits(state, "after Done")
    # A chat turn with the hook installed: the chat's Claude Code is Velmor's, not one of the person's.
    open_chat(app)
    type_in(app, "hello")
    xdo(app, "key", "Return")
    app.wait_for(lambda st: HELLO in words(st) and app.button(st, name="option:Stop this reply") is None,
                 "the chat's answer with the hook installed", 180)
    app.open_link("velmor://sessions")
    state = app.wait_for(lambda st: "Sessions" in st.get("texts", []) and app.button(st, text="Hook…"),
                         "the Sessions page again")
    time.sleep(2)  # a session the hook told of would be on the board by now
    state = app.wait_for(lambda st: "Sessions" in st.get("texts", []), "the Sessions page again")
    said = " ".join(state.get("texts", []))
    check("No Claude Code session has reached Velmor yet." in state.get("texts", []),
          f"Velmor's own runs listed as the person's sessions: {said!r}")
    walk.check("sessions-after", island_window)


def every_page(app, walk):
    print("step 7: every page opens and can be read; Projects lists the added project", flush=True)
    for page in PAGES:
        app.open_link(f"velmor://{page}")
        state = app.wait_for(lambda st: st.get("view") == "page", f"the {page} page")
        panel_on_screen(state, f"on the {page} page", walk.xserver.size)
        check_scrolling(app, walk, f"page-{page}", island_window)
    app.open_link("velmor://projects")
    app.wait_for(lambda st: any("garden-planner" in t for t in st.get("texts", [])),
                 "garden-planner on the Projects page", 30)


def open_count(state):
    return next((t for t in state.get("texts", []) if t.endswith("open on this computer")), None)


def two_sessions(app, walk, home, project, claude, env):
    print("step 8: two Claude Code sessions at once, told of by the hook", flush=True)
    # The person's own Claude Code, trusting the project as it would after its first question.
    config_path = home / ".claude.json"
    config = json.loads(config_path.read_text()) if config_path.exists() else {}
    config["hasCompletedOnboarding"] = True
    config.setdefault("projects", {})[str(project)] = {"hasTrustDialogAccepted": True,
                                                       "hasCompletedProjectOnboarding": True, "allowedTools": []}
    config_path.write_text(json.dumps(config, indent=2))
    person = types.SimpleNamespace(root=home)
    session_env = {k: v for k, v in env.items() if k != "PATH"}
    with ClaudeSession(claude, person, project, env=session_env) as first, \
            ClaudeSession(claude, person, project, env=session_env) as second:
        try:
            for session in (first, second):
                session.wait_ready()
                session.send_prompt("hello")
            for session in (first, second):
                session.wait_for(HELLO, timeout=120)
            app.open_link("velmor://sessions")
            state = app.wait_for(lambda st: open_count(st) == "2 open on this computer", "two sessions open", 60)
            walk.check("sessions-two-open", island_window)
            check(len([b for b in state.get("buttons", []) if b["name"].startswith("session:")]) >= 2,
                  f"two session rows: {state.get('buttons')!r}")
            first.wait_ready()
            first.send_prompt("/exit")
            app.open_link("velmor://sessions")
            app.wait_for(lambda st: open_count(st) == "1 open on this computer", "one session left open", 90)
            walk.check("sessions-one-left", island_window)
        except Exception:
            print("---- first session ----\n" + first.screen(200), flush=True)
            print("---- second session ----\n" + second.screen(200), flush=True)
            raise


def background_work(app, walk, xserver, home, project):
    print("step 9: a piece of background work; Show report shows its report", flush=True)
    open_work_card(app)
    pick_folder(app, project)
    app.wait_for(lambda st: "garden-planner" in st.get("texts", []) and work_box(st), "the project taken", 60)
    type_in_work_field(app, "list what the project holds")
    walk.check("work-card", island_window)
    app.click_shown(app.wait_button(name="workStart"))
    app.wait_for(lambda st: app.button(st, name="once") is not None, "the piece's card for its report", 300)
    walk.check("work-asks", island_window)
    click_steady(app, lambda st: app.button(st, name="once"), "the piece's Allow once")
    state = app.wait_for(lambda st: app.button(st, name="option:Show report") is not None, "the piece's report", 300)
    reports = list((home / "Velmor Scratch" / "Background work").glob("*/report.md"))
    check(len(reports) == 1, f"one report written by the piece: {reports}")
    walk.check("work-report-ready", island_window)
    app.click_shown(app.button(state, name="option:Show report"))
    title = f"{reports[0].parent.name} - Thunar"
    wait_until(lambda: window_named(app, title), f"the file manager's window {title!r}", 90)
    time.sleep(2)  # for the picture only: the new window paints after it maps
    picture = xserver.screen()
    picture.save_png(walk.shots / "work-report-shown.png", (0, 0, picture.width, picture.height))
    wait_until(lambda: not (app.state() or {}).get("shown") or (app.state() or {}).get("mode") != "expanded",
               "the island stepped aside or folded for the file manager", 15)
    for window in window_named(app, title):
        subprocess.run(["xdotool", "windowclose", window], env=app.env, check=False, timeout=10)


REMINDER = "Stand up and stretch"


def reminder_run_now(app, walk, folder, notices, screen):
    print("step 10: Run now on a reminder shows it", flush=True)
    # A daily reminder hours away, written as the chat writes what the person asked for: into the
    # folder's job list under the runner's lock.
    at = datetime.datetime.now() + datetime.timedelta(hours=6)
    lock = folder / "data" / ".runner" / "run.lock"
    lock.parent.mkdir(parents=True, exist_ok=True)
    fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        jobs_path = folder / "data" / "jobs.json"
        jobs = json.loads(jobs_path.read_text()) if jobs_path.exists() else {"jobs": []}
        jobs.setdefault("jobs", []).append({"name": "stretch", "description": "A daily reminder.", "when": "daily",
                                            "runs": "remind", "on": True, "source": "user", "text": REMINDER,
                                            "calendar": [{"Hour": at.hour, "Minute": at.minute}]})
        jobs_path.write_text(json.dumps(jobs, indent=2) + "\n")
    finally:
        os.close(fd)
    app.open_link("velmor://scheduled")
    state = app.wait_for(lambda st: REMINDER in st.get("texts", []) and app.button(st, name="rowHeader"),
                         "the reminder's row", 60)
    app.click_shown(app.button(state, name="rowHeader"))
    app.wait_button(name="runNow")
    walk.check("scheduled-reminder", island_window)
    log = app_log(app.home)
    # Notices of earlier steps are put away, so that one on screen after the run is the reminder's.
    check(dunstctl(notices, "close-all")[0] == 0, "dunstctl close-all failed")
    earlier = {n.get("id") for n in history(notices)}
    # The run by hand is known from its log line; a click lost while the page laid out again under
    # a loaded machine is made again, as a person would.
    for attempt in range(3):
        click_steady(app, lambda st: app.button(st, name="runNow"), "the reminder's Run now")
        try:
            wait_until(lambda: "Velmor scheduled: stretch started" in log(), "the reminder's run by hand", 15)
            break
        except E2eError:
            if attempt == 2:
                raise
    app.click(app.wait_button(name="closeButton"))
    app.move_away()

    def bubble():
        return any(REMINDER in b.get("text", "") for w in app.windows() for b in w.get("boxes", []))

    def notice():
        return int(dunstctl(notices, "count", "displayed")[1] or 0) >= 1
    # Where the open island leaves the character no room (a small screen), it waits hidden and the
    # desktop's notification server shows the reminder instead; elsewhere its bubble does.
    shown = wait_until(lambda: ("bubble" if bubble() else None) or ("notice" if notice() else None),
                       "the reminder shown after Run now", 30)
    if shown == "bubble":
        return
    check("Velmor floating: no room beside the open island, waits hidden" in log(),
          "the desktop's notice showed the reminder while the character had room beside the island")
    print("  no room beside the open island for the character: the desktop's notice shows the reminder", flush=True)
    walk.xserver.screen().save_png(walk.shots / f"{walk.stops:02d}-reminder-notice.png", (0, 0, *screen))
    # Dismissed, as a person would, which moves it into the server's history, where its words are read.
    check(dunstctl(notices, "close-all")[0] == 0, "dunstctl close-all failed")
    held = wait_until(lambda: [n for n in history(notices) if n.get("id") not in earlier],
                      "the reminder's notice in the server's history", 20)
    check(any(REMINDER in f"{n.get('summary', '')} {n.get('body', '')}" for n in held),
          f"the desktop's notice is not the reminder: {held!r}")

MEETING = "Garden planning call"
# Step 11 comes this long after the walk starts, at the most.
STEP_11_WITHIN = datetime.timedelta(minutes=30)


def meeting_starts(now):
    """When the calendar's meeting starts: 9 minutes ahead. Today lists only the day's meetings, so
    a walk begun within STEP_11_WITHIN of midnight, whose step 11 may come on either day, holds one a
    minute before midnight and one a minute after, of the same title."""
    midnight = (now + datetime.timedelta(days=1)).replace(hour=0, minute=0, second=0, microsecond=0)
    if now + STEP_11_WITHIN < midnight:
        return [now + datetime.timedelta(minutes=9)]
    return [midnight - datetime.timedelta(minutes=1), midnight + datetime.timedelta(minutes=1)]


def check_meeting_starts():
    """Whenever the walk starts and step 11 comes, Today then has a meeting of its own day no more
    than the hour ahead it lists. Walks begun minutes before midnight put the one meeting on the
    next day, and step 11 found none."""
    utc = datetime.timezone.utc
    for start in ("12:00:00", "23:29:59", "23:30:00", "23:45:00", "23:51:00", "23:59:59", "00:00:00"):
        now = datetime.datetime.fromisoformat(f"2026-12-27T{start}").replace(tzinfo=utc)
        starts = meeting_starts(now)
        for minutes in range(2, int(STEP_11_WITHIN.total_seconds()) // 60 + 1):
            step = now + datetime.timedelta(minutes=minutes)
            check(any(m.date() == step.date() and m - step <= datetime.timedelta(hours=1) for m in starts),
                  f"a walk begun at {start} has no meeting on Today at step 11, {minutes} minutes on: {starts}")


def calendar_on_today(app, walk):
    print("step 11: the calendar allowed in Settings; Today lists the meeting ahead", flush=True)
    app.open_link("velmor://settings")
    # The switch sits far down the long page, past the wheel steps click_below takes: wheeled to it,
    # up or down, until it shows.
    for _ in range(40):
        switch = app.wait_button(name="readCalendar")
        panel = app.state()["panel"]
        if panel["y"] + 40 <= switch["y"] and switch["y"] + switch["h"] <= panel["y"] + panel["h"]:
            break
        nudge(app, panel["x"] + panel["w"] // 2, panel["y"] + panel["h"] // 2)
        xdo(app, "click", "--repeat", "5", "5" if switch["y"] > panel["y"] else "4")
        time.sleep(0.5)
    # Clicked once the page stands still: a wheel step still on its way moves the switch from under it.
    click_steady(app, lambda st: app.button(st, name="readCalendar"), "the calendar's switch")
    app.wait_for(lambda st: ALLOWED in st.get("texts", []), "the calendar allowed", SLOW)
    walk.check("settings-calendar", island_window)
    app.open_link("velmor://today")
    app.wait_for(lambda st: st.get("view") == "page" and "need you" in st.get("texts", []), "the Today page")
    walk.check("today-calendar", island_window)
    app.wait_for(lambda st: any(MEETING in t for t in st.get("texts", [])), f"{MEETING!r} on Today", 60)


def panel_fits(state, when, screen=None):
    """Every button of the page stands inside the panel, none past its edge, and the panel stands
    on the screen (width, height in pixels) when one is given."""
    for b in state.get("buttons", []):
        if b["w"] and b["h"]:
            check(inside_panel(state, b, 0), f"{b['name'] or b['text']!r} stands past the panel's edge {when}: {b}")
    if screen:
        panel_on_screen(state, when, screen)


def panel_on_screen(state, when, screen):
    """The panel, and so every button one can scroll to inside it, stands on the screen (width,
    height in pixels)."""
    panel = (state or {}).get("panel") or {}
    check(panel and panel["x"] >= 0 and panel["y"] >= 0 and panel["x"] + panel["w"] <= screen[0]
          and panel["y"] + panel["h"] <= screen[1], f"the panel stands past the screen's edge {when}: {panel}")


def screen_size(text):
    """"WIDTHxHEIGHT" in pixels."""
    try:
        width, height = (int(part) for part in (text or "1280x800").lower().split("x"))
    except ValueError:
        raise E2eError(f"--screen wants WIDTHxHEIGHT, not {text!r}") from None
    return width, height


def run(args):
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-first-hour-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    if shots.exists():
        shutil.rmtree(shots)
    runtime = Path(tempfile.mkdtemp(prefix="vfh-"))
    os.chmod(runtime, 0o700)
    binary = installed_layout(args.app, work)
    # The helper's sockets live under the home: a home deep in a build tree makes their paths
    # longer than a socket path may be.
    home = Path(runtime) / "h"
    # Claude Code where the runner looks for it, signed in as far as a credentials file says; the
    # helper's runs reach the scripted API with a sign-in token, as a user's would.
    (home / ".local" / "bin").mkdir(parents=True)
    claude = install_claude_code(Path(args.install))
    os.symlink(claude, home / ".local" / "bin" / "claude")
    (home / ".claude").mkdir(mode=0o700)
    (home / ".claude" / ".credentials.json").write_text('{"claudeAiOauth": {"accessToken": "test-only"}}')
    api = ScriptedApiServer(work / "api.jsonl")
    api.start()
    env = {"PATH": f"{home / '.local' / 'bin'}:/usr/bin:/bin", **api_environment(api.port),
           "CLAUDE_CODE_OAUTH_TOKEN": TOKEN}
    env.pop("ANTHROPIC_API_KEY")
    size = screen_size(args.screen)
    if args.scale and float(args.scale) != 1:
        env["QT_SCALE_FACTOR"] = args.scale
    name = args.desktop or "tray-compositor"
    if name not in DESKTOPS:
        raise E2eError(f"no desktop {name!r}: one of {', '.join(DESKTOPS)}")
    chosen = DESKTOPS[name]
    print(f"desktop: {name}, screen {size[0]}x{size[1]}, scale {args.scale or 1}", flush=True)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer", tray=chosen["xembed"], size=size)
    bus = contextlib.ExitStack()
    desktop, panel = [], []
    app = dunst = None
    try:
        if chosen["sni"]:
            settings = home / ".config" / "xfce4" / "xfconf" / "xfce-perchannel-xml"
            settings.mkdir(parents=True)
            (settings / "xfce4-panel.xml").write_text(XFCE_PANEL)
        # A session bus as every desktop has, on which the desktop's calendar and the file manager start
        # on demand. The calendar holds a meeting 9 minutes ahead, of the day step 11 comes on.
        calendar = PrivateCalendar(home, runtime, zone="UTC", display=xserver.display)
        check_meeting_starts()
        starts = meeting_starts(datetime.datetime.now(datetime.timezone.utc))
        calendar.write_system_calendar(vcalendar(*(event(f"first-hour-call-{i}", MEETING, at,
                                                         at + datetime.timedelta(minutes=30))
                                                   for i, at in enumerate(starts))))
        env.update(bus.enter_context(calendar.bus()).environment())
        desktop, panel = start_desktop(xserver, work, xlog, chosen, env.get("DBUS_SESSION_BUS_ADDRESS"))
        # The desktop's notification server, owning its name on the bus before the app starts.
        notices = {"PATH": "/usr/bin:/bin", "HOME": str(work), "DISPLAY": xserver.display, "LANG": "C.UTF-8",
                   "XDG_RUNTIME_DIR": str(runtime), "DBUS_SESSION_BUS_ADDRESS": env["DBUS_SESSION_BUS_ADDRESS"]}
        dunst_log = open(work / "dunst.log", "w")
        dunst = subprocess.Popen(["dunst"], env=notices, stdout=dunst_log, stderr=subprocess.STDOUT)
        wait_until(lambda: dunst.poll() is None and name_has_owner(notices, "org.freedesktop.Notifications"),
                   "dunst owning the notification server's name", 30)
        app = VelmorApp(binary, xserver.display, home, str(runtime), work / "report", work / "app.log",
                        extra_env=env, setup_done=False)
        walk = ContrastWalk(app, xserver, shots)
        check_tray(app, chosen, xserver, env.get("DBUS_SESSION_BUS_ADDRESS"))
        folder = walk_setup(app, walk, home)
        command_on_the_card(app, walk, shots)
        hook_from_sessions(app, walk, home)
        every_page(app, walk)
        two_sessions(app, walk, home, home / "code" / "garden-planner", claude, env)
        background_work(app, walk, xserver, home, home / "code" / "garden-planner")
        reminder_run_now(app, walk, folder, notices, size)
        calendar_on_today(app, walk)
        app.stop()
        app = None

        print("step 12: relaunched with no window manager nor compositor: the day's conversation is there", flush=True)
        for proc in desktop:
            stop(proc)
        wait_compositing(xserver.display, False)
        app = VelmorApp(binary, xserver.display, home, str(runtime), work / "report2", work / "app2.log",
                        extra_env=env, setup_done=False)
        walk.app = app
        wait_until(lambda: (app.state() or {}).get("island"), "the relaunched app's first report", 60)
        open_chat(app)
        app.wait_for(lambda st: COMMAND_ANSWER in words(st) or COMMAND_ANSWER in st.get("texts", []),
                     "the command's answer in the day after the relaunch", 90)
        walk.check("chat-relaunched", island_window)
        app.open_link("velmor://sessions")
        state = app.wait_for(lambda st: "Sessions" in st.get("texts", []), "the Sessions page")
        panel_fits(state, "after the relaunch", size)
        walk.check("sessions-relaunched", island_window)
        click(app, app.wait_button(name="closeButton"))
        app.move_away()
        wait_until(lambda: (app.state() or {}).get("mode") not in (None, "expanded"), "the island folded", 60)
        # The island's home view, opened with a click on the folded island.
        for _ in range(5):
            island = app.state()["island"]
            click(app, {"x": int(island["x"] + island["w"] / 2) - 2, "y": int(island["y"]), "w": 4,
                        "h": int(island["h"])})
            with contextlib.suppress(E2eError):
                app.wait_for(lambda st: st.get("view") == "home" and app.button(st, name="option:Chat"),
                             "the home view", 15)
                break
        walk.check("home-relaunched", island_window)

        for fault in walk.faults:
            print("  " + fault, flush=True)
        check(not walk.faults, f"{len(walk.faults)} words under their contrast limit (listed above)")
    except Exception:
        if app:
            print(f"---- report ----\n{app.state()!r}", flush=True)
        for log in ("app.log", "app2.log"):
            with contextlib.suppress(OSError):
                print(f"---- {log} ----\n{(work / log).read_text()[-3000:]}", flush=True)
        # What the app itself logged, for the step that failed.
        with contextlib.suppress(OSError):
            print(f"---- velmor's log ----\n{(home / '.local/state/velmor/logs/qd.log').read_text()[-6000:]}",
                  flush=True)
        raise
    finally:
        if app:
            app.stop()
        end_runs_left(home)
        for proc in desktop + panel:
            stop(proc)
        if dunst:
            stop(dunst, dunst_log)
        bus.close()
        xserver.stop()
        xlog.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"first hour e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "first hour e2e",
        "A new user's first hour in the real Velmor, from an empty home.",
        run,
        [("--app", "the built Velmor, with velmor-helper and velmor-sweep beside it")],
        [("--shots", "where the pictures go (default: WORK/shots)"),
         ("--desktop", f"the desktop: {', '.join(DESKTOPS)} (default: tray-compositor)"),
         ("--screen", "the screen's size in pixels, WIDTHxHEIGHT (default: 1280x800)"),
         ("--scale", "Qt's scale factor for the app (default: 1)")],
    )


if __name__ == "__main__":
    sys.exit(main())
