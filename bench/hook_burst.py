#!/usr/bin/env python3
"""A burst of hook events into the built Velmor, then SIGTERM: how long the app takes to work the
burst off and quit, and its peak resident memory.

The app runs offscreen with a home and runtime folder of its own. For each size, N sessions each
send SessionStart, then turns of UserPromptSubmit and Stop, then SessionEnd, one blocking
connection per event as the relay sends them (connect, one line, wait for the app to close); a
session's events go one after another, several sessions at once. A small sessions count gets more
turns each, so that every size sends at least --min-events events and gives a rate. The events are
sent by a C program (build/bin/bench-support/hook-burst-sender): Python's senders top out at
7-10k events a second, below the app. SIGTERM follows the last event at once.

Printed per size: the events sent and their rate, the time to send the burst, the time from SIGTERM
to exit, the two together, the app's processor time per event, its peak resident memory, and how
many lines reached the session log (each finished turn and each end).

Usage: hook_burst.py --app build/bin/Velmor [--sender PATH] [--sizes 10,100,300,1000,3000]
                     [--senders 8] [--min-events 4000] [--keep]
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
import uuid
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def events(sid, cwd, turns):
    base = {"session_id": sid, "cwd": cwd, "term_program": "xterm", "transcript_path":
            f"/tmp/velmor-burst/.claude/projects/p/{sid}.jsonl"}
    yield dict(base, hook_event_name="SessionStart", source="startup")
    for _ in range(turns):
        yield dict(base, hook_event_name="UserPromptSubmit", prompt="Tidy the build files, please.")
        yield dict(base, hook_event_name="Stop",
                   last_assistant_message="I tidied the build files. Every target still builds.")
    yield dict(base, hook_event_name="SessionEnd", reason="exit")


def run(app, sender, sessions, senders, min_events, keep):
    root = Path(tempfile.mkdtemp(prefix="velmor-burst-"))
    try:
        return run_in(root, app, sender, sessions, senders, min_events, keep)
    finally:
        if not keep:
            shutil.rmtree(root, ignore_errors=True)


def run_in(root, app, sender, sessions, senders, min_events, keep):
    home = root / "home"
    runtime = root / "run"
    home.mkdir(mode=0o700)
    runtime.mkdir(mode=0o700)
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "USER", "LOGNAME")}
    env.update({
        "HOME": str(home),
        "QT_QPA_PLATFORM": "offscreen",
        "XDG_RUNTIME_DIR": str(runtime),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local/share"),
        "XDG_STATE_HOME": str(home / ".local/state"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "VELMOR_RESOURCES": str(SOURCE / "resources"),
    })
    log = open(root / "app.log", "w")
    proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT)
    sock = str(runtime / "velmor" / "velmor.sock")
    app_log = home / ".local/state/velmor/logs/qd.log"

    def started():
        try:
            return " started, folder " in app_log.read_text()
        except OSError:
            return False

    # The burst begins once start-up is over, so that it measures the events alone.
    deadline = time.monotonic() + 30
    while not (os.path.exists(sock) and started()):
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            raise SystemExit(f"Velmor did not listen: {(root / 'app.log').read_text()[-2000:]}")
        time.sleep(0.05)

    turns = max(1, -(-(min_events // sessions - 2) // 2))
    per_session = 2 + 2 * turns
    with open(root / "events.jsonl", "w") as out:
        for i in range(sessions):
            for e in events(str(uuid.uuid4()), f"/tmp/proj{i}", turns):
                out.write(json.dumps(e) + "\n")
    cpu_before = app_cpu_seconds(proc.pid)
    start = time.monotonic()
    done = subprocess.run([sender, sock, str(root / "events.jsonl"), str(per_session), str(senders)],
                          capture_output=True, text=True, check=False)
    sent = time.monotonic()
    cpu_burst = app_cpu_seconds(proc.pid) - cpu_before
    if done.returncode != 0:
        proc.kill()
        proc.wait()
        raise SystemExit(f"the sender failed (status {done.returncode}): {done.stderr.strip()}")
    count, refused, _seconds = done.stdout.split()
    proc.send_signal(signal.SIGTERM)
    _, status, usage = os.wait4(proc.pid, 0)
    ended = time.monotonic()
    proc.returncode = os.waitstatus_to_exitcode(status)
    log.close()
    session_log = home / ".local/share/velmor/terminal-sessions.jsonl"
    logged = len(session_log.read_text().splitlines()) if session_log.exists() else 0
    result = {
        "sessions": sessions,
        "events": int(count),
        "rate": int(count) / max(sent - start, 1e-9),
        "cpu_us_per_event": 1e6 * cpu_burst / max(int(count), 1),
        "refused": int(refused),
        "send_s": sent - start,
        "quit_s": ended - sent,
        "total_s": ended - start,
        "peak_mb": usage.ru_maxrss / 1024.0,
        "logged": logged,
        "exit": proc.returncode,
    }
    if keep:
        result["folder"] = str(root)
    return result


def app_cpu_seconds(pid):
    """The app's processor time so far, all threads, from /proc."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--app", default=str(SOURCE / "build/bin/Velmor"))
    ap.add_argument("--sizes", default="10,100,300,1000,3000")
    ap.add_argument("--sender", default=str(SOURCE / "build/bin/bench-support/hook-burst-sender"))
    ap.add_argument("--senders", type=int, default=8)
    ap.add_argument("--min-events", type=int, default=4000)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if not os.access(args.sender, os.X_OK):
        raise SystemExit(f"no sender at {args.sender}: build the hook-burst-sender target")
    print("| sessions | events | rate | sent in | SIGTERM to exit | drained and quit | CPU per event "
          "| peak resident | log lines |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in (int(x) for x in args.sizes.split(",")):
        r = run(args.app, args.sender, n, args.senders, args.min_events, args.keep)
        extra = f" (refused {r['refused']})" if r["refused"] else ""
        extra += f" exit {r['exit']}" if r["exit"] not in (0, -signal.SIGTERM) else ""
        extra += f" kept in {r['folder']}" if "folder" in r else ""
        print(f"| {r['sessions']} | {r['events']} | {r['rate']:.0f}/s | {r['send_s']:.2f} s | "
              f"{r['quit_s']:.2f} s | {r['total_s']:.2f} s | {r['cpu_us_per_event']:.0f} µs | "
              f"{r['peak_mb']:.0f} MB | {r['logged']} |{extra}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
