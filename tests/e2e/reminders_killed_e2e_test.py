#!/usr/bin/env python3
"""End-to-end test of reminders when Velmor, or a reminder timer's run, is killed mid-way.

The real Velmor runs on a private X server with a private home and session bus, dunst as the
notification server, and a stand-in user manager (reminders_user_manager) that holds the timers
Velmor makes, answers each after the control file's delay and, while firing is on, runs a timer's
program when its time comes, as the real manager would.

1. Velmor has 64 snoozed reminders due some tens of seconds ahead and is asked to quit; it is
   killed (SIGKILL) once some of their timers are made. The next launch stops every timer left,
   removes their notice files, and shows each of the 64 exactly once when due: none is lost, none
   comes twice (a leftover timer would fire and show its reminder a second time).
2. The same kill with ten reminders, and then the timers' runs. The test runs six of the timers
   made itself, as the manager would (the unit's argv and environment): one whole, one killed
   before it posts, one killed after it posts but before its delivery is recorded, one the same
   with a torn, unfinished record line left behind, one whole after that torn line, and one never
   (a timer lost at logout); the manager fires the rest at their time. After that time the next
   launch shows, late and as missed, each reminder without a whole delivery record: the never-made,
   never-run and killed-early ones once, the two killed after posting a second time (shown twice,
   never lost). The ones with a whole record are not shown again, and the torn line costs no other
   record.

3. The same kill, and a relaunch that cannot list the timers left: they stay and fire at their
   time, but the launch removed their notice files, so they show nothing, and Velmor shows each
   reminder once.
4. One-time reminders of a Velmor folder, run by the real runner: one whose time passed before
   Velmor's first launch, and one whose time comes while Velmor is killed (SIGKILL, so no timer
   is made for it). Each reaches the notification server exactly once, the second at the launch
   after its time, and the launch after that shows neither again.

Usage: reminders_killed_e2e_test.py --app PATH --manager PATH [--work DIR] [--keep]
"""

import argparse
import collections
import datetime
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True

from claude_session import E2eError, check, run_e2e  # noqa: E402
from app_window import (Desktop, SOURCE, app_log, dunstctl, history, launch, name_has_owner, new_folder,  # noqa: E402
                        stop, wait_for, write_laters)

# Every notice stays countable: none is stacked onto a like one, none drops out of the history.
DUNST_CONFIG = "[global]\nhistory_length = 1000\nstack_duplicates = false\nnotification_limit = 0\n"
MANY = 64


class StandIn:
    """The stand-in user manager, its record and its control file."""

    def __init__(self, program, env, work):
        self.record = work / "manager.json"
        self.control = work / "manager-control.json"
        self.set(delay_ms=0, fire=True)
        self.log = open(work / "manager.log", "w")
        self.proc = subprocess.Popen([program, "--record", str(self.record), "--control", str(self.control)],
                                     env=env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("the stand-in user manager", lambda: name_has_owner(env, "org.freedesktop.systemd1"), 20)

    def set(self, **control):
        tmp = self.control.with_suffix(".tmp")
        tmp.write_text(json.dumps(control))
        tmp.replace(self.control)

    def read(self):
        try:
            return json.loads(self.record.read_text())
        except (OSError, ValueError):
            return {"units": [], "made": [], "stopped": [], "fired": []}

    def held(self):
        return [u["name"] for u in self.read()["units"]]

    def settle(self, env):
        """Waits until the manager has handled every call already sent to it: the asks of a killed
        Velmor are on the bus before the kill, and a call of the test's own, queued behind them,
        is answered only once the manager has made their units."""
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.systemd1",
                        "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager.ListUnitsByPatterns",
                        "array:string:", "array:string:velmor-*"], env=env, capture_output=True, timeout=60)

    def drop(self, service, env):
        """Drops a timer and its service as the manager does once the timer has run."""
        for name in (service.removesuffix(".service") + ".timer", service):
            subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.systemd1",
                            "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager.StopUnit",
                            "string:" + name, "string:replace"], env=env, capture_output=True, timeout=10)

    def stop(self):
        stop(self.proc, self.log)


def shown(env, prefix):
    """How often dunst showed each title starting with `prefix`; every notice is closed first, so
    the history holds all of them."""
    dunstctl(env, "close-all")
    return collections.Counter(h.get("summary", "") for h in history(env)
                               if h.get("summary", "").startswith(prefix))


def notices_count(env):
    total = 0
    for what in ("displayed", "waiting", "history"):
        code, out = dunstctl(env, "count", what)
        total += int(out.strip() or 0) if code == 0 else 0
    return total


def laters(prefix, count, due, title):
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(due))
    out = {}
    for i in range(count):
        name = f"{prefix}{i:02d}"
        ident = f"{name}@{stamp}"
        out[ident] = {"id": ident, "kind": "reminder", "name": name, "text": f"Reminder number {i:02d}",
                      "at": float(due), "title": title(i)}
    return out


def notice_files(home):
    folder = home / ".local/share/velmor/reminders"
    return sorted(folder.glob("reminder-*.json")) if folder.is_dir() else []


def kill_amid_timers(app, manager, made, env):
    """Asks Velmor to quit and kills it while it waits for the manager's answers, which the manager
    holds back from the `made`-th timer on. Velmor asks for every timer at once, so the manager
    has made at least that many. Answers how many units the manager had made before."""
    earlier = len(manager.read()["made"])
    manager.set(delay_ms=20, fire=True, stall_from=earlier + made)
    app.send_signal(signal.SIGTERM)
    wait_for(f"{made} timers made", lambda: len(manager.read()["made"]) >= earlier + made or app.poll() is not None,
             30)
    app.kill()
    app.wait()
    manager.set(delay_ms=0, fire=True)
    # Asks still on their way make more units: the record is read once they have all landed.
    manager.settle(env)
    check(len(manager.read()["made"]) >= earlier + made, f"{len(manager.read()['made']) - earlier} timers made")
    return earlier


def killed_while_handing(args, desktop, manager, work):
    """Killed amid the timers of quitting: the launch after stops them all, and each shows once."""
    home = work / "home-many"
    env = desktop.env_for(home)
    read_log = app_log(home)
    due = int(time.time()) + 30
    write_laters(home, laters("k", MANY, due, lambda i: f"Kill {i:02d}"))
    app, log = launch(args.app, env, work / "many-1.log")
    try:
        wait_for("the registration", lambda: f"Velmor reminders: registered {MANY} with the desktop" in read_log(), 30)
        earlier = kill_amid_timers(app, manager, 7, env)
    finally:
        stop(app, log)
    record = manager.read()
    made = record["made"][earlier:]
    check("given back to the desktop on quit" not in read_log(), "quitting finished before the kill")
    left = [u["name"] for u in record["units"]]
    check(len(left) == 2 * len(made), f"the manager holds {left} after {made} were made")
    stopped_before = len(manager.read()["stopped"])
    check(notice_files(home), "no notice file was written before the kill")

    since = len(read_log())
    app, log = launch(args.app, env, work / "many-2.log")
    try:
        # The registration comes after the leftovers are stopped and their notice files removed.
        wait_for("the relaunch's registration", lambda: f"registered {MANY} with the desktop" in read_log()[since:], 30)
        # The launch asks the manager to stop them without waiting for its answers.
        wait_for("the leftovers stopped", lambda: not manager.held(), 30)
        said = wait_for("the stopped leftovers logged",
                        lambda: re.search(r"(\d+) reminder timers of the last run stopped", read_log()[since:]), 30)
        stopped = len(manager.read()["stopped"]) - stopped_before
        check(int(said.group(1)) == stopped and stopped >= len(left),
              f"the launch logged {said.group(0)!r}; the manager stopped {stopped}, held {len(left)} after the kill")
        check(time.time() < due - 2, "the relaunch took until the reminders were due")
        check(not notice_files(home), "the notice files of the killed run are still there")
        wait_for("all reminders on screen", lambda: sum(shown(env, "Kill ").values()) >= MANY,
                 due - time.time() + 40)
        # A timer left running would fire now, at the reminders' time, and show one again.
        time.sleep(3)  # real time: see above
        counts = shown(env, "Kill ")
        check(set(counts) == {f"Kill {i:02d}" for i in range(MANY)}, f"shown: {sorted(counts)}")
        check(all(n == 1 for n in counts.values()), f"shown more than once: {[t for t, n in counts.items() if n > 1]}")
        check(not manager.read()["fired"], "a leftover timer fired")
    finally:
        stop(app, log)
    print(f"killed while handing: {len(made)} of {MANY} timers made, all stopped, each reminder shown once",
          flush=True)


def play(unit, env_path):
    """Starts a timer's service as the manager would: its argv, its environment and a PATH."""
    env = dict(entry.split("=", 1) for entry in unit["environment"])
    env["PATH"] = env_path
    return subprocess.Popen(unit["argv"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def killed_timer_runs(args, desktop, manager, work):
    """Killed amid the timers again; then timer runs killed at each step, a timer lost, and timers
    fired by the manager. The launch after their time shows each at least once, twice only when
    its run was killed after posting."""
    home = work / "home-runs"
    env = desktop.env_for(home)
    read_log = app_log(home)
    due = int(time.time()) + 25
    count = 10
    write_laters(home, laters("r", count, due, lambda i: f"Run {i:02d}"))
    app, log = launch(args.app, env, work / "runs-1.log")
    try:
        wait_for("the registration", lambda: f"Velmor reminders: registered {count} with the desktop" in read_log(), 30)
        kill_amid_timers(app, manager, 8, env)
    finally:
        stop(app, log)
    check("given back to the desktop on quit" not in read_log(), "quitting finished before the kill")
    check(time.time() < due - 2, "quitting took until the reminders were due")
    # No timer fires while the test plays some itself, however long that takes.
    manager.set(delay_ms=0, fire=False)

    # The reminder of each timer held, found through the notice file its token names.
    made = []
    for unit in manager.read()["units"]:
        if unit["argv"]:
            notice = json.loads((home / f".local/share/velmor/reminders/reminder-{unit['argv'][-1]}.json").read_text())
            made.append((notice["title"], unit))
    titles = {f"Run {i:02d}" for i in range(count)}
    # Velmor asks for every timer at once: the manager may have made all of them before the kill.
    check(len(made) >= 8, f"{len(made)} of {count} timers made before the kill")
    roles = ["whole", "early", "posted", "torn", "after", "lost"]
    role = {name: made[i] for i, name in enumerate(roles)}
    by_manager = [title for title, _ in made[len(roles):]]
    never_made = sorted(titles - {title for title, _ in made})
    ident = {title: f"r{title[-2:]}@" + time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(due)) for title in titles}
    record = home / ".local/share/velmor/reminders/reminder-deliveries.jsonl"
    path = os.environ.get("PATH", "/usr/bin:/bin")

    def run_whole(name):
        proc = play(role[name][1], path)
        _, err = proc.communicate(timeout=30)
        check(proc.returncode == 0, f"the {name} run ended with {proc.returncode}: {err!r}")

    def run_killed_after_post(name, torn):
        # Holding the record's lock stops the run between posting and recording.
        with open(record, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            before = notices_count(env)
            proc = play(role[name][1], path)
            wait_for(f"the {name} notice", lambda: notices_count(env) > before, 20)
            proc.kill()
            proc.wait()
            if torn:
                # What a write cut short leaves: the start of the line, no end.
                held.write('\n{"at":%.3f,"id":"%s' % (time.time(), ident[role[name][0]][:4]))
                held.flush()

    run_whole("whole")
    early = play(role["early"][1], path)
    early.kill()
    early.wait()
    run_killed_after_post("posted", torn=False)
    run_killed_after_post("torn", torn=True)
    run_whole("after")
    # A timer that has run, or was lost at logout, is no longer held.
    for name in roles:
        manager.drop(role[name][1]["name"], env)
    manager.set(delay_ms=0, fire=True)
    whole = [json.loads(line)["id"] for line in record.read_text().split("\n")
             if line.startswith("{") and line.endswith("}")]
    check(whole == [ident[role["whole"][0]], ident[role["after"][0]]], f"whole delivery records: {whole}")
    by_runs = {role[name][0]: 1 for name in ("whole", "posted", "torn", "after")}
    check(shown(env, "Run ") == by_runs, f"shown by the timer runs: {dict(shown(env, 'Run '))}, wanted {by_runs}")

    wait_for("the manager's timers fired", lambda: not manager.held(), due - time.time() + 20)
    fired_ok = lambda: sorted(json.loads(line)["id"] for line in record.read_text().splitlines()  # noqa: E731
                              if line.startswith("{") and line.endswith("}"))
    wait_for("the fired timers' records",
             lambda: fired_ok() == sorted(ident[t] for t in [role["whole"][0], role["after"][0]] + by_manager), 20)
    since = len(read_log())
    app, log = launch(args.app, env, work / "runs-2.log")
    try:
        wait_for("the relaunch's registration", lambda: "registered 0 with the desktop" in read_log()[since:], 30)
        check(not notice_files(home), "the notice files of the killed runs are still there")
        expected = {title: 1 for title in titles}
        expected[role["posted"][0]] = 2
        expected[role["torn"][0]] = 2
        wait_for("the missed reminders", lambda: sum(shown(env, "Run ").values()) >= sum(expected.values()), 30)
        for title in [role["whole"][0], role["after"][0]] + by_manager:
            wait_for(f"{title} passed over",
                     lambda title=title: ident[title] + " not shown again" in read_log()[since:], 10)
        time.sleep(2)  # real time: a reminder shown twice would show again within this
        counts = shown(env, "Run ")
        check(counts == expected, f"shown {dict(counts)}, wanted {expected}")
        for title in [role[name][0] for name in ("early", "posted", "torn", "lost")] + never_made:
            check(ident[title] + " floating Velmor not shown: posted to the desktop now" in read_log()[since:],
                  f"{title} was not shown late")
    finally:
        stop(app, log)
    kept = sorted(json.loads(line)["id"] for line in record.read_text().splitlines() if line)
    check(kept == fired_ok(), f"the launch kept the records {kept}")
    print(f"killed timer runs: {len(made)} of {count} timers made; killed runs shown late, after posting twice; "
          f"{len(by_manager)} fired by the manager, {len(never_made)} never made", flush=True)


def leftovers_not_listed(args, desktop, manager, work):
    """Killed amid the timers, and the relaunch cannot list them: they stay and fire at their time,
    but their notice files are gone, so they show nothing, and Velmor shows each reminder once."""
    home = work / "home-unlisted"
    env = desktop.env_for(home)
    read_log = app_log(home)
    due = int(time.time()) + 25
    count = 6
    write_laters(home, laters("u", count, due, lambda i: f"Unlisted {i:02d}"))
    app, log = launch(args.app, env, work / "unlisted-1.log")
    try:
        wait_for("the registration", lambda: f"Velmor reminders: registered {count} with the desktop" in read_log(), 30)
        earlier = kill_amid_timers(app, manager, 3, env)
    finally:
        stop(app, log)
    made = manager.read()["made"][earlier:]
    fired_before = len(manager.read()["fired"])
    check(notice_files(home), "no notice file was written before the kill")
    manager.set(delay_ms=0, fire=True, refuse_list=True)
    since = len(read_log())
    app, log = launch(args.app, env, work / "unlisted-2.log")
    try:
        wait_for("the relaunch's registration", lambda: f"registered {count} with the desktop" in read_log()[since:], 30)
        check(time.time() < due - 2, "the relaunch took until the reminders were due")
        check(len(manager.held()) == 2 * len(made), f"the manager holds {manager.held()}")
        check(not notice_files(home), "the notice files of the killed run are still there")
        wait_for("the leftover timers fired", lambda: len(manager.read()["fired"]) >= fired_before + len(made),
                 due - time.time() + 20)
        wait_for("all reminders on screen", lambda: sum(shown(env, "Unlisted ").values()) >= count, 30)
        time.sleep(3)  # real time: a leftover timer would fire again within this
        counts = shown(env, "Unlisted ")
        check(counts == {f"Unlisted {i:02d}": 1 for i in range(count)}, f"shown {dict(counts)}")
    finally:
        stop(app, log)
        manager.set(delay_ms=0, fire=True)
    print(f"leftovers not listed: {len(made)} leftover timers fired and showed nothing; each reminder shown once",
          flush=True)


def one_time_reminders(args, desktop, work):
    """One-time reminders whose time passed while Velmor was not running reach the notification
    server at the next launch, once: one before the first launch, one while Velmor was killed."""
    home = work / "home-once"
    env = desktop.env_for(home)
    read_log = app_log(home)
    folder = new_folder(argparse.Namespace(resources=SOURCE / "resources", app=args.app), home)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    # Far enough ahead that the first launch is up, and killed, well before it.
    later = now + datetime.timedelta(seconds=40)
    jobs = {"jobs": [
        {"name": "before", "description": "Due before the first launch.", "when": "once", "runs": "remind",
         "on": True, "source": "user", "at": (now - datetime.timedelta(minutes=3)).isoformat(),
         "text": "Call back", "title": "Once before"},
        {"name": "between", "description": "Due while Velmor is killed.", "when": "once", "runs": "remind",
         "on": True, "source": "user", "at": later.isoformat(), "text": "Water the plants",
         "title": "Once between"},
    ]}
    (folder / "data" / "jobs.json").write_text(json.dumps(jobs, indent=2) + "\n")
    (home / ".config/velmor/Velmor.conf").write_text(
        f"[General]\nvelmorSetupFinished=true\nvelmorFloatingOn=false\nvelmorFolderBookmark={folder}\n"
        f"velmorFolderPath={folder}\n")
    app, log = launch(args.app, env, work / "once-1.log")
    try:
        wait_for("the reminder due before the first launch",
                 lambda: shown(env, "Once ") == {"Once before": 1}, 90)
        check(any(line.endswith("floating Velmor not shown: posted to the desktop now")
                  for line in read_log().splitlines()), "the late reminder was not posted")
        wait_for("the one-time job switched off", lambda: "Velmor scheduled: before switched off" in read_log(), 30)
        check(datetime.datetime.now(datetime.timezone.utc) < later - datetime.timedelta(seconds=5),
              "the first launch took until the second reminder was due")
        app.kill()
        app.wait()
    finally:
        stop(app, log)
    wait_for("the second reminder's time", lambda: datetime.datetime.now(datetime.timezone.utc) > later, 60)
    check(shown(env, "Once ") == {"Once before": 1}, f"shown while killed: {dict(shown(env, 'Once '))}")

    since = len(read_log())
    app, log = launch(args.app, env, work / "once-2.log")
    try:
        wait_for("the reminder due while killed", lambda: "Once between" in shown(env, "Once "), 60)
    finally:
        stop(app, log)
    check(shown(env, "Once ") == {"Once before": 1, "Once between": 1}, f"shown {dict(shown(env, 'Once '))}")

    since = len(read_log())
    app, log = launch(args.app, env, work / "once-3.log")
    try:
        wait_for("the third launch's registration", lambda: "registered 0 with the desktop" in read_log()[since:], 30)
        wait_for("the helper's pairing", lambda: "Helper link: paired" in read_log()[since:], 30)
        # Nothing is due: the scheduler runs nothing, so there is no state to wait on but a while.
        time.sleep(5)  # real time: see above
    finally:
        stop(app, log)
    check(shown(env, "Once ") == {"Once before": 1, "Once between": 1},
          f"a later launch showed one again: {dict(shown(env, 'Once '))}")
    print("one-time reminders: the one due before the first launch and the one due while killed each shown once",
          flush=True)


def run(args):
    if not shutil.which("dunst") or not shutil.which("dunstctl"):
        raise E2eError("dunst is needed (tools/install-deps.sh installs it)")
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-reminders-killed-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    desktop = Desktop(work, DUNST_CONFIG)
    manager = None
    try:
        manager = StandIn(args.manager, desktop.env, work)
        killed_while_handing(args, desktop, manager, work)
        killed_timer_runs(args, desktop, manager, work)
        leftovers_not_listed(args, desktop, manager, work)
        one_time_reminders(args, desktop, work)
    finally:
        if manager:
            manager.stop()
        desktop.stop()
    print("reminders killed e2e: passed", flush=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


def main():
    return run_e2e("reminders killed e2e", "End-to-end test of reminders when Velmor or a timer's run is killed.",
                   run, [("--app", "the built Velmor"), ("--manager", "the stand-in user manager")])


if __name__ == "__main__":
    sys.exit(main())
