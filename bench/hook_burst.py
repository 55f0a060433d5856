#!/usr/bin/env python3
"""A burst of hook events into the built Velmor, then SIGTERM: how long the app takes to work the
burst off and quit, and its peak resident memory.

The app runs offscreen with a home and runtime folder of its own. For each size, N sessions each
send SessionStart, then turns of UserPromptSubmit and Stop, then SessionEnd, one blocking
connection per event as the relay sends them (connect, one line, wait for the app to close); a
session's events go one after another, several sessions at once. A small sessions count gets more
turns each, so that every size sends at least --min-events events and gives a rate. The events are
sent by a C program (build/bin/bench-support/hook-burst-sender): Python's senders top out at
7-10k events a second, below the app. SIGTERM follows once the session log holds every turn and end.

Before the measured burst, a first one of as many other sessions: a fresh process's first burst
sets up what later ones reuse (its resident growth over a second burst is a tenth of the first's),
and that cost is printed apart. Printed per size: the events sent and their rate, the
time to send the burst, the time from SIGTERM to exit, from the first event to exit, the app's
processor time per event, its peak resident memory, the first burst's resident growth, the measured
burst's resident growth per session, and how many lines it put in the session log (each finished
turn and each end). The headline is the whole app's resident growth per session over the measured
burst at 300 sessions (target at most 10 KiB), with the first burst's growth beside it.

With --sustained it holds a steady load instead, as a busy machine does: --rate events a second
(2,000) from --sessions sessions (300) for --seconds (300), each session going round
UserPromptSubmit, PreToolUse, PostToolUse and Stop, into the real app on a private X server
(Xvfb, as the end-to-end tests run it) with a chosen folder. Every --every seconds (5) a permission
request goes through the real relay (--hook, velmor-hook) as Claude Code sends it; the card is
seen in the island's test report (VELMOR_TEST_ISLAND_REPORT) and its Deny button clicked with
xdotool. Printed each 30 s and at the end: the requests sent and shown, the time from a request's
send to its card and from the click to the relay's answer (median and worst), the requests that
never showed, the events the app dropped (its log's count), its resident memory and the machine's
load. Unless --no-claude, every --claude-every-th request (3) comes from a real Claude Code session
instead (the pinned one, asking before it acts, on tests/e2e's scripted Messages API, its hooks
sent through the relay): it is asked to run a Bash command, and its request's send (the relay
started by Claude Code) to its card and the click to the relay's answer are printed beside the
synthetic ones.

Usage: hook_burst.py --app build/bin/Velmor [--sender PATH] [--sizes 10,100,300,1000,3000]
                     [--senders 8] [--min-events 4000] [--keep]
       hook_burst.py --sustained [--seconds 300] [--rate 2000] [--sessions 300] [--every 5]
                     [--hook build/bin/velmor-hook] [--app ...] [--sender ...] [--senders 16]
                     [--no-claude] [--claude-every 3] [--install DIR]
"""

import argparse
import json
import os
import shlex
import re
import statistics
import threading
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
    # The marker makes the app take this home for the account's: else it keeps the real one for
    # what hangs from home (the Velmor folder, Claude Code's settings).
    (home / ".velmor-test-home").touch()
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "USER", "LOGNAME")}
    env.update({
        "HOME": str(home),
        "VELMOR_TEST_ACCOUNT_HOME": str(home),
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

    def burst(name, count):
        path = root / name
        with open(path, "w") as out:
            for i in range(count):
                for e in events(str(uuid.uuid4()), f"/tmp/proj{i}", turns):
                    out.write(json.dumps(e) + "\n")
        return subprocess.run([sender, sock, str(path), str(per_session), str(senders)],
                              capture_output=True, text=True, check=False)

    session_log = home / ".local/share/velmor/terminal-sessions.jsonl"

    def logged_lines():
        return len(session_log.read_text().splitlines()) if session_log.exists() else 0

    def settled(lines):
        # Until the app has logged every turn and end it was sent (or has stopped logging more).
        deadline = time.monotonic() + 10
        while logged_lines() < lines and time.monotonic() < deadline:
            time.sleep(0.05)

    # The first burst of a fresh process costs it what later bursts reuse. One of the same size goes
    # first and its growth is printed apart; the measured burst's growth per session is then what
    # each further session costs the whole app.
    rss_start = rss_kib(proc.pid)
    warm = burst("first.jsonl", sessions)
    if warm.returncode != 0:
        proc.kill()
        proc.wait()
        raise SystemExit(f"the sender failed (status {warm.returncode}): {warm.stderr.strip()}")
    settled(sessions * (turns + 1))
    rss_warm = rss_kib(proc.pid)
    logged_before = logged_lines()
    cpu_before = app_cpu_seconds(proc.pid)
    start = time.monotonic()
    done = burst("events.jsonl", sessions)
    sent = time.monotonic()
    cpu_burst = app_cpu_seconds(proc.pid) - cpu_before
    if done.returncode != 0:
        proc.kill()
        proc.wait()
        raise SystemExit(f"the sender failed (status {done.returncode}): {done.stderr.strip()}")
    count, refused, _seconds = done.stdout.split()
    settled(logged_before + sessions * (turns + 1))
    rss_end = rss_kib(proc.pid)
    term = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    _, status, usage = os.wait4(proc.pid, 0)
    ended = time.monotonic()
    proc.returncode = os.waitstatus_to_exitcode(status)
    log.close()
    logged = logged_lines() - logged_before
    result = {
        "sessions": sessions,
        "events": int(count),
        "rate": int(count) / max(sent - start, 1e-9),
        "cpu_us_per_event": 1e6 * cpu_burst / max(int(count), 1),
        "refused": int(refused),
        "send_s": sent - start,
        "quit_s": ended - term,
        "total_s": ended - start,
        "peak_mb": usage.ru_maxrss / 1024.0,
        "first_kib": rss_warm - rss_start,
        "kib_per_session": (rss_end - rss_warm) / sessions,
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


def sustained_events(sid, cwd, home="/tmp/velmor-burst"):
    base = {"session_id": sid, "cwd": cwd, "term_program": "xterm", "transcript_path":
            f"{home}/.claude/projects/p/{sid}.jsonl"}
    read = {"tool_name": "Read", "tool_input": {"file_path": f"{cwd}/notes.md"}}
    yield dict(base, hook_event_name="UserPromptSubmit", prompt="Tidy the build files, please.")
    yield dict(base, hook_event_name="PreToolUse", **read)
    yield dict(base, hook_event_name="PostToolUse", **read)
    yield dict(base, hook_event_name="Stop",
               last_assistant_message="I tidied the build files. Every target still builds.")


HEADLINE_SESSIONS = 300
HEADLINE_TARGET_KIB = 10


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def rss_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
    return 0.0


def dropped_in_log(app_log):
    try:
        text = app_log.read_text(errors="replace")
    except OSError:
        return 0
    return sum(int(n) for n in re.findall(r"Hook: behind on events, (\d+) dropped", text))


def spread(values):
    if not values:
        return "none"
    return f"median {statistics.median(values) * 1000:.0f} ms, worst {max(values) * 1000:.0f} ms"


def timed_relay(hook, log):
    """Claude Code's PermissionRequest relay with its start and its answer noted in `log` (wall-clock
    seconds), so that a real session's request is timed from the moment Claude Code sent it."""
    return ("#!/bin/sh\n"
            f"log={shlex.quote(str(log))}\n"
            "printf 'sent %s\\n' \"$(date +%s.%N)\" >>\"$log\"\n"
            f"out=$({shlex.quote(str(hook))} \"$@\")\n"
            "rc=$?\n"
            "case \"$out\" in *deny*) said=deny ;; *) said=other ;; esac\n"
            "printf 'answered %s %s\\n' \"$(date +%s.%N)\" \"$said\" >>\"$log\"\n"
            "printf '%s\\n' \"$out\"\n"
            "exit $rc\n")


def relay_notes(log, kind):
    """The timed relay's `kind` lines so far, each as its words after the kind (the time first)."""
    try:
        lines = Path(log).read_text().splitlines()
    except OSError:
        return []
    return [line.split()[1:] for line in lines if line.startswith(kind + " ")]


def run_sustained(args):
    sys.path.insert(0, str(SOURCE / "tests/e2e"))
    sys.dont_write_bytecode = True
    from app_window import VelmorApp, XServer, home_on_folder, nudge, plain_folder, xdotool

    if not os.access(args.hook, os.X_OK):
        raise SystemExit(f"no relay at {args.hook}: build the velmor-hook target")
    root = Path(tempfile.mkdtemp(prefix="velmor-sustained-"))
    xlog = open(root / "x.log", "w")
    xserver = XServer(xlog, root / "fb")
    runtime = root / "run"
    runtime.mkdir(mode=0o700)
    folder = plain_folder(root / "Velmor", '{"name": "bench"}\n')
    home = home_on_folder(root, folder)
    app = None
    sender = None
    api = None
    claude = None
    relay_log = root / "claude-relay.log"
    try:
        if args.claude:
            from claude_session import ClaudeSession, PrivateHome, api_environment, hook_settings, install_claude_code
            from scripted_api_server import ScriptedApiServer
            claude_binary = install_claude_code(args.install)
            project = root / "project"
            project.mkdir()
            timed = root / "timed-relay"
            timed.write_text(timed_relay(args.hook, relay_log))
            timed.chmod(0o755)
            settings = hook_settings(args.hook)
            settings["hooks"]["PermissionRequest"][0]["hooks"][0]["command"] = shlex.quote(str(timed))
            api = ScriptedApiServer(str(root / "api-requests.jsonl"))
            port = api.start()
            claude_home = PrivateHome(root / "claude-home", project)
            claude_home.write_settings(settings, asks=True)
        app = VelmorApp(args.app, xserver.display, home, str(runtime), root / "report", root / "app.log")
        sock = str(runtime / "velmor" / "velmor.sock")
        app_log = home / ".local/state/velmor/logs/qd.log"
        deadline = time.monotonic() + 60
        while " started, folder " not in (app_log.read_text() if app_log.exists() else ""):
            if time.monotonic() > deadline:
                raise SystemExit("Velmor never finished starting")
            time.sleep(0.1)
        if args.claude:
            claude = ClaudeSession(claude_binary, claude_home, project,
                                   env={**api_environment(port), "XDG_RUNTIME_DIR": str(runtime)})
            claude.wait_ready()
        with open(root / "events.jsonl", "w") as out:
            for i in range(args.sessions):
                for e in sustained_events(str(uuid.uuid4()), f"/tmp/proj{i}"):
                    out.write(json.dumps(e) + "\n")
        rss_start = rss_mb(app.proc.pid)
        print(f"sustained: {args.rate:g}/s from {args.sessions} sessions for {args.seconds:g} s, a request every "
              f"{args.every} s" + (f", one in {args.claude_every} from a real Claude Code session" if claude else "")
              + f"; {os.cpu_count()} processors, load {os.getloadavg()[0]:.1f} at the start; "
              f"RSS {rss_start:.0f} MB", flush=True)
        start = time.monotonic()
        sender = subprocess.Popen([args.sender, sock, str(root / "events.jsonl"), "4", str(args.senders),
                                   str(args.rate), str(args.seconds)], stdout=subprocess.PIPE, text=True)
        shown, answered, missed, wrong = [], [], [], []
        c_shown, c_answered, c_missed, c_wrong = [], [], [], []
        lock = threading.Lock()
        stop = threading.Event()

        def card_of(marker, give_up):
            """The Deny button of the card that shows `marker` once the island shows it; None if
            `give_up()` comes first."""
            while not give_up():
                state = app.state() or {}
                if state.get("mode") == "expanded" and any(marker in t for t in state.get("texts", [])):
                    card = app.button(state, text="Deny")
                    if card:
                        return card
                time.sleep(0.02)
            return None

        def click_deny(card, picture):
            """Clicks the card's Deny as a person would; gives the moment of the click. The first card
            of each kind is kept as `picture`, the screen as the person sees it, to look at afterwards."""
            time.sleep(0.4)  # the card takes no click in its first moments, as a person's eye would not
            if not (root / picture).exists():
                xserver.screen().save_png(root / picture, (0, 0, xserver.size[0], xserver.size[1] // 2))
            nudge(app, card["x"] + card["w"] // 2, card["y"] + card["h"] // 2)
            clicked = time.monotonic()
            xdotool(app, "click", "1")
            return clicked

        def synthetic_request(n, relay_env):
            event = {"hook_event_name": "PermissionRequest", "session_id": f"asking-{n}",
                     "cwd": f"/tmp/asking{n}", "tool_name": "Bash",
                     "tool_input": {"command": f"echo request-{n}"}, "permission_suggestions": []}
            sent = time.monotonic()
            relay = subprocess.Popen([args.hook], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=relay_env)
            relay.stdin.write(json.dumps(event).encode())
            relay.stdin.close()
            card = card_of(f"request-{n}", lambda: time.monotonic() - sent >= 20 or relay.poll() is not None)
            if card is None:
                with lock:
                    missed.append(n)
                relay.kill()
                relay.wait()
                relay.stdout.close()
                return
            seen = time.monotonic()
            clicked = click_deny(card, "first-card.png")
            try:
                relay.wait(timeout=20)
            except subprocess.TimeoutExpired:
                relay.kill()
                relay.wait()
            out = relay.stdout.read()
            relay.stdout.close()
            done = time.monotonic()
            with lock:
                shown.append(seen - sent)
                if b"deny" in out:
                    answered.append(done - clicked)
                else:
                    wrong.append(n)

        def claude_request(n):
            """Claude Code asked to run a command: the card of its request denied as a person would.
            Times are the wall clock's, as the timed relay notes them."""
            marker = f"claude-ask-{n}"
            sent_before = len(relay_notes(relay_log, "sent"))
            answered_before = len(relay_notes(relay_log, "answered"))
            asked = time.monotonic()
            # A write: Claude Code runs a plain echo without asking.
            claude.send_prompt(f"Please run `echo {marker} > {marker}.txt` now")
            card = card_of(marker, lambda: stop.is_set() or time.monotonic() - asked > 60)
            seen = time.time()
            sent = relay_notes(relay_log, "sent")
            if card is None or len(sent) <= sent_before:
                with lock:
                    c_missed.append(n)
                claude.press("Escape")
                return
            clicked = time.time() - (time.monotonic() - click_deny(card, "claude-card.png"))
            deadline = time.monotonic() + 20
            while len(relay_notes(relay_log, "answered")) <= answered_before and time.monotonic() < deadline:
                time.sleep(0.02)
            notes = relay_notes(relay_log, "answered")
            with lock:
                c_shown.append(seen - float(sent[-1][0]))
                if len(notes) > answered_before and notes[-1][1] == "deny":
                    c_answered.append(float(notes[-1][0]) - clicked)
                else:
                    c_wrong.append(n)
            app.move_away()
            try:
                claude.wait_for(r"Denied in Velmor", timeout=60)
                claude.wait_ready(timeout=60)
            except AssertionError:
                claude.press("Escape")

        def requests():
            n = 0
            relay_env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": str(runtime), "HOME": str(home)}
            while not stop.is_set() and time.monotonic() - start < args.seconds - 2:
                n += 1
                began = time.monotonic()
                if claude and n % args.claude_every == 0:
                    claude_request(n)
                else:
                    synthetic_request(n, relay_env)
                app.move_away()
                while not stop.is_set() and time.monotonic() - began < args.every:
                    time.sleep(0.05)

        asker = threading.Thread(target=requests, daemon=True)
        asker.start()
        rss_high = rss_start

        def report(label):
            with lock:
                line = (f"{label}: requests shown {len(shown)} ({spread(shown)}), answered {len(answered)} "
                        f"({spread(answered)}), never shown {len(missed)}, answer lost {len(wrong)}; "
                        f"dropped {dropped_in_log(app_log)}; RSS {rss_mb(app.proc.pid):.0f} MB "
                        f"(start {rss_start:.0f}, high {rss_high:.0f}); load {os.getloadavg()[0]:.1f}")
                if claude:
                    line += (f"\n      Claude Code's requests: shown {len(c_shown)} ({spread(c_shown)}), answered "
                             f"{len(c_answered)} ({spread(c_answered)}), never shown {len(c_missed)}, answer lost "
                             f"{len(c_wrong)}")
            print(line, flush=True)

        next_report = 30
        while sender.poll() is None:
            time.sleep(0.5)
            rss_high = max(rss_high, rss_mb(app.proc.pid))
            if time.monotonic() - start >= next_report:
                report(f"{next_report:>4} s")
                next_report += 30
        stop.set()
        asker.join(30)
        count, refused, took = sender.stdout.read().split()
        # The drops are counted in the log at the end of each 30 s period.
        time.sleep(31)
        report(" end")
        print(f"sent {count} events in {float(took):.0f} s ({int(count) / float(took):.0f}/s), refused {refused}",
              flush=True)
    finally:
        if sender and sender.poll() is None:
            sender.kill()
            sender.wait()
        if claude:
            claude.close()
        if app:
            app.stop()
        if api:
            api.stop()
        xserver.stop()
        xlog.close()
        if args.keep:
            print(f"kept in {root} (first-card.png, claude-card.png: the first card of each kind)")
        else:
            shutil.rmtree(root, ignore_errors=True)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--app", default=str(SOURCE / "build/bin/Velmor"))
    ap.add_argument("--sizes", default="10,100,300,1000,3000")
    ap.add_argument("--sender", default=str(SOURCE / "build/bin/bench-support/hook-burst-sender"))
    ap.add_argument("--senders", type=int, default=8)
    ap.add_argument("--min-events", type=int, default=4000)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--sustained", action="store_true", help="a steady load with requests through the relay")
    ap.add_argument("--seconds", type=float, default=300)
    ap.add_argument("--rate", type=float, default=2000)
    ap.add_argument("--sessions", type=int, default=300)
    ap.add_argument("--every", type=float, default=5, help="seconds between permission requests")
    ap.add_argument("--hook", default=str(SOURCE / "build/bin/velmor-hook"))
    ap.add_argument("--no-claude", dest="claude", action="store_false",
                    help="synthetic requests only, no real Claude Code session")
    ap.add_argument("--claude-every", type=int, default=3, help="every Nth request from Claude Code")
    ap.add_argument("--install", default=str(SOURCE / "tests/e2e"), help="where node_modules with Claude Code goes")
    args = ap.parse_args()
    if not os.access(args.sender, os.X_OK):
        raise SystemExit(f"no sender at {args.sender}: build the hook-burst-sender target")
    if args.sustained:
        if args.senders == 8:
            args.senders = 16  # a paced sender waits on each connection; more of them hold the rate
        return run_sustained(args)
    print(f"| sessions | events | rate | sent in | SIGTERM to exit | drained and quit | CPU per event "
          f"| peak resident | first burst's resident growth | resident growth a session | log lines |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    headline = None
    for n in (int(x) for x in args.sizes.split(",")):
        r = run(args.app, args.sender, n, args.senders, args.min_events, args.keep)
        extra = f" (refused {r['refused']})" if r["refused"] else ""
        extra += f" exit {r['exit']}" if r["exit"] not in (0, -signal.SIGTERM) else ""
        extra += f" kept in {r['folder']}" if "folder" in r else ""
        print(f"| {r['sessions']} | {r['events']} | {r['rate']:.0f}/s | {r['send_s']:.2f} s | "
              f"{r['quit_s']:.2f} s | {r['total_s']:.2f} s | {r['cpu_us_per_event']:.0f} µs | "
              f"{r['peak_mb']:.0f} MB | {r['first_kib']:+d} KiB | {r['kib_per_session']:.1f} KiB | "
              f"{r['logged']} |{extra}", flush=True)
        if r["sessions"] == HEADLINE_SESSIONS:
            headline = r
    if headline:
        per = headline["kib_per_session"]
        print(f"whole app at {HEADLINE_SESSIONS} sessions: {per:.1f} KiB of resident growth a session "
              f"(target <= {HEADLINE_TARGET_KIB}: {'met' if per <= HEADLINE_TARGET_KIB else 'NOT met'}), "
              f"after a first burst of as many sessions that grew the fresh app {headline['first_kib']:+d} KiB "
              f"({headline['first_kib'] / HEADLINE_SESSIONS:.1f} KiB a session)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
