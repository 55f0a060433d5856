#!/usr/bin/env python3
"""A long steady run of the real app and helper, to see whether anything climbs: resident memory and
open descriptors of both, sampled as the run goes.

The built Velmor runs on a private X server (Xvfb, as the end-to-end tests run it) with its own
helper, started through the real runner, and the pinned Claude Code on tests/e2e's scripted
Messages API (the chat page's start-up, chat_stage). --sessions sessions (20) send hook events at
--rate events a second in all (20), each going round UserPromptSubmit, PreToolUse, PostToolUse and
Stop, through the C sender the burst benchmark uses (build/bin/bench-support/hook-burst-sender).
Every --turn-every seconds (60) a chat turn is typed into the chat page and its answer waited for.

Printed every --every seconds (30): the minute, the app's and the helper's resident memory and open
descriptors, and the chat turns answered; at the end the slope of each (least squares, per minute)
over the whole run and over its second half, past the start-up's settling.

With --heaptrack the app runs under heaptrack (its file kept in the work folder, printed at the end)
to find what holds memory that grows. With --heaptrack-from N heaptrack attaches to the running app
after its Nth chat turn instead, and the app is killed at the end rather than asked to quit: what
heaptrack then calls leaked is what the turns since N allocated and still hold, by call stack,
without the start-up's settling. With --smaps each sample also splits the app's resident memory
by kind of mapping (/proc/PID/smaps), to tell the heap from anonymous maps, X shared memory and fonts,
and the end gives the heap's slope too: the mapped files in RSS go and come back as the machine needs
memory, the heap only as the app holds more.

Usage: soak.py [--minutes 30] [--sessions 20] [--rate 20] [--turn-every 60] [--every 30]
               [--app build/bin/Velmor] [--helper build/bin/velmor-helper] [--sweep build/bin/velmor-sweep]
               [--sender PATH] [--work DIR] [--heaptrack | --heaptrack-from N] [--smaps] [--env NAME=VALUE]
               [--keep]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests/e2e"))
sys.dont_write_bytecode = True

from app_window import (E2eError, VelmorApp, chat_services, chat_stage, end_runs_left, field,  # noqa: E402
                        open_chat, type_in, wait_until, words, xdo)
from hook_burst import sustained_events  # noqa: E402  (the same round of events a session sends)


def soak_events(sid, cwd):
    return sustained_events(sid, cwd, home="/tmp/velmor-soak")


def rss_mb(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def rss_kinds(pid):
    """The app's resident memory by the kind of mapping it sits in, in MB: the brk heap, anonymous
    maps (malloc's other arenas and its large blocks, Qt's and the drivers' own maps), shared
    memory (X's MIT-SHM images, memfd), font files and other files."""
    kinds = {"heap": 0, "anon": 0, "shm": 0, "fonts": 0, "files": 0}
    name = None
    try:
        for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
            head = line.split()
            if not head:
                continue
            if not head[0].endswith(":"):
                name = " ".join(head[5:]) if len(head) > 5 else ""
                continue
            if head[0] != "Rss:":
                continue
            if name == "[heap]":
                kind = "heap"
            elif name.startswith("/SYSV") or name.startswith("/memfd:") or name.startswith("/dev/shm"):
                kind = "shm"
            elif name.endswith((".ttf", ".otf", ".ttc", ".pfb", ".woff", ".woff2")):
                kind = "fonts"
            elif name.startswith("/"):
                kind = "files"
            else:
                kind = "anon"
            kinds[kind] += int(head[1])
    except OSError:
        return None
    return {k: v / 1024.0 for k, v in kinds.items()}


def descriptors(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


def own_process(home, program):
    """The running `program` of this run: the one with the run's home in its environment."""
    mark = f"HOME={home}".encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if (Path(os.readlink(entry / "exe")).name == program
                    and mark in (entry / "environ").read_bytes().split(b"\0")):
                return int(entry.name)
        except OSError:
            continue
    return None


def slope(points):
    """Least squares slope of (minute, value) points, per minute; None with fewer than two."""
    points = [(x, y) for x, y in points if y is not None]
    if len(points) < 2:
        return None
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else None


def shown(value, unit=""):
    return "-" if value is None else f"{value:.1f}{unit}" if isinstance(value, float) else f"{value}{unit}"


def chat_turn(app, n):
    """One chat turn on the chat page: the words typed and sent, its answer waited for."""
    answer = f"Soak answer {n} stands here."
    open_chat(app)
    type_in(app, f"answer with the text `{answer}`")
    xdo(app, "key", "Return")
    app.wait_for(lambda st: answer in words(st) or answer in st.get("texts", []), f"the answer of turn {n}",
                 timeout=120)
    app.wait_for(lambda st: app.button(st, name="option:Stop this reply") is None and field(st) is not None,
                 f"the end of turn {n}", timeout=120)


def attach_heaptrack(pid, output):
    """heaptrack attached to the running `pid` (through gdb), writing to `output`; returns once it
    records."""
    proc = subprocess.Popen(["heaptrack", "-o", str(output), "-p", str(pid)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout:
        if "injection finished" in line:
            break
    else:
        raise SystemExit("heaptrack could not attach to the app")
    # The rest of its words go on being read, so that it never blocks on a full pipe.
    subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
    return proc


def run(args):
    stage = chat_stage(args, "soak")
    binary = stage.binary
    if args.heaptrack or args.heaptrack_from:
        if not shutil.which("heaptrack"):
            raise SystemExit("heaptrack is not installed")
    if args.heaptrack:
        wrapper = stage.work / "programs" / "velmor-under-heaptrack"
        wrapper.write_text(f"#!/bin/sh\nexec heaptrack -o {stage.work}/heaptrack.app {binary} \"$@\"\n")
        wrapper.chmod(0o755)
        binary = str(wrapper)
    services = chat_services(stage, **dict(e.split("=", 1) for e in args.env))
    app = None
    sender = None
    attached = None
    try:
        app = VelmorApp(binary, services.xserver.display, stage.home, stage.runtime, stage.work / "report",
                        stage.work / "app.log", extra_env=services.env)
        app_log = stage.home / ".local/state/velmor/logs/qd.log"
        deadline = time.monotonic() + 120
        while " started, folder " not in (app_log.read_text(errors="replace") if app_log.exists() else ""):
            if time.monotonic() > deadline:
                raise SystemExit("Velmor never finished starting")
            time.sleep(0.2)
        app_pid = app.proc.pid
        wait_until(lambda: (app.state() or {}).get("island"), "the island's first report", 120)
        if args.heaptrack:
            # heaptrack's shell starts the app below it.
            app_pid = own_process(stage.home, "Velmor") or app_pid
        events = stage.work / "events.jsonl"
        with open(events, "w") as out:
            for i in range(args.sessions):
                for e in soak_events(str(uuid.uuid4()), f"/tmp/soak{i}"):
                    out.write(json.dumps(e) + "\n")
        # The first turn starts the helper; the samples begin once it runs.
        turns = 0
        chat_turn(app, turns + 1)
        turns += 1
        sock = str(Path(stage.runtime) / "velmor" / "velmor.sock")
        seconds = args.minutes * 60
        start = time.monotonic()
        sender = subprocess.Popen([args.sender, sock, str(events), "4", "4", str(args.rate), str(seconds)],
                                  stdout=subprocess.PIPE, text=True)
        print(f"soak: {args.sessions} sessions at {args.rate:g} events/s, a chat turn every {args.turn_every:g} s, "
              f"for {args.minutes:g} min; {os.cpu_count()} processors, load {os.getloadavg()[0]:.1f}", flush=True)
        print("| minute | app RSS | app fds | helper RSS | helper fds | chat turns | load |")
        print("|---|---|---|---|---|---|---|", flush=True)
        samples = []
        failed_turns = 0
        next_sample = 0.0
        next_turn = args.turn_every
        while True:
            now = time.monotonic() - start
            if now >= next_sample:
                helper = own_process(stage.home, "velmor-helper")
                row = (now / 60, rss_mb(app_pid), descriptors(app_pid),
                       rss_mb(helper) if helper else None, descriptors(helper) if helper else None)
                print(f"| {row[0]:.1f} | {shown(row[1], ' MB')} | {shown(row[2])} | {shown(row[3], ' MB')} | "
                      f"{shown(row[4])} | {turns} | {os.getloadavg()[0]:.1f} |", flush=True)
                kinds = rss_kinds(app_pid) if args.smaps else None
                if kinds:
                    print("|   | app by kind: " + ", ".join(f"{k} {v:.1f} MB" for k, v in kinds.items()) + " |",
                          flush=True)
                # The heap apart: the mapped files in RSS go and come back as the machine needs memory.
                samples.append(row + ((kinds or {}).get("heap"),))
                next_sample += args.every
            if now >= seconds:
                break
            if now >= next_turn:
                try:
                    chat_turn(app, turns + 1)
                    turns += 1
                    if args.heaptrack_from and turns == args.heaptrack_from and not attached:
                        attached = attach_heaptrack(app_pid, stage.work / "heaptrack.app")
                        print(f"heaptrack attached after turn {turns}", flush=True)
                except E2eError as e:
                    failed_turns += 1
                    print(f"turn {turns + failed_turns} not answered: {str(e)[:300]}", flush=True)
                next_turn += args.turn_every
                continue
            time.sleep(0.5)
        sender.wait(60)
        count, refused, took = sender.stdout.read().split()
        half = [s for s in samples if s[0] >= args.minutes / 2]
        names = ("app RSS (MB/min)", "app fds (/min)", "helper RSS (MB/min)", "helper fds (/min)")
        if args.smaps:
            names += ("app heap (MB/min)",)
        for i, name in enumerate(names, start=1):
            whole = slope([(s[0], s[i]) for s in samples])
            late = slope([(s[0], s[i]) for s in half])
            first = next((s[i] for s in samples if s[i] is not None), None)
            last = next((s[i] for s in reversed(samples) if s[i] is not None), None)
            print(f"slope {name}: {shown(whole and round(whole, 3))} over the run, "
                  f"{shown(late and round(late, 3))} over its second half ({shown(first)} to {shown(last)})")
        print(f"sent {count} events in {float(took):.0f} s, refused {refused}; chat turns answered {turns}, "
              f"not answered {failed_turns}", flush=True)
    finally:
        if sender and sender.poll() is None:
            sender.kill()
            sender.wait()
        if app and attached:
            # Killed, so that nothing the turns hold is freed on the way out.
            app.proc.kill()
            attached.wait(600)
        if app:
            app.stop()
        end_runs_left(stage.home)
        services.xserver.stop()
        services.xlog.close()
        services.api.stop()
        if args.heaptrack or attached:
            print(f"heaptrack: {' '.join(str(p) for p in stage.work.glob('heaptrack.app*'))}", flush=True)
        if not args.keep and not args.heaptrack and not attached:
            shutil.rmtree(stage.work, ignore_errors=True)
        shutil.rmtree(stage.runtime, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--sessions", type=int, default=20)
    ap.add_argument("--rate", type=float, default=20, help="hook events a second from all sessions")
    ap.add_argument("--turn-every", type=float, default=60, help="seconds between chat turns")
    ap.add_argument("--every", type=float, default=30, help="seconds between samples")
    ap.add_argument("--app", default=str(SOURCE / "build/bin/Velmor"))
    ap.add_argument("--helper", default=str(SOURCE / "build/bin/velmor-helper"))
    ap.add_argument("--sweep", default=str(SOURCE / "build/bin/velmor-sweep"))
    ap.add_argument("--sender", default=str(SOURCE / "build/bin/bench-support/hook-burst-sender"))
    ap.add_argument("--install", default=str(SOURCE / "tests/e2e"), help="where node_modules with Claude Code goes")
    ap.add_argument("--work", help="a folder for the run (made afresh)")
    ap.add_argument("--heaptrack", action="store_true", help="run the app under heaptrack")
    ap.add_argument("--heaptrack-from", type=int, metavar="N",
                    help="attach heaptrack to the app after its Nth chat turn, and kill the app at the end")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                    help="a variable for the app and what it starts (again for more)")
    ap.add_argument("--smaps", action="store_true",
                    help="with each sample, the app's resident memory by kind of mapping (heap, anon, shm, fonts, files)")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    args.shots = None
    for name in ("app", "helper", "sweep", "sender"):
        path = Path(getattr(args, name)).resolve()
        if not os.access(path, os.X_OK):
            raise SystemExit(f"no {name} at {path}: build it first")
        setattr(args, name, str(path))
    run(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
