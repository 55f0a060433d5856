#!/usr/bin/env python3
"""End-to-end test of background work through the real helper's work host and the real Claude Code.

helper_link_probe starts the real helper through the real runner, as the application does, with
Claude Code in its private home and the scripted Messages API in the environment, and makes a git
project. Piece A starts there and writes its report (listed "reported"); piece B, started while A
runs, gets a private copy on the branch velmor-work/<id> and the project's tree stays unchanged;
"Let me drive it" on B stops it and answers the runner's terminal arguments with B's session; an
AGENTS.md planted in B's copy refuses its reopening. After the probe ends no Claude Code process
of the run is left.

Usage: work_e2e_test.py --probe helper_link_probe --helper velmor-helper --sweep velmor-sweep
       --resources DIR [--work DIR]
Exit status 0 when every step passed.
"""

import contextlib
import os
import pwd
import shutil
import subprocess
import sys
import time
from pathlib import Path
from types import SimpleNamespace

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, api_environment, prepare_run, run_e2e  # noqa: E402
from helper_chat_e2e_test import TOKEN, hosted_under  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402


# The pieces' folders live in the account's scratch folder, not under the test's home.
SCRATCH = Path(pwd.getpwuid(os.getuid()).pw_dir) / "Velmor Scratch" / "Background work"
PROGRAMS = [("--probe", "the built helper_link_probe"), ("--helper", "the built velmor-helper"),
            ("--sweep", "the built velmor-sweep"), ("--resources", "the resources folder")]


def check(condition, message):
    if not condition:
        raise E2eError(message)


@contextlib.contextmanager
def work_run(args, prefix, home_name):
    """The opening both background work tests share: a fresh work folder with Claude Code, the
    scripted Messages API logging to api.jsonl there, the probe's environment (Claude Code on a
    login token, no key) and its command line up to the step flag, with its home in the private
    runtime folder. The API stops on leaving."""
    work, binary, _project, runtime = prepare_run(args, prefix=prefix)
    api_log = work / "api.jsonl"
    api = ScriptedApiServer(api_log)
    api.start()
    try:
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **api_environment(api.port),
               "CLAUDE_CODE_OAUTH_TOKEN": TOKEN}
        env.pop("ANTHROPIC_API_KEY")
        home = runtime + "/" + home_name
        probe = [args.probe, "--work", home, "--helper", args.helper, "--sweep", args.sweep,
                 "--resources", args.resources, "--claude", str(binary)]
        yield SimpleNamespace(work=work, api_log=api_log, home=home, env=env, probe=probe)
    finally:
        api.stop()


def run(args):
    with work_run(args, "velmor-work-", "w") as opened:
        home = opened.home
        done = subprocess.run([*opened.probe, "--work-pieces", "1"], env=opened.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=500)
        pieces = [line.split()[1:] for line in done.stdout.splitlines() if line.startswith("WORK-PIECES ")]
        own = [str(SCRATCH / p) for p in (pieces[0] if pieces else []) if p.startswith("work-")]
        try:
            check(done.returncode == 0, f"probe exited {done.returncode}:\n{done.stderr[-6000:]}\n{done.stdout}")
            resume = [line[len("WORK-RESUME "):].rsplit(" ", 1) for line in done.stdout.splitlines()
                      if line.startswith("WORK-RESUME ")]
            check(resume and resume[0][1], f"the hand-over named B's session: {done.stdout}")
            print("pieces here and in a copy, hand-over, planted file: ok", flush=True)
            left = lambda: [pid for folder in [home, *own] for pid in hosted_under(folder)]  # noqa: E731
            deadline = time.monotonic() + 30
            while left() and time.monotonic() < deadline:
                time.sleep(0.2)
            check(not left(), f"Claude Code processes were left: {left()}")
        finally:
            for folder in own:
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_e2e("work_e2e", __doc__.splitlines()[0], run, PROGRAMS))
