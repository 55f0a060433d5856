#!/usr/bin/env python3
"""End-to-end test of the real helper SIGKILLed while a piece of background work runs.

helper_link_probe starts the real helper as the application does and starts one piece whose
Claude Code turn stalls at the scripted API. Once that turn is waiting, the test SIGKILLs the
helper; the application's link starts another. Then: every process of the piece's run (Claude
Code and what it started) is gone, the new helper lists the piece as "unknown" and never runs it
again (the API sees no second stalling turn), and "I looked" pauses it.

Usage: work_killed_e2e_test.py --probe helper_link_probe --helper velmor-helper --sweep velmor-sweep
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

from claude_session import PROGRAMS, SCRATCH, check, hosted_under, run_e2e, work_run  # noqa: E402


def start_ticks(pid):
    """The process's start time in clock ticks since boot, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return int(text[text.rindex(")") + 2:].split()[19])


def run_tree(folder):
    """Every process of this user carrying a run tag whose command line or working folder lies
    under `folder`, with its start time, so a reused id is not taken for a survivor."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if entry.stat().st_uid != os.getuid():
                continue
            environ = (entry / "environ").read_bytes().split(b"\0")
            if not any(e.startswith(b"VELMOR_RUN_TAG=") for e in environ):
                continue
            cwd = os.readlink(entry / "cwd")
            words = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if cwd.startswith(folder) or folder.encode() in words:
            ticks = start_ticks(int(entry.name))
            if ticks is not None:
                found[int(entry.name)] = ticks
    return found


def stalls(log):
    """How many Messages requests the scripted API held stalling."""
    if not log.exists():
        return 0
    count = 0
    for line in log.read_text().splitlines():
        try:
            if (json.loads(line).get("plan") or [None])[0] == "stall":
                count += 1
        except ValueError:
            continue
    return count


def wait_line(probe, prefix, errors, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = probe.stdout.readline()
        if not line:
            break
        if line.startswith(prefix):
            return line.split()[1:]
    check(False, f"the probe never said {prefix.strip()}: {Path(errors).read_text()[-6000:]}")


def run(args):
    with work_run(args, "velmor-work-killed-", "x") as opened:
        killed_mid_piece(opened)


def killed_mid_piece(opened):
    log, home = opened.api_log, opened.home
    errors_path = opened.work / "probe.log"
    errors = open(errors_path, "w")
    pieces = []
    probe = None
    try:
        # The probe's log goes to a file: a full pipe nobody reads would stop it.
        probe = subprocess.Popen([*opened.probe, "--work-killed", "1"], env=opened.env,
                                 stdout=subprocess.PIPE, stderr=errors, text=True)
        pieces = wait_line(probe, "WORK-PIECES ", errors_path, 120)
        helper = int(wait_line(probe, "WORK-STALLING ", errors_path, 180)[0])
        deadline = time.monotonic() + 60
        while stalls(log) == 0 and time.monotonic() < deadline:
            time.sleep(0.2)
        check(stalls(log) == 1, f"the piece's turn reached the API once: {stalls(log)}")
        tree = run_tree(home)
        check(any(pid in hosted_under(home) for pid in tree), f"no Claude Code process ran the piece: {tree}")

        os.kill(helper, signal.SIGKILL)
        wait_line(probe, "WORK-UNKNOWN ", errors_path, 180)
        deadline = time.monotonic() + 30
        left = lambda: {pid: t for pid, t in tree.items() if start_ticks(pid) == t}  # noqa: E731
        while left() and time.monotonic() < deadline:
            time.sleep(0.2)
        check(not left(), f"processes of the killed helper's run were left: {left()} of {tree}")
        check(probe.wait(120) == 0, f"probe exited {probe.returncode}:\n{errors_path.read_text()[-6000:]}")
        check(stalls(log) == 1, f"the piece ran again after the restart: {stalls(log)} stalling turns")
        check(not hosted_under(home), f"Claude Code processes were left: {hosted_under(home)}")
        print("helper killed amid work: run ended, piece unknown, not run again, looked: ok", flush=True)
    finally:
        if probe and probe.poll() is None:
            probe.kill()
            probe.wait(10)
        errors.close()
        for piece in pieces:
            if piece.startswith("work-"):
                shutil.rmtree(SCRATCH / piece, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_e2e("work_killed_e2e", __doc__.splitlines()[0], run, PROGRAMS))
