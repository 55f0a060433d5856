#!/usr/bin/env python3
"""End-to-end test of a start over a settings file that cannot be read: the built Velmor on a
private Xvfb with openbox, its Velmor.conf a named pipe, a folder, text that is no settings, or a
file it may not read (skipped as root, who reads it anyway).

Each start comes up without waiting on the file (the hook socket appears). The file is moved aside
whole as Velmor.conf.damaged-<time>; the log, standard error and the island's home view say that
the settings could not be read, where, and where the file went (the island from the home folder,
"~/.config/velmor/Velmor.conf"). Nothing starts on its own meanwhile:
no setup, no demo folder. After the first case's "Start" click on the island the app starts from
its defaults (setup opens, the demo folder is made).

Pictures of the island with the sentence are kept in --shots.

Usage: settings_damage_e2e_test.py --app PATH [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import check, run_e2e  # noqa: E402
from app_window import VelmorApp, XServer, open_home, wait_until  # noqa: E402

SAID = "Velmor could not read its settings: "


def make_pipe(conf):
    os.mkfifo(conf, 0o600)


def make_folder(conf):
    conf.mkdir(mode=0o700)


def make_garbage(conf):
    conf.write_text("this is no settings file\n\x01\x02 nor is this\n")


def make_unreadable(conf):
    conf.write_text("[General]\nvelmorSetupFinished=true\n")
    os.chmod(conf, 0)


CASES = [("a named pipe", make_pipe, "is a named pipe"), ("a folder", make_folder, "is a folder"),
         ("garbage", make_garbage, "does not hold settings"),
         ("unreadable", make_unreadable, "cannot be read")]


def log_text(home):
    log = home / ".local/state/velmor/logs/qd.log"
    return log.read_text(errors="replace") if log.exists() else ""


def one_start(args, work, shots, display, name, make, problem, click_start):
    print(f"case: Velmor.conf is {name}", flush=True)
    home = work / name.replace(" ", "-") / "home"
    conf_dir = home / ".config" / "velmor"
    conf_dir.mkdir(parents=True)
    os.chmod(home / ".config", 0o700)
    os.chmod(conf_dir, 0o700)
    conf = conf_dir / "Velmor.conf"
    make(conf)
    runtime = tempfile.mkdtemp(prefix="velmor-conf-run-")
    report = work / name.replace(" ", "-") / "report"
    app = VelmorApp(args.app, display, home, runtime, report, work / f"{name.replace(' ', '-')}.app.log",
                    setup_done=False)
    with app:
        wait_until(lambda: " started, folder " in log_text(home), "the app's start in its log", 60)
        said = SAID + str(conf) + " " + problem + "."
        log = log_text(home)
        check(said in log, f"the log does not say {said!r}: {log}")
        asides = [p for p in conf_dir.iterdir() if p.name.startswith("Velmor.conf.damaged-")]
        check(len(asides) == 1, f"the damaged file was not kept aside once: {sorted(p.name for p in conf_dir.iterdir())}")
        check(f"It is kept as {asides[0]}." in log, f"the log does not say where the file went: {log}")
        check("Zazo (demo) at" not in log and "Velmor setup: opened at" not in log,
              f"something started before the person chose: {log}")
        open_home(app)
        state = app.wait_for(lambda st: any(t.startswith(SAID) for t in st.get("texts", [])),
                             "the sentence on the island", 30)
        shown = next(t for t in state["texts"] if t.startswith(SAID))
        # From the home folder there, so the island's one line holds the place.
        check(shown.startswith(SAID + "~/.config/velmor/Velmor.conf " + problem + ".")
              and f"It is kept as ~/.config/velmor/{asides[0].name}." in shown,
              f"the island's sentence lacks a place: {shown!r}")
        app.shot(shots / f"{name.replace(' ', '-')}.png")
        check(app.proc.poll() is None, f"Velmor ended with status {app.proc.returncode}")
        if click_start:
            app.click(app.wait_button(text="Start"))
            wait_until(lambda: "starting from default settings" in log_text(home), "the click's word in the log", 30)
            wait_until(lambda: "Velmor setup: opened at" in log_text(home), "setup opening after the click", 60)
            print("  Start from defaults: setup opens", flush=True)
        os.chmod(asides[0], 0o700)
    print(f"  set aside as {asides[0].name}; said on the island", flush=True)


def run(args):
    for tool in ("openbox", "wmctrl"):
        check(shutil.which(tool), f"{tool} is needed (tools/install-deps.sh installs it)")
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-conf-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    shots.mkdir(parents=True, exist_ok=True)
    xlog = open(work / "x.log", "w")
    xserver = XServer(xlog, work / "fb")
    env = {"DISPLAY": xserver.display, "PATH": "/usr/bin:/bin", "HOME": str(work)}
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=xlog, stderr=xlog)
    try:
        wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=env, capture_output=True).returncode == 0,
                   "openbox answering", 30)
        for index, (name, make, problem) in enumerate(CASES):
            if name == "unreadable" and os.geteuid() == 0:
                print("case: unreadable skipped (root reads a file of mode 000)", flush=True)
                continue
            one_start(args, work, shots, xserver.display, name, make, problem, click_start=index == 0)
    finally:
        wm.terminate()
        wm.wait(10)
        xserver.stop()
        xlog.close()
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


def main():
    return run_e2e("settings_damage_e2e", __doc__.splitlines()[0], run, [("--app", "the built Velmor")],
                   [("--shots", "where the pictures are kept")])


if __name__ == "__main__":
    sys.exit(main())
