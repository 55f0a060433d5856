#!/usr/bin/env python3
"""End-to-end test of the helper's session host with the real Claude Code.

session_host_probe drives SessionHost with the helper's real starter against the scripted Messages
API, for one conversation. Shown:

1. The first turn writes "launch", "start" and a "turn" line with the cost Claude Code reported;
   the second turn reuses the process (no second "launch").
2. A new host over the same record resumes the session with --resume, and the resume works.
3. After a hand-off to the terminal the next start is "held": Claude Code's first message carries
   the kept words of the conversation.

Usage: session_host_e2e_test.py --probe session_host_probe [--work DIR]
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

from claude_session import PrivateHome, api_environment, check, message_requests, prepare_run, run_e2e  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402


def run(args):
    work, binary, project, _runtime = prepare_run(args, prefix="velmor-session-host-")
    log = work / "api.jsonl"
    api = ScriptedApiServer(log)
    api.start()
    try:
        home = PrivateHome(work / "home", project)
        home.write_settings({})
        (home.root / ".local" / "bin").mkdir(parents=True)
        os.symlink(binary, home.root / ".local" / "bin" / "claude")
        chat = work / "chat"
        runs = work / "runs"
        chat.mkdir(mode=0o700)
        runs.mkdir(mode=0o700)
        env = {"HOME": str(home.root), "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
               **api_environment(api.port)}
        done = subprocess.run([args.probe, "--home", str(home.root), "--folder", project, "--chat", str(chat),
                               "--runs", str(runs)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=500)
        steps = {s["step"]: s for s in (json.loads(line) for line in done.stdout.splitlines() if line.strip())}
        check(done.returncode == 0, f"probe exited {done.returncode}: {done.stderr[-2000:]}\n{done.stdout}")

        lines = [json.loads(line) for line in (chat / "record" / "record.jsonl").read_text().splitlines()]
        events = [line["event"] for line in lines]
        # 1: one launch for the first two turns, and a reported cost on the turn lines.
        first_two = events[:events.index("gone")] if "gone" in events else events
        check(first_two[:4] == ["launch", "start", "turn", "turn"], f"first host wrote {events}")
        turn = lines[2]
        check(turn.get("cost_usd", 0) > 0 and turn.get("session_total_usd", 0) > 0 and turn["status"] == "done",
              f"the turn line has no reported cost: {turn}")
        session = lines[1]["session"]
        print("first host: ok", flush=True)

        # 2: the second host resumed the session.
        launches = [line for line in lines if line["event"] == "launch"]
        check(len(launches) == 3, f"expected three launches: {events}")
        check(launches[1].get("how") == "resume" and launches[1].get("session") == session,
              f"the second host did not resume {session}: {launches[1]}")
        check("resume-failed" not in events, f"the resume failed: {events}")
        check(not steps["resumed"]["fromKeptText"], f"the resumed turn came from the kept text: {steps['resumed']}")
        print("resume: ok", flush=True)

        # 3: after the hand-off, a fresh start from the kept words.
        handed = events.index("handed-off")
        check(events.index("launch", handed) > handed and launches[2].get("how") == "held",
              f"after the hand-off: {lines[handed:]}")
        check(steps["handed-off"]["fromKeptText"], f"the turn did not come from the kept text: {steps}")
        requests = message_requests(log)
        firsts = [r for r in requests if "Back from the terminal." in json.dumps(r["messages"][0])]
        check(firsts, "no request began with the held message")
        opening = json.dumps(firsts[0]["messages"][0])
        check("heliotrope" in opening, f"the first message did not carry the kept words: {opening[:800]}")
        kept = (chat / "kept" / "chat-e2e.jsonl").read_text()
        check("heliotrope" in kept and '"who":"agent"' in kept, "the kept text lacks the conversation")
        print("hand-off: ok", flush=True)
    finally:
        api.stop()


if __name__ == "__main__":
    sys.exit(run_e2e("session_host_e2e", __doc__.splitlines()[0], run,
                     [("--probe", "the built session_host_probe")]))
