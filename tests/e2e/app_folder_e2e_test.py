#!/usr/bin/env python3
"""End-to-end test of the built application with the user's folder, offscreen, in a private home.

Shown:

1. A chosen folder whose config.json nests far too deep: Velmor starts with it and stays up,
   also when the file is written again while it runs (the file-watch reload).
2. A folder handed in by a second start that others can write to is refused with a plain
   sentence, before any confirmation is asked, and does not become the user's folder; the same for
   one whose data folder others can write to.
3. With a folder chosen, the island's home view does not ask the person to choose one.

Usage: app_folder_e2e_test.py --app PATH_TO_Velmor --resources DIR [--work DIR --keep]
Exit status 0 when every step passed.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEPTH = 300_000


class Failed(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def deep_json():
    return '{"a":' + "[" * DEPTH + "]" * DEPTH + "}"


def make_folder(path, config_text='{"name": "plain"}\n'):
    (path / "engine").mkdir(parents=True)
    (path / "data").mkdir()
    for p in (path, path / "engine", path / "data"):
        os.chmod(p, 0o755)
    (path / "data" / "config.json").write_text(config_text)
    return path


class App:
    """The built Velmor on the offscreen platform with its own home, runtime and settings."""

    def __init__(self, binary, work, resources, args=(), settings=None, report=None):
        self.home = work / "home"
        self.runtime = Path(tempfile.mkdtemp(prefix="velmor-app-run-"))
        os.chmod(self.runtime, 0o700)
        self.xdg = {n: self.home / d for n, d in (("CONFIG", ".config"), ("DATA", ".local/share"),
                                                  ("STATE", ".local/state"), ("CACHE", ".cache"))}
        for folder in (self.home, *self.xdg.values()):
            folder.mkdir(parents=True, exist_ok=True)
            os.chmod(folder, 0o700)
        self.settings_file = self.xdg["CONFIG"] / "velmor" / "Velmor.conf"
        if settings is not None:
            self.settings_file.parent.mkdir(mode=0o700, exist_ok=True)
            self.settings_file.write_text(settings)
        self.log = App.log_path(work)
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "USER", "LOGNAME")}
        env.update({"HOME": str(self.home), "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": str(self.runtime),
                    "VELMOR_RESOURCES": str(resources),
                    **({"VELMOR_TEST_ISLAND_REPORT": str(report)} if report else {}),
                    **{f"XDG_{n}_HOME": str(p) for n, p in self.xdg.items()}})
        self.output = open(work / "app-output.txt", "w")
        self.binary, self.env, self.report = binary, env, report
        self.proc = subprocess.Popen([binary, *args], env=env, stdout=self.output, stderr=subprocess.STDOUT)
        self.wait_log("Velmor folder", "the start-up to reach the folder")

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def wait_log(self, needle, what, timeout=30):
        deadline = time.monotonic() + timeout
        while needle not in self.log_text():
            check(self.proc.poll() is None, f"Velmor ended with status {self.proc.returncode} waiting for {what}")
            check(time.monotonic() < deadline, f"timed out waiting for {what}; log:\n{self.log_text()[-3000:]}")
            time.sleep(0.1)

    @staticmethod
    def log_path(work):
        """Where the application started in `work` keeps its log."""
        return work / "home" / ".local/state" / "velmor" / "logs" / "qd.log"

    def open_link(self, link):
        """Hands a velmor: link to the running application, as the desktop does."""
        subprocess.run([self.binary, link], env=self.env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def island(self):
        """What the island's test report says now (the app must be started with `report`)."""
        try:
            return json.loads((Path(self.report) / "island.json").read_text())
        except (OSError, ValueError):
            return None

    def wait_island(self, test, what, timeout=30):
        """The island open and settled with `test(report)` true."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.island()
            if state and state.get("mode") == "expanded" and state.get("settled") and test(state):
                return state
            check(self.proc.poll() is None, f"Velmor ended with status {self.proc.returncode} waiting for {what}")
            check(time.monotonic() < deadline, f"the island never showed {what}; last report: {state!r}")
            time.sleep(0.1)

    def still_up(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            check(self.proc.poll() is None, f"Velmor ended with status {self.proc.returncode}")
            time.sleep(0.1)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.output.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def deep_config_survives(args, work):
    folder = make_folder(work / "Velmor", deep_json())
    settings = f"[General]\nvelmorFolderBookmark={folder}\nvelmorFolderPath={folder}\n"
    app = App(args.app, work, args.resources, settings=settings)
    try:
        app.wait_log(f"Velmor folder: {folder}", "the deep folder to be in use")
        app.still_up(3)
        # Written again while Velmor watches it: the reload must not crash either.
        (folder / "data" / "config.json").write_text(deep_json() + "\n")
        app.still_up(3)
    finally:
        app.stop()


def foreign_folders_refused(args, work):
    open_folder = make_folder(work / "Open")
    os.chmod(open_folder, 0o777)
    open_data = make_folder(work / "OpenData")
    os.chmod(open_data / "data", 0o777)
    app = App(args.app, work, args.resources, args=[str(open_folder)])
    try:
        app.wait_log(f"Velmor folder: refused {open_folder}", "the open folder to be refused")
        log = app.log_text()
        check("other people can change it" in log, f"the refusal says why: {log[-2000:]}")
        check(f"Velmor folder: {open_folder}\n" not in log, "the open folder became the user's folder")
        app.still_up(1)
    finally:
        app.stop()
    app = App(args.app, work / "second", args.resources, args=[str(open_data)])
    try:
        app.wait_log(f"Velmor folder: refused {open_data}", "the folder with an open data folder to be refused")
        settings = app.settings_file.read_text() if app.settings_file.exists() else ""
        check(str(open_data) not in settings, f"the refused folder was saved: {settings}")
    finally:
        app.stop()


def home_knows_the_folder(args, work):
    folder = make_folder(work / "Velmor")
    settings = f"[General]\nvelmorFolderBookmark={folder}\nvelmorFolderPath={folder}\n"
    report = work / "report"
    report.mkdir()
    app = App(args.app, work, args.resources, settings=settings, report=report)
    try:
        app.wait_log(f"Velmor folder: {folder}", "the folder to be in use")
        deadline = time.monotonic() + 30
        sentence = None
        while time.monotonic() < deadline:
            try:
                sentence = json.loads((report / "island.json").read_text()).get("home_sentence")
            except (OSError, ValueError):
                sentence = None
            if sentence:
                break
            check(app.proc.poll() is None, f"Velmor ended with status {app.proc.returncode}")
            time.sleep(0.2)
        check(sentence == "Your folder is not read yet.", f"the home view says {sentence!r}")
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--resources", required=True)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    args.app = str(Path(args.app).resolve())
    args.resources = str(Path(args.resources).resolve())
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-app-folder-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    try:
        for step in (deep_config_survives, foreign_folders_refused, home_knows_the_folder):
            place = work / step.__name__
            place.mkdir()
            step(args, place)
            print(f"ok {step.__name__}", flush=True)
    except Failed as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
