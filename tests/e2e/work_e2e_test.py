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

import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import PROGRAMS, SCRATCH, check, hosted_under, run_e2e, work_run  # noqa: E402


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
