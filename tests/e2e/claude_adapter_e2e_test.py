#!/usr/bin/env python3
"""End-to-end test of the helper's Claude Code adapter with the real Claude Code.

claude_adapter_probe starts Claude Code through the helper's own classes (finding the program,
argument vector, settings file, child environment, process and session) as a talking run in
stream-json mode, against the scripted Messages API. Shown:

1. Claude Code is found at ~/.local/bin/claude of a private HOME, and its version is asked once.
2. Two turns in one process give one `started`, streamed text that adds up to the reply, and an
   `ended done` with the final text each; the persona reaches the system prompt, the run offers
   no built-in tool, and a PNG attached to the second turn arrives as an image block.
3. A new start with --resume carries the first run's turns.

Usage: claude_adapter_e2e_test.py --probe PATH_TO_claude_adapter_probe [--work DIR] [--install DIR]
Exit status 0 when every step passed.
"""

import base64
import json
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import (E2eError, PrivateHome, api_environment, check, message_requests, prepare_run,  # noqa: E402
                            run_e2e)
from scripted_api_server import PLAIN_TEXT, ScriptedApiServer  # noqa: E402

PERSONA = "You are the e2e persona 7f3a."
# A 1x1 PNG.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


def probe(args, home, project, run_dir, env, turns, extra=()):
    run_dir.mkdir(parents=True, exist_ok=True)
    cmd = [args.probe, "--home", str(home), "--folder", project, "--run", str(run_dir), "--persona", PERSONA,
           *extra, *turns]
    done = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    events = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    if done.returncode != 0:
        raise E2eError(f"probe exited {done.returncode}: {done.stderr[-2000:]}\n{done.stdout[-2000:]}")
    return events


def turns_of(events):
    """The events of each turn, split after every `ended`."""
    out, current = [], []
    for e in events:
        if e["event"] in ("program", "finished"):
            continue
        current.append(e)
        if e["event"] == "ended":
            out.append(current)
            current = []
    return out


def run(args):
    work, binary, project, _runtime = prepare_run(args, prefix="velmor-adapter-")
    log = work / "api.jsonl"
    api = ScriptedApiServer(log)
    api.start()
    try:
        home = PrivateHome(work / "home", project)
        home.write_settings({})
        (home.root / ".local" / "bin").mkdir(parents=True)
        os.symlink(binary, home.root / ".local" / "bin" / "claude")
        image = work / "dot.png"
        image.write_bytes(PNG)
        env = {"HOME": str(home.root), "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
               "VELMOR_SECRET_SHOULD_NOT_PASS": "1", "CLAUDECODE": "1",
               **api_environment(api.port)}

        # 1 and 2: found in the private HOME, two turns in one process.
        events = probe(args, home.root, project, work / "run1", env, ["hello", "look at this"],
                       ["--image", str(image)])
        program = events[0]
        check(program["event"] == "program" and program["path"] == os.path.realpath(binary),
              f"Claude Code was not found in the private HOME: {program}")
        check(program["tooOld"] is None, f"the pinned Claude Code was judged too old: {program}")
        check(events[-1] == {"event": "finished", "streamDone": True}, f"the stream did not finish: {events[-1]}")
        turns = turns_of(events)
        check(len(turns) == 2, f"expected two turns, got {len(turns)}: {events}")
        started = [e for e in events if e["event"] == "started"]
        check(len(started) == 1, f"expected one started event, got {started}")
        session = started[0]["session"]
        for turn in turns:
            end = turn[-1]
            check(end["reason"] == "done" and end["final"] == PLAIN_TEXT, f"turn did not end done: {end}")
            streamed = "".join(e["text"] for e in turn if e["event"] == "text")
            check(streamed == PLAIN_TEXT, f"streamed text {streamed!r} is not the reply")
            check(end.get("session") == session, f"the turn ended in another session: {end}")
        check(not any(e["event"] == "unknown" for e in events),
              f"lines the reader could not place: {[e for e in events if e['event'] == 'unknown']}")

        requests = message_requests(log)
        check(requests, "Claude Code sent no Messages request")
        main = [r for r in requests if PERSONA in json.dumps(r.get("system"))]
        check(main, "the persona did not reach the system prompt")
        tools = {t.get("name") for r in main for t in r.get("tools") or []}
        check(not tools, f"a talking run without door offered tools: {sorted(tools)}")
        last = main[-1]["messages"][-1]
        images = [b for b in last.get("content") or [] if isinstance(b, dict) and b.get("type") == "image"]
        check(len(images) == 1 and images[0]["source"]["media_type"] == "image/png"
              and base64.b64decode(images[0]["source"]["data"]) == PNG,
              f"the PNG did not arrive as an image block: {json.dumps(last)[:600]}")
        print("two turns, one process: ok", flush=True)

        # 3: a new start that resumes the first session carries its turns.
        before = len(message_requests(log))
        events = probe(args, home.root, project, work / "run2", env, ["once more"], ["--resume", session])
        turns = turns_of(events)
        check(len(turns) == 1 and turns[0][-1]["reason"] == "done", f"the resumed turn did not end done: {events}")
        later = [r for r in message_requests(log)[before:] if PERSONA in json.dumps(r.get("system"))]
        check(later, "the resumed run sent no request")
        history = json.dumps(later[-1]["messages"])
        check("hello" in history and "once more" in history,
              f"the resumed run did not carry the first turn: {history[:600]}")
        print("resume: ok", flush=True)
    finally:
        api.stop()


if __name__ == "__main__":
    sys.exit(run_e2e("claude_adapter_e2e", __doc__.splitlines()[0], run,
                     [("--probe", "the built claude_adapter_probe")]))
