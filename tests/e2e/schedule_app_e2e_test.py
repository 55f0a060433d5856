#!/usr/bin/env python3
"""Scheduled jobs run by the built application, offscreen in a private home, through the real
runner and engine.

Shown:

1. A one-shot reminder whose time passed while Velmor was closed runs once after launch, through
   the runner's `job`, and is switched off.
2. A job due a minute or two after launch runs once at its time.
3. The Schedule page lists both jobs with their names, descriptions and how many are on, and
   marks each last run ok once it ran.
4. A relaunch runs neither again, while a one-shot added while it was closed runs once.
5. Velmor killed (SIGKILL) the moment a job's run has started: the next launch does not start
   that run again, while a one-shot added meanwhile shows it read the list and ran what was due.
6. Under Xvfb, with clicks and keys placed by the application's test report: a time picked with
   a row's interval stepper or typed into its time field lands in jobs.json's "settings" through
   the runner's `setting`, once, with nothing else changed, and the row shows it followed by
   "(your time)", still after a relaunch. Picked while a run holds the folder, the time waits in
   the runner's queue, the row says so, and it lands and shows when the run lets go; a run asked
   for meanwhile is refused by the runner, waits, and runs once the folder is free.

Usage: schedule_app_e2e_test.py --app PATH_TO_Velmor --resources DIR [--work DIR --keep]
Exit status 0 when every step passed.
"""

import argparse
import datetime
import fcntl
import importlib.util
import json
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import app_window as window  # noqa: E402
from claude_session import E2eError, check, jobs_of  # noqa: E402
from app_window import App, new_folder  # noqa: E402


def ledger_runs(folder, name):
    path = folder / "data" / ".runner" / "ledger.jsonl"
    if not path.exists():
        return 0
    return sum(1 for line in path.read_text().splitlines()
               if line.strip() and json.loads(line).get("job") == "job " + name)


def run(args, work):
    home = work / "home"
    home.mkdir(mode=0o700)
    folder = new_folder(args, home)

    now = datetime.datetime.now(datetime.timezone.utc)
    past = (now - datetime.timedelta(hours=1)).replace(microsecond=0)
    # A whole minute at least 70 s away, so the scheduler has read the list well before it falls.
    soon = (now + datetime.timedelta(seconds=130)).replace(second=0, microsecond=0)
    jobs = {"jobs": [
        {"name": "missed", "description": "A reminder from an hour ago.", "when": "once", "runs": "remind",
         "on": True, "source": "user", "at": past.isoformat(), "text": "Call back", "title": "Phone"},
        {"name": "soon", "description": "A daily reminder.", "when": "daily", "runs": "remind", "on": True,
         "source": "user", "calendar": [{"Hour": soon.hour, "Minute": soon.minute}], "text": "Stretch"},
    ]}
    (folder / "data" / "jobs.json").write_text(json.dumps(jobs, indent=2) + "\n")
    settings = (f"[General]\nvelmorSetupFinished=true\nvelmorFolderBookmark={folder}\n"
                f"velmorFolderPath={folder}\n")

    report = work / "report"
    report.mkdir()
    app = App(args.app, work, args.resources, settings=settings, report=report)
    try:
        app.wait_log("Velmor scheduled: missed ended, exit 0", "the missed one-shot run", timeout=90)
        check(ledger_runs(folder, "missed") == 1, "the missed reminder ran once")
        check(app.log_text().count("Velmor scheduled: missed started") == 1, "the missed reminder started once")
        deadline = time.monotonic() + 60
        while jobs_of(folder)["missed"].get("on") is not False:
            check(time.monotonic() < deadline, f"the one-shot was not switched off: {jobs_of(folder)['missed']}")
            time.sleep(0.5)
        check("Velmor scheduled: soon started" not in app.log_text(), "the daily job ran before its time")
        app.open_link("velmor://scheduled")
        # The page reads the list again as it comes into view; it settles on what the list says.
        wants = ("Scheduled", "Call back", "Phone", "Stretch", "A reminder you asked for.", "1 of 2 on")
        app.wait_island(lambda st: all(w in st.get("texts", []) for w in wants),
                        f"the Schedule page's rows: {wants}", timeout=60)
        wait = (soon - datetime.datetime.now(datetime.timezone.utc)).total_seconds() + 90
        app.wait_log("Velmor scheduled: soon ended, exit 0", "the daily job at its time", timeout=wait)
        check(datetime.datetime.now(datetime.timezone.utc) >= soon, "the daily job ran early")
        app.still_up(5)
        check(ledger_runs(folder, "soon") == 1, "the daily job ran once")
        # The page follows: both rows now show a last run that went well.
        app.wait_island(lambda st: st.get("texts", []).count("ok") == 2, "both last runs marked ok", timeout=30)
    finally:
        app.stop()

    # A relaunch: the covered times were kept, so nothing is due.
    # A one-shot added while it was closed shows the relaunched scheduler at work.
    before = len(app.log_text())
    add_one_shot(folder, "added", "Water the plants")
    app = App(args.app, work, args.resources)
    try:
        app.wait_log("Velmor scheduled: added ended, exit 0", "the one-shot added while closed", timeout=90)
        app.still_up(10)
        log = app.log_text()[before:]
        check(log.count("Velmor scheduled: added started") == 1, "the added one-shot ran once")
        check("Velmor scheduled: missed started" not in log and "Velmor scheduled: soon started" not in log,
              f"a relaunch ran a job again: {log[-2000:]}")
    finally:
        app.stop()
    check(ledger_runs(folder, "missed") == 1 and ledger_runs(folder, "soon") == 1, "no run came twice")
    killed_mid_run(args, work, folder)
    time_picked_in_row(args, work)


def add_one_shot(folder, name, text):
    """Adds a one-shot as every writer of jobs.json does, under the folder's run lock: a run the
    killed app left behind still keeps its run in the file, and an edit beside it would be lost."""
    lock_path = folder / "data" / ".runner" / "run.lock"
    lock_path.parent.mkdir(parents=True, exist_ok=True)
    fd = os.open(lock_path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        listed = json.loads((folder / "data" / "jobs.json").read_text())
        listed["jobs"].append({"name": name, "description": "Added while closed.", "when": "once",
                               "runs": "remind", "on": True, "source": "user", "text": text,
                               "at": (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=5))
                               .replace(microsecond=0).isoformat()})
        (folder / "data" / "jobs.json").write_text(json.dumps(listed, indent=2) + "\n")
    finally:
        os.close(fd)


def killed_mid_run(args, work, folder):
    """The covered time is on disk before a run starts: killed right then, the run is not owed again."""
    log = App.log_path(work)
    before = len(log.read_text(errors="replace")) if log.exists() else 0
    add_one_shot(folder, "crash", "Check the oven")
    app = App(args.app, work, args.resources)
    try:
        app.wait_log("Velmor scheduled: crash started", "the run that is killed", timeout=90)
        app.proc.kill()
        app.proc.wait()
    finally:
        app.stop()
    add_one_shot(folder, "proof", "Feed the cat")
    app = App(args.app, work, args.resources)
    try:
        app.wait_log("Velmor scheduled: proof ended, exit 0", "the one-shot added after the kill", timeout=90)
        app.still_up(5)
        text = app.log_text()[before:]
        check(text.count("Velmor scheduled: crash started") == 1, f"the killed run was started again: {text[-3000:]}")
        check(text.count("Velmor scheduled: proof started") == 1, "the one-shot after the kill ran once")
    finally:
        app.stop()
    check(ledger_runs(folder, "crash") <= 1, "the killed run was recorded twice")


def row_headers(state):
    """The rows' header buttons from top to bottom: the page lists its rows in the list's order."""
    return sorted((b for b in state.get("buttons", []) if b["name"] == "rowHeader"), key=lambda b: b["y"])


def open_row(app, index, opened, what):
    """Clicks the header of the page's row `index` until `opened(report)` holds; a click lost while
    the page lays out is made again."""
    for _ in range(3):
        state = app.wait_for(lambda st: len(row_headers(st)) > index, "the rows")
        if opened(state):
            return
        app.click(row_headers(state)[index])
        try:
            app.wait_for(opened, what, timeout=15)
            return
        except E2eError:
            continue
    app.wait_for(opened, what, timeout=1)


def log_of(app):
    return (app.home / ".local/state/velmor/logs/qd.log").read_text(errors="replace")


def queued_while_a_run_holds_the_folder(args, app, folder, listed):
    """A time picked while a run holds the folder waits in the runner's queue, and the row says so;
    it lands as the run lets go, and the row then shows it as the person's own. A run asked for
    meanwhile waits for the folder and runs once it is free."""
    spec = importlib.util.spec_from_file_location("velmor_engine", Path(args.resources) / "engine" / "velmor_engine.py")
    engine = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(engine)
    before = listed.read_bytes()
    open_row(app, 1, lambda st: app.button(st, name="stepUp"), "the hourly row's stepper")
    # The engine's own lock, as a run takes it: letting go applies what waits.
    with engine.folder_lock(str(folder)) as held:
        check(held, "the test could not hold the folder")
        window.click_until(app, "+", lambda st: "75 minutes" in st.get("texts", []), "the stepper at 75 minutes",
                           timeout=10)
        app.wait_for(lambda st: "Saved. It takes effect when the current run finishes." in st.get("texts", []),
                     "the row saying the time waits for the run", timeout=60)
        check(listed.read_bytes() == before, f"jobs.json changed while the folder was held: {listed.read_text()}")
        # A run asked for meanwhile is refused by the runner; it waits instead of counting as run.
        app.click(app.wait_button(name="runNow"))
        window.wait_until(lambda: "Velmor scheduled: water waits: another run holds the folder" in log_of(app),
                          "the refused run waiting for the folder", timeout=60)
        check(ledger_runs(folder, "water") == 0, "the job ran while the folder was held")
    check(json.loads(listed.read_text())["settings"]["water"] == {"on": True, "interval": 4500},
          f"the queued time did not land: {listed.read_text()}")
    app.wait_for(lambda st: "every 75 minutes (your time)" in st.get("texts", []), "the row showing the queued time",
                 timeout=60)
    window.wait_until(lambda: "Velmor scheduled: water ended, exit 0" in log_of(app),
                      "the waiting run once the folder is free", timeout=120)
    app.wait_for(lambda st: "ok" in st.get("texts", []), "the row's last run marked ok", timeout=30)
    check(ledger_runs(folder, "water") == 1 and log_of(app).count("Velmor scheduled: water ended") == 1,
          f"the waiting run did not run once: {log_of(app)[-2000:]}")


def time_picked_in_row(args, work):
    """The person's own time: picked with the pointer, written through the runner, shown as theirs."""
    home = work / "xhome"
    home.mkdir(mode=0o700)
    folder = new_folder(args, home)
    # Neither falls due while the test runs: the daily one is hours away, also an hour later, and
    # the other hourly.
    now = datetime.datetime.now()
    hour = next(h for h in ((now.hour + k) % 24 for k in range(3, 24)) if h <= 21)
    jobs = {"jobs": [
        {"name": "tea", "description": "A daily reminder.", "when": "daily", "runs": "remind", "on": True,
         "source": "user", "calendar": [{"Hour": hour, "Minute": 0}], "text": "Make tea"},
        {"name": "water", "description": "An hourly reminder.", "when": "hourly", "runs": "remind", "on": True,
         "source": "user", "interval": 3600, "text": "Drink water"},
    ]}
    listed = folder / "data" / "jobs.json"
    listed.write_text(json.dumps(jobs, indent=2) + "\n")
    conf = home / ".config" / "velmor" / "Velmor.conf"
    conf.parent.mkdir(parents=True, mode=0o700)
    conf.write_text(f"[General]\nvelmorFolderBookmark={folder}\nvelmorFolderPath={folder}\n")
    runtime = work / "xrun"
    runtime.mkdir(mode=0o700)
    shots = work / "pictures"
    xlog = open(work / "xvfb.log", "w")
    xserver = window.XServer(xlog, work / "framebuffer")
    app = None
    try:
        app = window.VelmorApp(args.app, xserver.display, home, str(runtime), work / "xreport", work / "xapp.log")
        app.open_link("velmor://scheduled")
        app.wait_for(lambda st: {"Make tea", "Drink water", "hourly"} <= set(st.get("texts", []))
                     and len(row_headers(st)) == 2, "the Schedule page's two rows", timeout=60)
        open_row(app, 1, lambda st: app.button(st, name="stepUp"), "the hourly row's stepper")
        # Each click waits for the last one's time to be saved, so each is written on its own. The
        # minutes shown change at the click itself, so a click that was lost is made again.
        for minutes in (65, 70):
            window.click_until(app, "+", lambda st: f"{minutes} minutes" in st.get("texts", []),
                               f"the stepper showing {minutes} minutes", timeout=10)
            window.wait_until(lambda: json.loads(listed.read_text()).get("settings", {}).get("water", {})
                              .get("interval") == minutes * 60, f"{minutes} minutes in jobs.json", timeout=60)
            app.wait_for(lambda st: f"every {minutes} minutes (your time)" in st.get("texts", []),
                         f"the row's time as the person's own, {minutes} minutes", timeout=60)
        app.shot(shots / "your-interval.png")

        # The daily one's time, picked in its row's time field with the keys: an hour on, five
        # minutes past. The row writes the time the field settles on.
        open_row(app, 0, lambda st: any(f["name"] == "timePicker" for f in st.get("fields", [])),
                 "the daily row's time field")
        typed = f"{hour + 1:02d}:05"
        for _ in range(3):
            field = window.wait_field(app, "timePicker")
            if field["text"] == typed:
                break
            check(field["text"] == f"{hour:02d}:00", f"the time field shows {field['text']!r}")
            # A lost click leaves the keys nowhere: the field keeps its time and is clicked again.
            window.click_at(app, field["x"] + field["w"] // 2, field["y"] + field["h"] // 2)
            window.press(app, "Home", "Up", "End", *["Up"] * 5)
            try:
                app.wait_for(lambda st: any(f["name"] == "timePicker" and f["text"] == typed
                                            for f in st.get("fields", [])), f"{typed} in the time field", 10)
            except E2eError:
                continue
        picked = [{"Hour": hour + 1, "Minute": 5}]
        window.wait_until(lambda: json.loads(listed.read_text()).get("settings", {}).get("tea", {})
                          .get("calendar") == picked, f"{picked} in jobs.json", timeout=60)
        shown = f"daily {hour + 1:02d}:05 (your time)"
        app.wait_for(lambda st: shown in st.get("texts", []) and "New time saved." in st.get("texts", []),
                     f"the row's time as the person's own, {shown!r}", timeout=60)
        app.move_away()
        app.shot(shots / "your-time.png")
        saved = json.loads(listed.read_text())
        check(saved["jobs"] == jobs["jobs"], f"the jobs themselves changed: {saved['jobs']}")
        overrides = {"water": {"on": True, "interval": 4200}, "tea": {"on": True, "calendar": picked}}
        check(saved.get("settings") == overrides, f"the overrides are not the ones picked: {saved.get('settings')}")
        log = (home / ".local/state/velmor/logs/qd.log").read_text(errors="replace")
        tea_time = "tea time " + json.dumps(picked, separators=(",", ":"))
        for what in ("water time every 3900 s", "water time every 4200 s", tea_time):
            check(log.count("Velmor scheduled: " + what) == 1, f"{what!r} was not written once: {log[-2000:]}")
        queued_while_a_run_holds_the_folder(args, app, folder, listed)
        written = listed.read_bytes()
        app.stop()
        log = (home / ".local/state/velmor/logs/qd.log").read_text(errors="replace")

        # A relaunch reads the override back as the person's own time and writes nothing.
        app = window.VelmorApp(args.app, xserver.display, home, str(runtime), work / "xreport-again",
                               work / "xapp-again.log")
        app.open_link("velmor://scheduled")
        app.wait_for(lambda st: {"every 75 minutes (your time)", shown} <= set(st.get("texts", [])),
                     "both overrides after a relaunch", timeout=60)
        app.shot(shots / "your-time-relaunched.png")
        check(listed.read_bytes() == written, f"the relaunch changed jobs.json: {listed.read_text()}")
        relaunched = (home / ".local/state/velmor/logs/qd.log").read_text(errors="replace")[len(log):]
        check("scheduled: water time" not in relaunched and "scheduled: tea time" not in relaunched,
              f"the relaunch wrote an override again: {relaunched[-2000:]}")
    except E2eError:
        if app:
            print(f"---- island ----\n{app.state()!r}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        xserver.stop()
        xlog.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--resources", required=True)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    args.app = str(Path(args.app).resolve())
    args.resources = str(Path(args.resources).resolve())
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-schedule-app-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    try:
        run(args, work)
        print("schedule app e2e: passed", flush=True)
    except E2eError as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if not args.keep:
            window.clear_work(work, keep=work / "pictures")
    return 0


if __name__ == "__main__":
    sys.exit(main())
