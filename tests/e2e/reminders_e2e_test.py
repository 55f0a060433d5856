#!/usr/bin/env python3
"""End-to-end test of reminders with the real Velmor, a private session bus and dunst.

Velmor runs on a private X server with a private home and its own session bus, on which dunst is
the notification server. A snoozed reminder is stored, due 5 s after start; the floating
character is switched off, so no bubble can show it and the reminder must reach the user as a
desktop notice:

1. dunst shows the notice's title and body, and Velmor logs that the desktop shows it.
2. dunst's default action on it reaches Velmor, which opens the island on Today and keeps the
   reminder marked shown.
3. A relaunch does not show it again.

With --user-manager the test starts systemd's user manager on the private bus instead, and checks
the road while Velmor is closed: Velmor quits with a reminder due 20 s later, its system timer runs
`Velmor --notify-reminder`, dunst shows the notice, and the next launch logs it as not shown again.
Where no user manager can run (no systemd, or a system not booted with it), it says so and exits
with status 77, which ctest counts as skipped.

Usage: reminders_e2e_test.py --app PATH [--work DIR] [--keep] [--user-manager yes]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True

from claude_session import E2eError, check, run_e2e  # noqa: E402
from app_window import Desktop, dunstctl, history, launch, name_has_owner, stop, wait_for, write_laters  # noqa: E402


SKIPPED = 77


def start_user_manager(env, log_path):
    """systemd's user manager on the test's own bus: (process, None), or (None, why not)."""
    exe = next((p for p in ("/lib/systemd/systemd", "/usr/lib/systemd/systemd") if os.access(p, os.X_OK)), None)
    if not exe:
        return None, "systemd is not installed"
    if not Path("/run/systemd/system").is_dir():
        return None, "this system was not booted with systemd, so systemd --user refuses to run"
    log = open(log_path, "w")
    proc = subprocess.Popen([exe, "--user"], env=env, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            log.close()
            lines = [line for line in Path(log_path).read_text(errors="replace").splitlines() if line.strip()]
            return None, "systemd --user stopped: " + (lines[-1] if lines else f"status {proc.returncode}")
        if name_has_owner(env, "org.freedesktop.systemd1"):
            return proc, None
        time.sleep(0.2)
    proc.kill()
    proc.wait()
    log.close()
    return None, "systemd --user did not answer on the bus within 20 s"


def island_state(report):
    try:
        return json.loads((report / "island.json").read_text())
    except (OSError, ValueError):
        return {}


def on_a_page(state):
    return state if state.get("mode") == "expanded" and state.get("view") == "page" else None


def run(args):
    if not shutil.which("dunst") or not shutil.which("dunstctl"):
        raise E2eError("dunst is needed (tools/install-deps.sh installs it)")
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-reminders-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    args.work_dir = str(work)
    home = work / "home"
    desktop = Desktop(work)
    env = desktop.env_for(home)
    report = work / "report"
    report.mkdir()
    env["VELMOR_TEST_ISLAND_REPORT"] = str(report)
    app = log = manager = None
    try:
        manager = None
        if args.user_manager:
            manager, why = start_user_manager(env, work / "systemd.log")
            if not manager:
                print(f"reminders e2e with a user manager: skipped: {why}", flush=True)
                raise SystemExit(SKIPPED)
        due = int(time.time()) + (20 if manager else 8)
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(due))
        ident = "mail@home@" + stamp
        record = {ident: {"id": ident, "kind": "reminder", "name": "mail@home", "text": "Check the <b>mail</b>",
                          "at": float(due), "title": "Post"}}
        write_laters(home, record)

        app, log = launch(args.app, env, work / "app.log")
        qd = home / ".local/state/velmor/logs/qd.log"
        read_log = lambda: qd.read_text(errors="replace") if qd.exists() else ""  # noqa: E731
        wait_for("the registration", lambda: "Velmor reminders: registered 1 with the desktop" in read_log(), 30)
        if manager:
            closed_road(args, env, app, log, ident, due, read_log)
            app = None
            return
        wait_for("the notice on screen", lambda: int(dunstctl(env, "count", "displayed")[1] or 0) == 1, 30)
        # The line is written once the server answered, which can be after dunst drew the notice.
        wait_for("the log line for the desktop notice",
                 lambda: ident + " floating Velmor not shown: the desktop shows it" in read_log(), 10)
        check(time.time() >= due - 0.5, "the notice came before its time")

        check(not on_a_page(island_state(report)), "the island was on a page before the click")
        code, _ = dunstctl(env, "action", "0")
        check(code == 0, "dunstctl action failed")
        # Today's own counts, as the first-hour walk knows the page by them; the report can show the
        # page's frame before its counts are filled in, so wait for them rather than the page alone.
        def on_today():
            state = on_a_page(island_state(report))
            return state if state and {"need you", "done today"} <= set(state.get("texts", [])) else None

        try:
            wait_for("the island open on Today", on_today, 20)
        except E2eError:
            raise E2eError(f"the page the click opened: {island_state(report).get('texts', [])[:12]}")
        shown = wait_for("the notice in dunst's history", lambda: history(env), 20)
        check(len(shown) == 1, f"dunst holds {len(shown)} notices")
        check(shown[0].get("summary") == "Post", f"title {shown[0].get('summary')!r}")
        body = shown[0].get("body", "")
        check("Check the" in body and "mail" in body and "you wrote" in body, f"body {body!r}")
        stop(app, log)
        app = None
        conf = (home / ".config/velmor/Velmor.conf").read_text(errors="replace")
        # The shown record is a binary map; the snooze that carried the reminder is gone.
        check("velmorReminderShown" in conf, "the reminder is not marked shown")
        check("velmorReminderLaters=@ByteArray({})" in conf, "the snooze is still stored")

        app, log = launch(args.app, env, work / "app2.log")
        wait_for("the second start", lambda: read_log().count("Velmor reminders: registered") >= 2, 30)
        time.sleep(6)  # real time: a notice the relaunch raised would show within this
        check(int(dunstctl(env, "count", "displayed")[1] or 0) == 0, "a notice shows after the relaunch")
        check(len(history(env)) == 1, "the reminder came again after the relaunch")
    finally:
        if app:
            stop(app, log)
        if manager:
            manager.terminate()
            try:
                manager.wait(15)
            except subprocess.TimeoutExpired:
                manager.kill()
                manager.wait()
        desktop.stop()
    print("reminders e2e: passed", flush=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


def closed_road(args, env, app, log, ident, due, read_log):
    """Quit before the reminder is due; its timer shows it; the next launch does not repeat it."""
    stop(app, log)
    check(("given back to the desktop on quit: " + ident) in read_log(), "the reminder got no timer at quit")
    check(time.time() < due - 2, "quitting took until the reminder was due")
    wait_for("the notice from the system timer", lambda: int(dunstctl(env, "count", "displayed")[1] or 0) == 1,
             due - time.time() + 40)
    check(time.time() >= due - 1, "the timer fired before its time")
    code, _ = dunstctl(env, "close")
    check(code == 0, "dunstctl close failed")
    shown = wait_for("the notice in dunst's history", lambda: history(env), 20)
    check(shown[0].get("summary") == "Post", f"title {shown[0].get('summary')!r}")
    app, log = launch(args.app, env, Path(args.work_dir) / "app2.log")
    try:
        wait_for("the launch after the timer", lambda: ident + " not shown again" in read_log(), 40)
        time.sleep(4)  # real time: a notice the relaunch raised would show within this
        check(int(dunstctl(env, "count", "displayed")[1] or 0) == 0, "a notice shows after the relaunch")
        check(len(history(env)) == 1, "the reminder came again after the relaunch")
    finally:
        stop(app, log)


def main():
    return run_e2e("reminders e2e", "End-to-end test of reminders as desktop notices.", run,
                   [("--app", "the built Velmor")],
                   [("--user-manager", "any value: run the closed-app road through systemd's user manager")])


if __name__ == "__main__":
    sys.exit(main())
