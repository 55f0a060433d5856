#!/usr/bin/env python3
"""End-to-end test of the helper's chat over the application's link, with the real Claude Code.

helper_link_probe starts the real helper through the real runner, as the application does, with
Claude Code in its private home and the scripted Messages API in the environment. Two talking turns
of one conversation: each streams "started", text and "ended" done back over the link; chat-lines
gives the person's and the agent's lines; the second turn reuses the session (one "launch" line).
Then an acting turn in a git project writes a file and runs `rm -rf docs`: the guard raises an
approval card for the delete, the probe answers "once", the turn ends done; "undo that" puts the
deleted files back and sets the edited file's earlier version beside it, and says so.
A Write through a link planted in the project into the home folder is refused by the guard, and
the file never appears there. A command whose `#` follows a no-break space, so the shell runs its
tail `cat` of a file outside the project, gets a card that shows the space as a mark naming it
("⟨U+00A0⟩") with the tail visible and offers no "For this project"; so does one with a braille
blank; the probe answers no and the file's text never reaches the API. `curl http://[::]:1/` gets no exit card that offers once.
The door tools over a copy of the demo folder, each called by the scripted API and its result
echoed as the turn's answer: search_notes finds a demo note by file and line; read_note of a note
with a zero-width character, marked replaced through chat-replaced, gives both warning lines
before the text; needs_me with one hidden key leaves that item out under the data header;
need_hands gives the "hands" event and an acting pass that runs the asked command.
Every probe's home is the account's home for its helper too, so the chat's scratch folder lands
there and not in the real account's home.
Last, the probe is killed while a turn runs: the link drops, and every Claude Code process the
helper hosted for it ends.

Usage: helper_chat_e2e_test.py --probe helper_link_probe --helper velmor-helper --sweep velmor-sweep
       --resources DIR [--work DIR]
Exit status 0 when every step passed.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import TOKEN, api_environment, check, hosted_under, prepare_run, run_e2e  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402

# The text of the file outside the project the probe writes (kPrivateText there); the scripted API
# must never see it.
PRIVATE_TEXT = "velmor-private-3d7c9e: not for the model"


def killed_mid_turn(args, env, binary, home, logs):
    # The probe's log goes to a file: a full pipe nobody reads would stop it.
    errors = open(logs, "w")
    probe = subprocess.Popen([args.probe, "--work", home, "--helper", args.helper, "--sweep", args.sweep,
                              "--resources", args.resources, "--claude", str(binary), "--stall", "1"],
                             env=env, stdout=subprocess.PIPE, stderr=errors, text=True)
    helper = None
    try:
        line = probe.stdout.readline()
        check(line.startswith("STALLING "), f"the stalling turn did not start: {line!r} {Path(logs).read_text()[-2000:]}")
        helper = int(line.split()[1])
        check(hosted_under(home), "no Claude Code process ran the stalling turn")
        probe.kill()
        probe.wait(10)
        deadline = time.monotonic() + 30
        while hosted_under(home) and time.monotonic() < deadline:
            time.sleep(0.2)
        left = hosted_under(home)
        check(not left, f"Claude Code processes outlived the dropped link: {left}")
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.wait(10)
        errors.close()
        if helper:
            # The helper would wait for the app's return until its orphan wait ends.
            try:
                os.kill(helper, signal.SIGTERM)
            except ProcessLookupError:
                pass
    print("link dropped mid-turn: ok", flush=True)


def run(args):
    work, binary, _project, runtime = prepare_run(args, prefix="velmor-helper-chat-")
    log = work / "api.jsonl"
    api = ScriptedApiServer(log)
    api.start()
    try:
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **api_environment(api.port), "CLAUDE_CODE_OAUTH_TOKEN": TOKEN}
        env.pop("ANTHROPIC_API_KEY")
        # A short home: the helper's sockets live under it.
        done = subprocess.run([args.probe, "--work", runtime + "/h", "--helper", args.helper, "--sweep", args.sweep,
                               "--resources", args.resources, "--claude", str(binary), "--acting", "1", "--door", "1"],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=700)
        check(done.returncode == 0, f"probe exited {done.returncode}:\n{done.stderr[-4000:]}\n{done.stdout}")
        requests = [json.loads(line) for line in log.read_text().splitlines() if line.strip()]
        asked = [r for r in requests if r.get("method") == "POST" and "/v1/messages" in r.get("path", "")]
        check(asked, "Claude Code never reached the scripted API")
        system = json.dumps(asked[-1].get("body", {}).get("system", ""))
        check("You are Velmor" in system, "the hosted session did not get Velmor's persona")
        sent = log.read_text()
        check("/private.txt" in sent, "the model never asked for the file outside the project")
        check(PRIVATE_TEXT not in sent, "a file outside the project reached the API after no")
        check((Path(runtime) / "h" / "Velmor Scratch").is_dir(), "the chat's scratch folder is not in the probe's home")
        door_calls = [r for r in asked if any(isinstance(t, dict) and t.get("name", "").startswith("mcp__")
                                              for t in r.get("body", {}).get("tools") or [])]
        check(door_calls, "no request offered the door tools")
        print("chat turns and door tools over the link: ok", flush=True)
        killed_mid_turn(args, env, binary, runtime + "/k", work / "stall-probe.log")
    finally:
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_e2e("helper_chat_e2e", __doc__.splitlines()[0], run,
                     [("--probe", "the built helper_link_probe"), ("--helper", "the built velmor-helper"),
                      ("--sweep", "the built velmor-sweep"), ("--resources", "the resources folder")]))
