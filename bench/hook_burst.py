#!/usr/bin/env python3
"""A burst of hook events into the built Velmor, then SIGTERM: how long the app takes to work the
burst off and quit, and its peak resident memory.

The app runs offscreen with a home and runtime folder of its own. For each size, N sessions each
send SessionStart, UserPromptSubmit, Stop and SessionEnd, one blocking connection per event as the
relay sends them (connect, one line, wait for the app to close); a session's events go one after
another, several sessions at once. SIGTERM follows the last event at once.

Printed per size: the time to send the burst, the time from SIGTERM to exit, the two together,
the peak resident memory of the app, and how many lines reached the session log (two per
session: its finished turn and its end).

Usage: hook_burst.py --app build/bin/Velmor [--sizes 10,100,300,1000,3000] [--senders 8] [--keep]
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def send(path, line):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        s.sendall(line)
        s.shutdown(socket.SHUT_WR)
        while s.recv(4096):
            pass
    except OSError:
        return False
    finally:
        s.close()
    return True


def events(sid, cwd):
    base = {"session_id": sid, "cwd": cwd, "term_program": "xterm", "transcript_path":
            f"/tmp/velmor-burst/.claude/projects/p/{sid}.jsonl"}
    yield dict(base, hook_event_name="SessionStart", source="startup")
    yield dict(base, hook_event_name="UserPromptSubmit", prompt="Tidy the build files, please.")
    yield dict(base, hook_event_name="Stop",
               last_assistant_message="I tidied the build files. Every target still builds.")
    yield dict(base, hook_event_name="SessionEnd", reason="exit")


def run(app, sessions, senders, keep):
    root = Path(tempfile.mkdtemp(prefix="velmor-burst-"))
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
            raise SystemExit(f"Velmor did not listen (see {root / 'app.log'})")
        time.sleep(0.05)

    lines = [[(json.dumps(e) + "\n").encode() for e in events(str(uuid.uuid4()), f"/tmp/proj{i}")]
             for i in range(sessions)]
    failed = [0]
    nextSession = [0]
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                i = nextSession[0]
                nextSession[0] += 1
            if i >= len(lines):
                return
            for line in lines[i]:
                if not send(sock, line):
                    with lock:
                        failed[0] += 1

    start = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(senders)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sent = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    _, status, usage = os.wait4(proc.pid, 0)
    ended = time.monotonic()
    proc.returncode = os.waitstatus_to_exitcode(status)
    log.close()
    session_log = home / ".local/share/velmor/terminal-sessions.jsonl"
    logged = len(session_log.read_text().splitlines()) if session_log.exists() else 0
    result = {
        "sessions": sessions,
        "events": sessions * 4,
        "refused": failed[0],
        "send_s": sent - start,
        "quit_s": ended - sent,
        "total_s": ended - start,
        "peak_mb": usage.ru_maxrss / 1024.0,
        "logged": logged,
        "exit": proc.returncode,
    }
    if keep:
        result["folder"] = str(root)
    else:
        shutil.rmtree(root, ignore_errors=True)
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--app", default=str(SOURCE / "build/bin/Velmor"))
    ap.add_argument("--sizes", default="10,100,300,1000,3000")
    ap.add_argument("--senders", type=int, default=8)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    print("| sessions | events | sent in | SIGTERM to exit | drained and quit | peak resident | log lines |")
    print("|---|---|---|---|---|---|---|")
    for n in (int(x) for x in args.sizes.split(",")):
        r = run(args.app, n, args.senders, args.keep)
        extra = f" (refused {r['refused']})" if r["refused"] else ""
        extra += f" exit {r['exit']}" if r["exit"] not in (0, -signal.SIGTERM) else ""
        extra += f" kept in {r['folder']}" if "folder" in r else ""
        print(f"| {r['sessions']} | {r['events']} | {r['send_s']:.2f} s | {r['quit_s']:.2f} s | "
              f"{r['total_s']:.2f} s | {r['peak_mb']:.0f} MB | {r['logged']} |{extra}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
