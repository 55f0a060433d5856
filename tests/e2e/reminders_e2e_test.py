#!/usr/bin/env python3
"""End-to-end test of reminders with the real Velmor, a private session bus and dunst.

Velmor runs on a private X server with a private home and its own session bus, on which dunst is
the notification server. A snoozed reminder is stored, due 5 s after start; the floating
character is switched off, so no bubble can show it and the reminder must reach the user as a
desktop notice:

1. dunst shows the notice's title and body, and Velmor logs that the desktop shows it.
2. dunst's default action on it reaches Velmor, which keeps the reminder marked shown.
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

from claude_session import E2eError, run_e2e  # noqa: E402
from island_e2e_test import XServer  # noqa: E402
from relay_e2e_test import check  # noqa: E402


class Bus:
    def __init__(self, log):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=log, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise E2eError("dbus-daemon did not start")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def dunstctl(env, *words):
    out = subprocess.run(["dunstctl", *words], env=env, capture_output=True, text=True, timeout=20)
    return out.returncode, out.stdout


def history(env):
    code, out = dunstctl(env, "history")
    if code != 0:
        return []
    items = json.loads(out).get("data", [[]])[0]
    return [{k: v.get("data") for k, v in item.items()} for item in items]


def wait_for(what, test, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = test()
        if got:
            return got
        time.sleep(0.2)
    raise E2eError(f"timed out waiting for {what}")


def ini_quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Desktop:
    """A private X server, session bus and dunst under `work`, and a private runtime folder.

    `dunst_config` is the text of a dunstrc; dunst's own defaults without one."""

    def __init__(self, work, dunst_config=None):
        self.runtime = Path(tempfile.mkdtemp(prefix="vr-"))
        self.runtime.chmod(0o700)
        self.xlog = open(work / "xvfb.log", "w")
        self.xserver = XServer(self.xlog, work / "framebuffer")
        self.bus = Bus(self.xlog)
        self.env = self.env_for(work / "dunst-home")
        command = ["dunst"]
        if dunst_config is not None:
            (work / "dunstrc").write_text(dunst_config)
            command += ["-config", str(work / "dunstrc")]
        self.dunst_log = open(work / "dunst.log", "w")
        self.dunst = subprocess.Popen(command, env=self.env, stdout=self.dunst_log, stderr=subprocess.STDOUT)
        try:
            wait_for("dunst", lambda: dunstctl(self.env, "is-paused")[0] == 0, 20)
        except E2eError:
            self.stop()
            raise

    def env_for(self, home):
        """The environment of a Velmor run whose private home is `home` (made here when absent)."""
        (home / ".config/velmor").mkdir(parents=True, exist_ok=True)
        home.chmod(0o700)
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "USER", "LOGNAME")}
        env.update({
            "HOME": str(home),
            "DISPLAY": self.xserver.display,
            "QT_QPA_PLATFORM": "xcb",
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_STATE_HOME": str(home / ".local/state"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "VELMOR_RESOURCES": str(SOURCE / "resources"),
            "TZ": "UTC",
        })
        return env

    def stop(self):
        self.dunst.terminate()
        try:
            self.dunst.wait(10)
        except subprocess.TimeoutExpired:
            self.dunst.kill()
            self.dunst.wait()
        self.dunst_log.close()
        self.bus.stop()
        self.xserver.stop()
        self.xlog.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def write_laters(home, records):
    """Velmor.conf with setup done, the floating character off and `records` (id -> snooze) stored."""
    data = json.dumps(records, separators=(",", ":"))
    conf = home / ".config/velmor/Velmor.conf"
    conf.write_text("[General]\nvelmorSetupFinished=true\nvelmorFloatingOn=false\nvelmorReminderLaters="
                    + ini_quoted("@ByteArray(" + data + ")") + "\n")
    conf.chmod(0o600)


def app_log(home):
    """A function that reads the app's log of the run whose home is `home`."""
    qd = home / ".local/state/velmor/logs/qd.log"
    return lambda: qd.read_text(errors="replace") if qd.exists() else ""


def launch(binary, env, log_path):
    log = open(log_path, "w")
    return subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT), log


def stop(proc, log):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    log.close()


SKIPPED = 77


def name_has_owner(env, name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                         env=env, capture_output=True, text=True, timeout=10)
    return out.returncode == 0 and "boolean true" in out.stdout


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

        code, _ = dunstctl(env, "action", "0")
        check(code == 0, "dunstctl action failed")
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
