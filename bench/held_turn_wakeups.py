#!/usr/bin/env python3
"""The helper's wake-ups a minute while a chat turn is held open: the sibling of HelperIdleBench for a
turn under way. helper_link_probe starts the real helper through the real runner with the pinned
Claude Code and the scripted Messages API, and sends a chat turn the API stalls; once the turn is
under way its helper's threads are watched. Prints one JSON line: wake-ups a minute (context
switches of every thread, from /proc/PID/task/*/status) for the helper as a whole and summed per
thread name. Claude Code's own wake-ups are not counted.

Usage: held_turn_wakeups.py --build BUILD_DIR [--seconds 60] [--settle 5]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.dont_write_bytecode = True

from claude_session import TOKEN, api_environment, install_claude_code  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402


def threads_of(pid):
    """Each live thread of `pid`: (name, context switches so far)."""
    out = {}
    task = Path(f"/proc/{pid}/task")
    for entry in task.iterdir() if task.exists() else []:
        try:
            fields = dict(line.split(":\t", 1) for line in (entry / "status").read_text().splitlines()
                          if ":\t" in line)
        except OSError:
            continue
        switches = int(fields.get("voluntary_ctxt_switches", 0)) + int(fields.get("nonvoluntary_ctxt_switches", 0))
        out[entry.name] = (fields.get("Name", "?").strip(), switches)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=5)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    binary = str(Path(install_claude_code(str(ROOT / "tests" / "e2e"))).resolve())
    runtime = tempfile.mkdtemp(prefix="velmor-held-")
    os.chmod(runtime, 0o700)
    api = ScriptedApiServer(Path(runtime) / "api.jsonl")
    api.start()
    probe = None
    helper = None
    try:
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **api_environment(api.port),
               "CLAUDE_CODE_OAUTH_TOKEN": TOKEN}
        env.pop("ANTHROPIC_API_KEY")
        errors = open(Path(runtime) / "probe.log", "w")
        probe = subprocess.Popen([str(build / "tests/e2e/helper_link_probe"), "--work", runtime + "/h",
                                  "--helper", str(build / "bin/velmor-helper"), "--sweep",
                                  str(build / "bin/velmor-sweep"), "--resources", str(ROOT / "resources"),
                                  "--claude", binary, "--stall", "1"],
                                 env=env, stdout=subprocess.PIPE, stderr=errors, text=True)
        line = probe.stdout.readline()
        if not line.startswith("STALLING "):
            print(f"held_turn_wakeups: the held turn did not start: {line!r}", file=sys.stderr)
            return 1
        helper = int(line.split()[1])
        time.sleep(args.settle)  # the turn's start settles
        before = threads_of(helper)
        start = time.monotonic()
        time.sleep(args.seconds)  # the watch itself
        after = threads_of(helper)
        span = time.monotonic() - start
        total = 0
        by_name = {}
        for tid, (name, now) in after.items():
            n = now - before.get(tid, (name, 0))[1]
            total += n
            by_name[name] = by_name.get(name, 0) + n
        # The threads share one name: each one's own figure, busiest first, shows which waits still wake.
        each = sorted((now - before.get(tid, (name, 0))[1] for tid, (name, now) in after.items()), reverse=True)
        print(json.dumps({"seconds": args.seconds, "wakeups_per_min": round(total * 60 / span),
                          "threads": {name: round(n * 60 / span) for name, n in sorted(by_name.items())},
                          "per_thread": [round(n * 60 / span) for n in each if n]}))
        return 0
    finally:
        if probe and probe.poll() is None:
            probe.kill()
            probe.wait(10)
        if helper:
            # Without its application the helper would wait out its orphan wait.
            try:
                os.kill(helper, signal.SIGTERM)
            except ProcessLookupError:
                pass
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
