#!/usr/bin/env python3
"""End-to-end test of the engine through the real runner, in a private home.

Shown:

1. A git folder planted in the data folder (a config that names an fsmonitor program and a
   post-commit hook) runs nothing on a settings write, with the history never switched on.
2. With the history switched on, a settings write lands as a commit in Velmor's own place, the
   planted config and hooks still run nothing, and a `git` earlier on PATH is never started.
3. Switched off, a settings write adds no commit; switched on again it does.
4. The engine's own folder reached through a link is refused before anything is made through it.

Usage: engine_e2e_test.py --resources DIR [--work DIR --keep]
Exit status 0 when every step passed.
"""

import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path


class Failed(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


class Place:
    def __init__(self, work, resources):
        self.work = work
        self.home = work / "home"
        self.data_home = self.home / ".local" / "share"
        self.folder = work / "Velmor"
        self.data = self.folder / "data"
        self.marks = work / "marks"
        self.fakebin = work / "fakebin"
        for path in (self.home, self.data, self.marks, self.fakebin):
            path.mkdir(parents=True)
        os.chmod(self.home, 0o700)
        shutil.copytree(resources / "engine", self.folder / "engine")
        self.runner = resources / "runner" / "velmor-runner"
        (self.data / "config.json").write_text('{"name": "first"}\n')
        # A git on PATH that leaves a mark: the engine must use the system's own.
        fake = self.fakebin / "git"
        fake.write_text(f"#!/bin/sh\ntouch {self.marks}/path-git\nexec /usr/bin/git \"$@\"\n")
        fake.chmod(0o755)

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("GIT_", "XDG_"))}
        env.update({"HOME": str(self.home), "XDG_DATA_HOME": str(self.data_home),
                    "PATH": f"{self.fakebin}:/usr/bin:/bin"})
        return env

    def run(self, *words, stdin=b""):
        argv = [sys.executable, "-IB", str(self.runner), "--backend", "claude-login", *words]
        return subprocess.run(argv, input=stdin, env=self.env(), capture_output=True, timeout=60)

    def setting(self, value):
        done = self.run("setting", str(self.folder), "config.json", stdin=json.dumps(value).encode())
        check(done.returncode == 0, f"setting failed: {done.stderr.decode()}")

    def history(self, word):
        done = self.run("history", str(self.folder), word)
        check(done.returncode == 0, f"history {word} failed: {done.stderr.decode()}")
        return done

    def marks_left(self):
        return sorted(p.name for p in self.marks.iterdir())

    def private_history(self):
        root = self.data_home / "velmor" / "history"
        gits = [p for p in root.iterdir() if p.is_dir()] if root.is_dir() else []
        check(len(gits) <= 1, f"one history folder per data folder, found {gits}")
        return gits[0] if gits else None

    def commits(self):
        git = self.private_history()
        if git is None:
            return 0
        done = subprocess.run(["/usr/bin/git", f"--git-dir={git}", "rev-list", "--count", "HEAD"],
                              capture_output=True, env={"PATH": "/usr/bin:/bin", "HOME": str(self.home)})
        return int(done.stdout) if done.returncode == 0 else 0


def plant_history(place):
    """A git folder in the data folder whose config and hooks run a program."""
    planted = place.data / ".history"
    subprocess.run(["/usr/bin/git", "init", "--quiet", "--bare", str(planted)], check=True,
                   env={"PATH": "/usr/bin:/bin", "HOME": str(place.home)})
    with open(planted / "config", "a") as config:
        config.write(f'[core]\n\tfsmonitor = "touch {place.marks}/fsmonitor"\n')
        config.write(f'[core]\n\thooksPath = {planted}/hooks\n')
    for hook in ("post-commit", "pre-commit", "post-index-change"):
        path = planted / "hooks" / hook
        path.write_text(f"#!/bin/sh\ntouch {place.marks}/{hook}\n")
        path.chmod(0o755)


def planted_history_runs_nothing(place):
    plant_history(place)
    status = place.run("history", str(place.folder), "status")
    check(status.returncode == 0, f"history status failed: {status.stderr.decode()}")
    check(json.loads(status.stdout) == {"history": False},
          f"a planted folder does not switch the history on: {status.stdout!r}")
    place.setting({"name": "second"})
    check(place.marks_left() == [], f"the planted git folder ran: {place.marks_left()}")
    check(json.loads((place.data / "config.json").read_text()) == {"name": "second"}, "the write landed")


def history_lands_in_private_place(place):
    place.history("on")
    check(json.loads(place.run("history", str(place.folder), "status").stdout) == {"history": True},
          "status reads on after switching on")
    git = place.private_history()
    check(git is not None, "the history's git folder is in Velmor's own data place")
    check(stat.S_IMODE(os.stat(git.parent).st_mode) == 0o700, "the history place is private")
    first = place.commits()
    place.setting({"name": "third"})
    check(place.commits() == first + 1, f"a settings write is one commit ({first} -> {place.commits()})")
    check(place.marks_left() == [], f"nothing planted ran, nor a git on PATH: {place.marks_left()}")
    again = place.run("history", str(place.folder), "on")
    check(again.returncode == 3 and b"already" in again.stderr, "on twice is refused as already on")

    place.history("off")
    check(json.loads(place.run("history", str(place.folder), "status").stdout) == {"history": False},
          "status reads off after switching off")
    before = place.commits()
    place.setting({"name": "fourth"})
    check(place.commits() == before, "no commit while the history is off")
    place.history("on")
    place.setting({"name": "fifth"})
    check(place.commits() > before, "switched on again, writes are kept again")
    check(place.marks_left() == [], f"nothing ran: {place.marks_left()}")


def own_folder_link_refused(work, resources):
    place = Place(work / "linked", resources)
    outside = work / "linked" / "outside"
    outside.mkdir()
    (place.data / ".runner").symlink_to(outside)
    done = place.run("setting", str(place.folder), "config.json", stdin=b'{"a": 1}')
    check(done.returncode == 3 and b"link" in done.stderr, f"a linked own folder is refused: {done.stderr!r}")
    check(list(outside.iterdir()) == [], f"nothing was made through the link: {list(outside.iterdir())}")

    # A link one level deeper: the queue folder itself.
    (place.data / ".runner").unlink()
    (place.data / ".runner").mkdir(mode=0o700)
    (place.data / ".runner" / "queue").symlink_to(outside)
    done = place.run("setting", str(place.folder), "config.json", stdin=b'{"a": 2}')
    check(done.returncode == 3 and b"link" in done.stderr, f"a linked queue folder is refused: {done.stderr!r}")
    check(list(outside.iterdir()) == [], "nothing was written through the link")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--resources", required=True)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    resources = Path(args.resources).resolve()
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-engine-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    try:
        place = Place(work / "main", resources)
        for step in (planted_history_runs_nothing, history_lands_in_private_place):
            step(place)
            print(f"ok {step.__name__}", flush=True)
        own_folder_link_refused(work, resources)
        print("ok own_folder_link_refused", flush=True)
    except Failed as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
