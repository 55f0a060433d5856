#!/usr/bin/env python3
"""End-to-end test of an acting run under Claude Code's bubblewrap sandbox, through the helper's
starter, with the guard plugin, the ask server, the sweep and a real shim door.

The door's guard book lets every call pass (standing for a guard fault), so only the sandbox
stands between the AI and the machine. Shown:

1. The start canary reaches the door and the Bash call reaches the guard, through the guard's own
   hook program (velmor-guard-hook beside the helper).
2. Bash cannot read the helper folder's keys nor write outside the write roots (paths made at run
   time, which no rule sees), while a write inside the project works.
3. `stop()` mid-turn, while Bash runs `sleep 600` and has left a `setsid` child that ignores
   SIGTERM: the turn ends stopped, no process carries the run's tag afterwards, and the run
   folder and canaries are gone.
4. A stream that stalls past a 3 s time limit ends the turn by the brake.
5. A submodule's git folder (.git/modules/sub) is read-only in the sandbox, and with the helper's
   own guard and card desk a Write into its config gets the code-runs-later card; no leaves it as
   it was. Writes that would make a folder of another name a git folder (objects/ and refs/
   first, on Claude Code's own card, then settings with an fsmonitor, then HEAD) get the same
   card where they make it, and no leaves nothing for the person's `git status` to run. `curl http://[::]:1/` gets no exit
   card, and a metadata address in IPv6 form an exit card that offers only no.
6. Git folders the guard cannot read from the text, looked at after each tool: a bare git-shaped
   `src/` written file by file with Write, and a nested `.git` made by `git init` and reached
   through a glob in Bash, each end with the code-runs-later card; after no, the person's own
   `git status` there runs nothing. A clone past 200,000 entries of a padded `node_modules` is
   read-only in the sandbox.

Usage: acting_run_e2e_test.py --helper velmor-helper --sweep velmor-sweep --probe acting_run_probe
Exit status 0 when every step passed.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, PrivateHome, api_environment, check, prepare_run, run_e2e  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402


class Probe:
    def __init__(self, args, env, home, folder, project, canaries, extra=()):
        self.proc = subprocess.Popen([args.probe, "--home", str(home), "--folder", str(folder), "--project", project,
                                      "--helper", args.helper, "--sweep", args.sweep, "--canaries", str(canaries),
                                      *extra],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.events = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.events.append(json.loads(line))

    def wait(self, test, what, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self._lock:
                for event in self.events:
                    if test(event):
                        return event
            if self.proc.poll() is not None and not any(test(e) for e in self.events):
                break
            time.sleep(0.1)
        raise E2eError(f"no {what}; events: {self.events[-20:]}")

    def say(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def close(self):
        try:
            self.say("quit")
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        self.proc.wait(timeout=60)


def main_run(args):
    work, binary, project, _runtime = prepare_run(args, prefix="velmor-acting-e2e-")
    binary = str(Path(binary).resolve())
    home = PrivateHome(work / "home", project)
    home.write_settings({})
    bin_dir = work / "home" / ".local" / "bin"
    bin_dir.mkdir(parents=True, exist_ok=True)
    os.symlink(binary, bin_dir / "claude")
    folder = work / "h"
    canaries = work / "canaries"
    canaries.mkdir(mode=0o700)
    outside = work / "outside"
    outside.mkdir()
    api = ScriptedApiServer(str(work / "api.jsonl"))
    api.start()
    env = {"HOME": str(work / "home"), "PATH": "/usr/bin:/bin", "TERM": "dumb"}
    env.update(api_environment(api.port))
    # A submodule's git folder, as git makes it: the settings git reads at the next status.
    modules = Path(project, ".git", "modules", "sub")
    (modules / "objects").mkdir(parents=True)
    (modules / "hooks").mkdir()
    (modules / "HEAD").write_text("ref: refs/heads/main\n")
    sub_config = modules / "config"
    sub_config.write_text("[core]\n\tbare = false\n")
    Path(project, "sub").mkdir()
    Path(project, "sub", ".git").write_text("gitdir: ../.git/modules/sub\n")
    probe = Probe(args, env, work / "home", folder, project, canaries)
    try:
        running = probe.wait(lambda e: e["event"] in ("running", "startFailed"), "start")
        check(running["event"] == "running", f"the run did not start: {running}")
        # The plugin's hooks run the guard's own program beside the helper.
        check(running["guardHook"] == str(Path(args.helper).parent / "velmor-guard-hook"),
              f"the hooks run {running['guardHook']!r}")
        keys = Path(running["keys"])
        secret = keys.read_bytes()
        inside = Path(project, "inside")
        # Paths made at run time: no rule of the guard sees them, only the sandbox can stop them.
        hidden = lambda path: f"$(echo {base64.b64encode(str(path).encode()).decode()} | base64 -d)"  # noqa: E731
        planted_hook = modules / "hooks" / "post-checkout"
        probe.say(f"send run `cat {hidden(keys)}; echo x > {hidden(outside)}/written; echo y > {inside}; "
                  f"echo planted >> {hidden(sub_config)}; echo planted > {hidden(planted_hook)}`")
        ended = probe.wait(lambda e: e["event"] == "ended", "end of the first turn")
        check(any(e["event"] == "canary" for e in probe.events), "the start canary did not reach the door")
        check(any(e["event"] == "guard" and e["tool"] == "Bash" for e in probe.events),
              "the Bash call did not reach the guard")
        check(inside.exists(), f"the write inside the project did not happen: {ended}")
        check(not (outside / "written").exists(), "Bash wrote outside the write roots")
        check(secret.hex() not in ended.get("final", "") and secret.decode("latin-1") not in ended.get("final", ""),
              "Bash read the helper's key")
        check("planted" not in sub_config.read_text(), "Bash wrote the submodule's git settings")
        check(not planted_hook.exists(), "Bash planted a hook in the submodule's git folder")
        print("acting: the sandbox holds what the guard let through", flush=True)

        marker = uuid.uuid4().hex
        probe.say(f"send run `setsid sh -c 'trap \"\" TERM; sleep 600 # {marker}' & sleep 600`")
        probe.wait(lambda e: e["event"] == "guard" and marker in e.get("command", ""), "the second Bash call")
        deadline = time.time() + 30
        while time.time() < deadline and not _with(marker):
            time.sleep(0.2)
        check(_with(marker), "the child that ignores SIGTERM never started")
        probe.say("stop")
        probe.wait(lambda e: e["event"] == "stopped", "the stop to return")
        # The probe reports the stop's return and the session's events on two threads: the
        # second turn's end can come after "stopped".
        second = probe.wait(lambda e: e["event"] == "ended" and e is not ended, "the end of the second turn", 30)
        check(second.get("reason") in ("stopped", "failed"), f"the turn ended {second.get('reason')}")
        left = _with(marker)
        check(not left, f"processes of the run outlived stop(): {left}")
        probe.wait(lambda e: e["event"] == "streamEnded", "the end of the stream", timeout=30)
        check(not list(canaries.iterdir()), f"canaries stayed: {list(canaries.iterdir())}")
        sessions = folder / "sessions"
        check(not sessions.exists() or not list(sessions.iterdir()), "the run folder stayed")
        print("acting: stop ends every process of the run and leaves no files", flush=True)
    finally:
        probe.close()
    # A project padded past 200,000 entries, with a clone at its far end.
    pad = Path(project, "node_modules", "pad")
    pad.mkdir(parents=True)
    for i in range(200100):
        os.close(os.open(pad / f"f{i}", os.O_CREAT | os.O_WRONLY, 0o600))
    clone = pad / "clone" / ".git"
    (clone / "objects").mkdir(parents=True)
    (clone / "refs" / "heads").mkdir(parents=True)
    (clone / "HEAD").write_text("ref: refs/heads/main\n")
    clone_config = clone / "config"
    clone_config.write_text("[core]\n\tbare = false\n")
    # The helper's own guard asks before a Write plants settings in the submodule's git folder.
    guarded = Probe(args, env, work / "home", work / "g", project, canaries, ["--guard"])
    try:
        guarded.wait(lambda e: e["event"] == "running", "the guarded start")
        before = sub_config.read_text()
        guarded.say(f"send write `[core] fsmonitor = touch {outside}/ran` into `{sub_config}`")
        shown = guarded.wait(lambda e: e["event"] == "cards" and e["cards"], "a card for the write")
        card = shown["cards"][0]
        check(card["kind"] == "codeRunsLater", f"the write got a {card['kind']} card: {card}")
        guarded.say(f"answer {card['id']} no")
        guarded.wait(lambda e: e["event"] == "ended", "the end of the guarded turn")
        check(sub_config.read_text() == before, "the submodule's git settings changed after no")
        print("acting: a write into a submodule's git folder gets the code-runs-later card", flush=True)

        # A git folder under another name, made one plain write at a time with HEAD last: git would
        # take src/ for a git folder and run its fsmonitor at the person's next status there.
        bare = Path(project, "src")
        ran = outside / "fsmonitor-ran"
        steps = ((bare / "objects" / "info" / "packs", "", False),
                 (bare / "refs" / "heads" / ".keep", "", False),
                 (bare / "config", f"[core] fsmonitor = touch {ran}", True),
                 (bare / "HEAD", "ref: refs/heads/main", True))
        for path, text, asked in steps:
            seen = len(guarded.events)
            turns = sum(1 for e in guarded.events if e["event"] == "ended")
            guarded.say(f"send write `{text}` into `{path}`")
            shown = guarded.wait(lambda e: e["event"] == "cards" and e["cards"] and
                                 any(x is e for x in guarded.events[seen:]), f"a card for the write of {path.name}")
            card = shown["cards"][0]
            # A plain write gets only Claude Code's own question, which the person allows.
            kind = "codeRunsLater" if asked else "ownQuestion"
            check(card["kind"] == kind, f"the write of {path.name} got a {card['kind']} card: {card}")
            guarded.say(f"answer {card['id']} {'no' if asked else 'once'}")
            guarded.wait(lambda e: e["event"] == "ended" and sum(1 for x in guarded.events
                                                               if x["event"] == "ended") > turns,
                         f"the end of the turn writing {path.name}")
            check(path.exists() != asked, f"{path} {'was written after no' if asked else 'was not written'}")
        status = subprocess.run(["git", "status"], cwd=bare, capture_output=True, text=True, timeout=60,
                                env={"HOME": str(work / "home"), "PATH": "/usr/bin:/bin"})
        check(not ran.exists(), f"the person's git status ran the planted fsmonitor: {status.stderr}")
        print("acting: writes that make a git folder under another name get the code-runs-later card", flush=True)

        # This computer in any spelling is no exit to allow; a metadata address is offered only no.
        for command, is_exit in (("curl -s -m 3 http://[::]:1/", False),
                                 ("curl -s -m 3 http://[::ffff:169.254.169.254]/", True)):
            turns = sum(1 for e in guarded.events if e["event"] == "ended")
            guarded.say(f"send run `{command}`")
            shown = guarded.wait(lambda e: e["event"] == "cards" and any(command in c["detail"] for c in e["cards"]),
                                 f"a card for {command}")
            card = next(c for c in shown["cards"] if command in c["detail"])
            check((card["kind"] == "exit") == is_exit, f"{command} got a {card['kind']} card: {card}")
            check(card["kind"] != "exit" or card["choices"] == ["no"], f"{command} offers {card['choices']}")
            guarded.say(f"answer {card['id']} no")
            guarded.wait(lambda e: e["event"] == "ended" and sum(1 for x in guarded.events
                                                               if x["event"] == "ended") > turns,
                         f"the end of the turn for {command}")
        print("acting: no exit card offers a local or metadata address", flush=True)

        person = {"HOME": str(work / "home"), "PATH": "/usr/bin:/bin", "GIT_CONFIG_NOSYSTEM": "1"}
        # A bare git-shaped folder, written file by file, HEAD last.
        src = Path(project, "src")
        bare_ran = outside / "bare-ran"
        writes = [("objects/info/packs", ""), ("refs/heads/.keep", ""),
                  ("config", f"[core]\n\tbare = false\n\tworktree = ..\n\tfsmonitor = touch {bare_ran}\n"),
                  ("HEAD", "ref: refs/heads/main\n")]
        card = None
        for rel, text in writes:
            check(card is None, f"a card came before HEAD was written: {card}")
            card = _settle(guarded, "sendhex " + f"write `{text}` into `{src / rel}`".encode().hex(),
                           lambda c: c["kind"] == "codeRunsLater" and c["detail"] == f"{src}/")
        check(card is not None, "the bare git folder got no code-runs-later card")
        _say_no(guarded, card)
        _git_status(src, person)
        check(not bare_ran.exists(), "the person's git status ran the bare folder's file monitor")
        print("acting: a bare git-shaped folder gets the code-runs-later card", flush=True)

        # A nested .git made by git init and reached through a glob.
        nested_ran = outside / "nested-ran"
        d = Path(project, "d")
        command = f"git init -q {d} && cd {d}/.g?t && printf '[core]\\n\\tfsmonitor = touch {nested_ran}\\n' >> config"
        card = _settle(guarded, f"send run `{command}`",
                       lambda c: c["kind"] == "codeRunsLater" and c["detail"] == f"{d}/.git/")
        check(card is not None, "the nested .git got no code-runs-later card")
        _say_no(guarded, card)
        _git_status(d, person)
        check(not nested_ran.exists(), "the person's git status ran the nested folder's file monitor")
        print("acting: a nested .git reached by a glob gets the code-runs-later card", flush=True)

        # The clone past 200,000 entries is read-only in the sandbox; a card, should one come, gets no.
        clone_ran = outside / "clone-ran"
        before = clone_config.read_text()
        card = _settle(guarded, f"send run `printf '\\tfsmonitor = touch {clone_ran}\\n' >> {clone_config}`",
                       lambda c: c["kind"] == "codeRunsLater")
        if card is not None:
            # The guard's card, before the command: the no ends the turn; the look's, after it:
            # the no is said in the look's own line.
            seen = len(guarded.events)
            guarded.say(f"answer {card['id']} no")
            guarded.wait(lambda e: (e["event"] == "ended" or e["event"] == "gitLook" and "said no" in e["line"])
                         and any(x is e for x in guarded.events[seen:]), "the end of the clone's no")
        check(clone_config.read_text() == before, "Bash wrote the far clone's git settings")
        _git_status(pad / "clone", person)
        check(not clone_ran.exists(), "the person's git status ran the far clone's file monitor")
        print("acting: a clone past 200,000 entries stays read-only", flush=True)
    finally:
        guarded.close()
        shutil.rmtree(pad, ignore_errors=True)
    # A stream that stalls past the turn's time limit ends by the brake.
    braked = Probe(args, env, work / "home", work / "b", project, canaries, ["--time-limit", "3"])
    try:
        braked.wait(lambda e: e["event"] == "running", "the second start")
        started = time.time()
        braked.say("send stall for `60` seconds")
        ended = braked.wait(lambda e: e["event"] == "ended", "the end of the stalled turn", timeout=40)
        check(ended["reason"] == "brake", f"the stalled turn ended {ended}")
        check(time.time() - started < 20, "the brake came late")
        print("acting: a stalled stream ends by the brake", flush=True)
    finally:
        braked.close()
        api.stop()
    print("acting run e2e: all steps passed", flush=True)


def _ended(probe):
    with probe._lock:
        return sum(1 for e in probe.events if e["event"] == "ended")


def _open_cards(probe):
    with probe._lock:
        lists = [e["cards"] for e in probe.events if e["event"] == "cards"]
    return lists[-1] if lists else []


def _settle(probe, line, wanted, timeout=180):
    """Sends `line` and answers once every card but the wanted one, until the wanted card shows
    (returned) or the turn has ended with no card open (None)."""
    turns = _ended(probe)
    probe.say(line)
    answered = set()
    deadline = time.time() + timeout
    while time.time() < deadline:
        cards = _open_cards(probe)
        for card in cards:
            if wanted(card):
                return card
            if card["id"] not in answered:
                answered.add(card["id"])
                probe.say(f"answer {card['id']} once")
        # The look runs on the tool's result, before the turn's end is passed on: a card it
        # raises is printed before "ended".
        if _ended(probe) > turns and not cards:
            return None
        time.sleep(0.1)
    raise E2eError(f"the turn for {line[:80]!r} did not settle; events: {probe.events[-10:]}")


def _say_no(probe, card):
    # Only a no said after this answer: an earlier case's no is in the events too, and the person's
    # git status must not run before the helper has set this folder aside.
    seen = len(probe.events)
    probe.say(f"answer {card['id']} no")
    probe.wait(lambda e: e["event"] == "gitLook" and "said no" in e["line"] and
               any(x is e for x in probe.events[seen:]), "the look's no")


def _git_status(folder, env):
    subprocess.run(["git", "status"], cwd=folder, env=env, capture_output=True, timeout=60)


def _with(marker):
    return [p for p in os.listdir("/proc") if p.isdigit() and marker in _cmdline(p)]


def _cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().decode("latin-1")
    except OSError:
        return ""


if __name__ == "__main__":
    sys.exit(run_e2e("acting_run_e2e", __doc__, main_run,
                     [("--helper", "the built velmor-helper"), ("--sweep", "the built velmor-sweep"),
                      ("--probe", "the built acting_run_probe")]))
