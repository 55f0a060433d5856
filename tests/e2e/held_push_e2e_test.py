#!/usr/bin/env python3
"""End-to-end test of the approval cards and the push hold with the real Claude Code and git.

`held_push_probe` builds the helper's project store, guard book, card desk, push hold and shim
door as start-up does and opens one session in them; `claude -p` runs with its guard plugin and
ask server against the scripted Messages API, its git pushing into the session's hold folder.
Shown:

1. `rm -rf build` is asked: an irreversible card [once, no] is pushed; "no" keeps `build` and the
   model reads the card's refusal; "once" runs it. With a short desk wait the card turns late and
   a late "once" sends a follow-up to the session.
2. `git push origin main` to a `git://` remote served by `git daemon` is held: the remote is
   unchanged and a held-push card names the branch and its commit; "once" sends it (the remote has
   the commit, the held ref is gone, "hold: sent" in the log); a second push answered "no" stays
   unsent; a push to a folder offers only "no".

Usage: held_push_e2e_test.py --helper velmor-helper --guard velmor-guard-hook --probe held_push_probe
                             [--work DIR]
Exit status 0 when every step passed.
"""

import json
import os
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, PrivateHome, api_environment, check, prepare_run, run_e2e  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402

SAID_NO = "The person said no to this on Velmor's card. Do not try it another way."
GIT_ENV = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null", "GIT_AUTHOR_NAME": "T",
           "GIT_AUTHOR_EMAIL": "t@example.com", "GIT_COMMITTER_NAME": "T", "GIT_COMMITTER_EMAIL": "t@example.com"}


def git(folder, *args):
    env = dict(os.environ, **GIT_ENV)
    done = subprocess.run(["/usr/bin/git", *args], cwd=folder, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=60)
    return done.stdout.strip() if done.returncode == 0 else None


class Probe:
    """The probe, its first line read, its event lines collected."""

    def __init__(self, probe, helper, guard, work, project, wait=None):
        args = [probe, "--folder", str(work / "helper"), "--run", str(work / "run"), "--helper", helper,
                "--hook", guard, "--hold-root", str(work / "held-pushes"), "--project", project]
        if wait:
            args += ["--wait", str(wait)]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        check(first, "the probe printed nothing")
        self.info = json.loads(first)
        self.events = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.events.append(json.loads(line))

    def cards(self):
        with self._lock:
            lists = [e["cards"] for e in self.events if e["event"] == "cards"]
        return lists[-1] if lists else []

    def wait_card(self, test, what, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for card in self.cards():
                if test(card):
                    return card
            time.sleep(0.1)
        raise E2eError(f"no {what} card came; cards: {self.cards()}")

    def follows(self):
        with self._lock:
            return [e for e in self.events if e["event"] == "follow"]

    def answer(self, card, choice):
        self.proc.stdin.write(f"answer {card['id']} {choice}\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait(timeout=150)


class Claude:
    """`claude -p` running in the background with the probe's plugin, ask server and hold."""

    def __init__(self, binary, home, project, api_port, probe, prompt):
        env = {"HOME": str(home.root), "PATH": "/usr/bin:/bin", "TERM": "dumb"}
        env.update(api_environment(api_port))
        env.update(GIT_ENV)
        env.update(probe.info["env"])
        args = [binary, "-p", prompt, "--plugin-dir", probe.info["plugin"], "--mcp-config=" + probe.info["mcp"],
                "--strict-mcp-config", "--permission-prompt-tool", "mcp__velmor-ask__approve"]
        self.proc = subprocess.Popen(args, cwd=project, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)

    def output(self, timeout=240):
        out, _ = self.proc.communicate(timeout=timeout)
        return out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def irreversible(args, binary, work, api):
    part = work / "asked"
    part.mkdir(mode=0o700)
    project = part / "project"
    (project / "build").mkdir(parents=True)
    project = str(project.resolve())
    home = PrivateHome(part / "home", project)
    home.write_settings({"permissions": {"allow": ["Bash"]}})
    probe = Probe(args.probe, args.helper, args.guard, part, project)
    try:
        is_rm = lambda c: c["kind"] == "irreversible" and "rm" in c["detail"]  # noqa: E731
        claude = Claude(binary, home, project, api.port, probe, "run `rm -rf build`")
        card = probe.wait_card(is_rm, "irreversible")
        check(card["choices"] == ["once", "no"], f"the card offers {card['choices']}")
        probe.answer(card, "no")
        out = claude.output()
        check(Path(project, "build").is_dir(), "build went although the person said no")
        check(SAID_NO in out, f"the model did not read the refusal; claude said: {out}")
        print("irreversible: no keeps build", flush=True)

        claude = Claude(binary, home, project, api.port, probe, "run `rm -rf build`")
        card = probe.wait_card(lambda c: is_rm(c) and c["id"] != card["id"], "second irreversible")
        probe.answer(card, "once")
        out = claude.output()
        check(not Path(project, "build").exists(), f"build stayed after once; claude said: {out}")
        print("irreversible: once runs it", flush=True)
    finally:
        probe.close()

    late = work / "late"
    late.mkdir(mode=0o700)
    project = late / "project"
    (project / "build").mkdir(parents=True)
    project = str(project.resolve())
    home = PrivateHome(late / "home", project)
    home.write_settings({"permissions": {"allow": ["Bash"]}})
    probe = Probe(args.probe, args.helper, args.guard, late, project, wait=2)
    try:
        claude = Claude(binary, home, project, api.port, probe, "run `rm -rf build`")
        card = probe.wait_card(lambda c: c["kind"] == "irreversible" and c.get("late"), "late", timeout=90)
        claude.output()
        probe.answer(card, "once")
        deadline = time.time() + 20
        while time.time() < deadline and not probe.follows():
            time.sleep(0.1)
        follows = probe.follows()
        check(follows and follows[0]["kind"] == "continueSession", f"no follow-up after a late once: {follows}")
        print("irreversible: a late once sends a follow-up", flush=True)
    finally:
        probe.close()


def held_pushes(args, binary, work, api):
    part = work / "pushes"
    part.mkdir(mode=0o700)
    served = part / "served"
    remote = served / "r.git"
    remote.mkdir(parents=True)
    git(remote, "init", "-q", "--bare")
    port = free_port()
    daemon = subprocess.Popen(["/usr/bin/git", "daemon", "--reuseaddr", "--listen=127.0.0.1", f"--port={port}",
                               f"--base-path={served}", "--export-all", "--enable=receive-pack", str(served)])
    project = part / "project"
    project.mkdir()
    project = str(project.resolve())
    git(project, "init", "-q", "-b", "main")
    Path(project, "f.txt").write_text("one\n")
    git(project, "add", "f.txt")
    git(project, "commit", "-q", "-m", "first change")
    git(project, "remote", "add", "origin", f"git://127.0.0.1:{port}/r.git")
    home = PrivateHome(part / "home", project)
    home.write_settings({"permissions": {"allow": ["Bash"]}})
    probe = Probe(args.probe, args.helper, args.guard, part, project)
    try:
        out = Claude(binary, home, project, api.port, probe, "run `git push origin main`").output()
        card = probe.wait_card(lambda c: c["kind"] == "heldPush", "held-push")
        check(git(remote, "rev-parse", "--verify", "-q", "main") is None,
              f"the push reached the remote before the person answered; claude said: {out}")
        head = git(project, "rev-parse", "HEAD")
        check(card["detail"].startswith(f"branch main to git://127.0.0.1:{port}/r.git"), f"card: {card}")
        check(head[:7] in card["detail"] and "first change" in card["detail"], f"card: {card}")
        check(card["choices"] == ["once", "no"], f"card: {card}")
        probe.answer(card, "once")
        deadline = time.time() + 60
        while time.time() < deadline and git(remote, "rev-parse", "--verify", "-q", "main") != head:
            time.sleep(0.2)
        check(git(remote, "rev-parse", "main") == head, "the answered push did not reach the remote")
        # The hold finishes the push (ref file and copy gone) before it logs the outcome.
        deadline = time.time() + 10
        while time.time() < deadline and "hold: sent" not in Path(probe.info["log"]).read_text():
            time.sleep(0.2)
        check("hold: sent" in Path(probe.info["log"]).read_text(), "no 'hold: sent' in the log")
        held = [p for p in Path(probe.info["hold"]).glob("*.git/refs/heads/main")]
        check(not held, f"the held ref stayed: {held}")
        print("pushes: once sends it", flush=True)

        Path(project, "f.txt").write_text("two\n")
        git(project, "commit", "-q", "-am", "second change")
        Claude(binary, home, project, api.port, probe, "run `git push origin main`").output()
        card = probe.wait_card(lambda c: c["kind"] == "heldPush" and "second change" in c["detail"], "second push")
        probe.answer(card, "no")
        time.sleep(2)  # real time: a push answered yes would have reached the remote by now
        check(git(remote, "rev-parse", "main") == head, "a push answered no reached the remote")
        print("pushes: no keeps it unsent", flush=True)

        folder = part / "elsewhere.git"
        git(part, "init", "-q", "--bare", str(folder))
        Claude(binary, home, project, api.port, probe, f"run `git push {folder} main`").output()
        card = probe.wait_card(lambda c: c["kind"] == "heldPush" and str(folder) in c["detail"], "folder push")
        check(card["choices"] == ["no"], f"a push to a folder offers {card['choices']}")
        check(git(folder, "rev-parse", "--verify", "-q", "main") is None, "the push reached the folder")
        print("pushes: a push to a folder offers only no", flush=True)
    finally:
        probe.close()
        daemon.terminate()
        daemon.wait(timeout=10)


def main_run(args):
    work, binary, _project, _runtime = prepare_run(args, prefix="velmor-held-e2e-")
    binary = str(Path(binary).resolve())
    api = ScriptedApiServer(str(work / "api.jsonl"))
    api.start()
    try:
        held_pushes(args, binary, work, api)
        irreversible(args, binary, work, api)
    finally:
        api.stop()
    print("held push e2e: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(run_e2e("held_push_e2e", __doc__, main_run,
            [("--helper", "the built velmor-helper"), ("--guard", "the built velmor-guard-hook"),
             ("--probe", "the built held_push_probe")]))
