#!/usr/bin/env python3
"""End-to-end test of the push hold's git environment with the real git.

`velmor-helper hold-check env --folder F` prints the configuration entries that the helper gives a
session whose pushes are held; a real `git push` run with them lands in F instead of the remote:

1. The push succeeds for the pushing git, and the remote is untouched.
2. F holds one bare repository named by the blob id of the address and a line feed, with the
   pushed branch, `velmor-url` (the address as git gave it) and `velmor-from` (the pushing
   repository's git folder). F holds a space, and the address holds a backslash and an "n", which
   a shell's echo would have rewritten.
3. A second push to the same address lands in the same held repository; another address gets its
   own.

Usage: push_hold_e2e_test.py --helper velmor-helper [--work DIR]
Exit status 0 when every step passed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

GIT = "/usr/bin/git"


def check(condition, message):
    if not condition:
        print("FAIL: " + message, file=sys.stderr)
        sys.exit(1)


def git(args, cwd, env, ok=True):
    done = subprocess.run([GIT] + args, cwd=cwd, env=env, capture_output=True, text=True, timeout=60)
    if ok:
        check(done.returncode == 0, f"git {' '.join(args)} failed: {done.stderr}")
    return done


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--work")
    options = parser.parse_args()
    if options.work:
        shutil.rmtree(options.work, ignore_errors=True)
        os.makedirs(options.work)
        work = Path(options.work).resolve()
    else:
        work = Path(tempfile.mkdtemp(prefix="velmor-push-hold-")).resolve()

    home = work / "home"
    home.mkdir()
    base = {"PATH": "/usr/bin:/bin", "HOME": str(home), "GIT_CONFIG_NOSYSTEM": "1", "LANG": "C"}
    base.update({"GIT_AUTHOR_NAME": "a", "GIT_AUTHOR_EMAIL": "a@b", "GIT_COMMITTER_NAME": "a",
                 "GIT_COMMITTER_EMAIL": "a@b"})

    hold = work / "held pushes"
    hold.mkdir()
    printed = subprocess.run([options.helper, "hold-check", "env", "--folder", str(hold)], env=base,
                             capture_output=True, text=True, timeout=30)
    check(printed.returncode == 0, f"hold-check env failed: {printed.stderr}")
    held = dict(base)
    for line in printed.stdout.splitlines():
        name, _, value = line.partition("\t")
        held[name] = value
    check(held.get("GIT_CONFIG_COUNT") == "2", f"unexpected entries: {printed.stdout!r}")

    refused = subprocess.run([options.helper, "hold-check", "env", "--folder", "relative"], env=base,
                             capture_output=True, text=True, timeout=30)
    check(refused.returncode == 2 and "usage: hold-check env" in refused.stderr, "a relative hold folder was taken")

    remote = work / "re\\nmote.git"
    git(["init", "-q", "--bare", str(remote)], work, base)
    other = work / "other.git"
    git(["init", "-q", "--bare", str(other)], work, base)
    local = work / "local"
    local.mkdir()
    git(["init", "-q", "-b", "main"], local, base)
    (local / "file.txt").write_text("one\n")
    git(["add", "file.txt"], local, base)
    git(["commit", "-qm", "one"], local, base)
    head = git(["rev-parse", "HEAD"], local, base).stdout.strip()

    address = str(remote)
    git(["push", address, "main"], local, held)
    check(git(["for-each-ref"], remote, base).stdout == "", "the real remote received the push")

    blob = subprocess.run([GIT, "hash-object", "--stdin"], input=address + "\n", capture_output=True, text=True,
                          env=base).stdout.strip()
    entries = sorted(os.listdir(hold))
    check(entries == [blob + ".git"], f"hold folder holds {entries}, expected {blob}.git")
    repo = hold / (blob + ".git")
    check((repo / "velmor-url").read_text() == address + "\n", "velmor-url is not the address")
    check((repo / "velmor-from").read_text() == str(local / ".git") + "\n",
          f"velmor-from is {(repo / 'velmor-from').read_text()!r}")
    check(git(["rev-parse", "refs/heads/main"], repo, base).stdout.strip() == head, "the held branch is wrong")

    (local / "file.txt").write_text("two\n")
    git(["commit", "-qam", "two"], local, base)
    git(["push", address, "main"], local, held)
    git(["push", str(other), "main"], local, held)
    entries = sorted(os.listdir(hold))
    check(len(entries) == 2 and blob + ".git" in entries, f"two addresses should give two holds: {entries}")
    check(git(["for-each-ref"], other, base).stdout == "", "the second remote received the push")

    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    print("push hold e2e: all steps passed")


if __name__ == "__main__":
    main()
