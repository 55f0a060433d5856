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
import sys
import tempfile
import time
from pathlib import Path
from claude_session import E2eError, check  # noqa: E402
from app_window import App, plain_folder  # noqa: E402

DEPTH = 300_000
PLAIN = '{"name": "plain"}\n'


def deep_json():
    return '{"a":' + "[" * DEPTH + "]" * DEPTH + "}"


def deep_config_survives(args, work):
    folder = plain_folder(work / "Velmor", deep_json())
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
    open_folder = plain_folder(work / "Open", PLAIN)
    os.chmod(open_folder, 0o777)
    open_data = plain_folder(work / "OpenData", PLAIN)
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
    folder = plain_folder(work / "Velmor", PLAIN)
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
    except E2eError as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
