#!/usr/bin/env python3
"""End-to-end test of the guard's own decision in a talking run with the real Claude Code.

`talking_guard_probe` writes the run's guard plugin with a hand-in folder and a closed place and no
shim hook-up, so the `guard` hook decides alone; `claude -p` runs with it against the scripted
Messages API. Shown: a Read inside the hand-in folder runs; a Read through a link that leads out
of it, a Read in the closed place and a Bash call each reach the model as the guard's sentence,
and nothing outside the hand-in folder was read.

Usage: talking_guard_e2e_test.py --guard velmor-guard-hook --probe talking_guard_probe [--work DIR]
Exit status 0 when every step passed.
"""

import json
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import PrivateHome, api_environment, check, prepare_run, run_e2e  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402

HAND_IN_ONLY = "This talk can only read the files you handed in."


def main_run(args):
    work, binary, project, _runtime = prepare_run(args, prefix="velmor-talk-e2e-")
    binary = str(Path(binary).resolve())
    hand_in = Path(project, "handed")
    closed = Path(project, "closed")
    hand_in.mkdir()
    closed.mkdir()
    Path(hand_in, "notes.txt").write_text("handed-in words 4711\n")
    Path(project, "outside.txt").write_text("outside words 0815\n")
    Path(closed, "secret.txt").write_text("closed words 2342\n")
    os.symlink(Path(project, "outside.txt"), Path(hand_in, "way-out.txt"))
    done = subprocess.run([args.probe, "--run", str(work / "run"), "--hook", args.guard,
                           "--hand-in", str(hand_in), "--closed", str(closed)],
                          stdout=subprocess.PIPE, text=True, timeout=30)
    check(done.returncode == 0, "the probe did not write the plugin")
    plugin = json.loads(done.stdout)["plugin"]
    home = PrivateHome(work / "home", project)
    # Claude Code itself would allow all of these: what stops them is the guard.
    home.write_settings({"permissions": {"allow": ["Read", "Bash"]}})
    api = ScriptedApiServer(str(work / "api.jsonl"))
    api.start()
    marker = Path(project, "ran")

    def ask(prompt):
        env = {"HOME": str(home.root), "PATH": "/usr/bin:/bin", "TERM": "dumb"}
        env.update(api_environment(api.port))
        out = subprocess.run([binary, "-p", prompt, "--plugin-dir", plugin], cwd=project, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=180)
        return out.stdout

    try:
        out = ask(f"read the file `{hand_in / 'notes.txt'}`")
        check("4711" in out, f"a Read in the hand-in folder did not run; claude said: {out}")
        print("talking: a Read in the hand-in folder runs", flush=True)
        cases = [
            (f"read the file `{hand_in / 'way-out.txt'}`", HAND_IN_ONLY, "0815"),
            (f"read the file `{closed / 'secret.txt'}`", "closed to your AI", "2342"),
            (f"run `touch {marker}`", HAND_IN_ONLY, None),
        ]
        for prompt, sentence, words in cases:
            out = ask(prompt)
            check(sentence in out, f"{prompt}: the model did not read the guard's sentence; claude said: {out}")
            check(words is None or words not in out, f"{prompt}: what lies outside was read: {out}")
            print(f"talking: refused as the guard says: {prompt}", flush=True)
        check(not marker.exists(), "the Bash call ran")
    finally:
        api.stop()
    requests = (work / "api.jsonl").read_text()
    check("0815" not in requests and "2342" not in requests, "words from outside the hand-in folder reached the API")
    print("talking guard e2e: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(run_e2e("talking_guard_e2e", __doc__, main_run,
            [("--guard", "the built velmor-guard-hook"), ("--probe", "the built talking_guard_probe")]))
