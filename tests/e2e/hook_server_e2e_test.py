#!/usr/bin/env python3
"""End-to-end test of the application's hook server with the real Claude Code.

Claude Code runs in tmux against the scripted Messages API, with hook entries that run the built
relay; the relay dials the hook server, which runs with the real board inside hook_server_probe
(the application headless, on a QCoreApplication). The test reads the board and presses the
cards' buttons through the probe's stdin/stdout. Shown:

1. A PermissionRequest shows on the approval card and waits: the Bash call does not run while no
   decision is given; "allow" through the queue's decide lets it run.
2. "deny" stops the next call, and Claude Code reports "Denied in Velmor".
3. An AskUserQuestion call shows on the board as a question with its options; the answer the test
   picks comes back to Claude Code as the tool's result.
4. A prompt and an "always" rule that hold a secret reach neither the application log nor the
   session log in the clear.
5. At quit the server removes its socket.

Usage: hook_server_e2e_test.py --hook PATH_TO_velmor-hook --probe PATH_TO_hook_server_probe
       [--work DIR] [--install DIR] [--keep]
Exit status 0 when every step passed.
"""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import (ClaudeSession, E2eError, PrivateHome, api_environment, check, hook_settings,  # noqa: E402
                            install_claude_code, prepare_run, run_e2e)
from scripted_api_server import ScriptedApiServer  # noqa: E402

# How long a request is left unanswered to show that it waits (well inside the server's 115 s).
HOLD_SECONDS = 5
QUESTION = "Which colour do you like?"
CHOSEN = "Red"
NOT_CHOSEN = "Blue"


class HookServerProbe:
    """hook_server_probe as a child process: one JSON command line in, one JSON line back."""

    def __init__(self, binary, env, stderr_path):
        self._stderr = open(stderr_path, "wb")
        self._proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=self._stderr, env=env)
        self._lines = queue.Queue()
        self.last_board = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._proc.stdout:
            self._lines.put(line)
        self._lines.put(None)

    def command(self, cmd, timeout=15, **fields):
        try:
            self._proc.stdin.write(json.dumps({"cmd": cmd, **fields}).encode() + b"\n")
            self._proc.stdin.flush()
        except OSError as e:
            raise E2eError(f"the probe is gone ({e}); exit status {self._proc.poll()}")
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise E2eError(f"the probe did not answer {cmd!r} within {timeout}s")
        if line is None:
            raise E2eError(f"the probe exited ({self._proc.wait()}) before answering {cmd!r}")
        return json.loads(line)

    def board(self):
        self.last_board = self.command("board")
        return self.last_board

    def wait_board(self, predicate, what, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            board = self.board()
            if predicate(board):
                return board
            if time.monotonic() > deadline:
                raise E2eError(f"timed out after {timeout}s waiting for {what}; board: {json.dumps(board)}")
            time.sleep(0.1)

    def quit(self, timeout=15):
        answer = self.command("quit")
        check(answer.get("ok"), f"quit refused: {answer!r}")
        try:
            return self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise E2eError(f"the probe did not exit within {timeout}s of quit")

    def close(self):
        if self._proc.poll() is None:
            self._proc.kill()
            self._proc.wait()
        self._stderr.close()


def session_of(board, session_id):
    for session in board["sessions"]:
        if session["id"] == session_id:
            return session
    raise E2eError(f"session {session_id} not on the board: {json.dumps(board)}")


def tool_results(api_log, tool):
    """The text of every tool_result that answered a call of `tool`, in the order they were sent."""
    found = []
    try:
        lines = Path(api_log).read_text(encoding="utf-8").splitlines()
    except OSError:
        return found
    for line in lines:
        body = json.loads(line).get("body") or {}
        calls = set()
        for message in body.get("messages") or []:
            content = message.get("content") if isinstance(message, dict) else None
            if not isinstance(content, list):
                continue
            for block in content:
                if not isinstance(block, dict):
                    continue
                if block.get("type") == "tool_use" and block.get("name") == tool:
                    calls.add(block.get("id"))
                elif block.get("type") == "tool_result" and block.get("tool_use_id") in calls:
                    text = block.get("content")
                    if isinstance(text, list):
                        text = "\n".join(b.get("text", "") for b in text if isinstance(b, dict))
                    if text not in found:
                        found.append(text)
    return found


def wait_for_result(api_log, tool, needle, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        results = tool_results(api_log, tool)
        for text in results:
            if needle in (text or ""):
                return text
        if time.monotonic() > deadline:
            raise E2eError(f"no {tool} result with {needle!r} reached the API; results: {results!r}")
        time.sleep(0.2)


def request_waits(probe, claude, command, project, marker):
    """Sends a prompt that runs `command`, then shows its request on the approval card, waiting with
    nothing run. Returns the card."""
    replies = claude.screen(1000).count("Finished: ")
    claude.send_prompt(f"Please run `{command}` now")
    board = probe.wait_board(lambda b: b["approval"] is not None and command in b["approval"]["detail"],
                             f"the request for {command!r} on the approval card")
    card = board["approval"]
    check(card["tool"] == "Bash", f"card tool: {card!r}")
    check(card["folder"] == Path(project).name, f"card folder: {card!r}")
    check(card["waiting"] == 1 and board["queued"] == 1, f"queue: {json.dumps(board)}")
    session = session_of(board, card["session_id"])
    check(session["status"] == "waiting", f"session while the request waits: {session!r}")
    check(session["cwd"] == project, f"session folder: {session!r}")
    ended = board["stats"]["requests_ended"]

    time.sleep(HOLD_SECONDS)  # real time: the request must stay with no decision this long
    board = probe.board()
    check(board["approval"] is not None and board["approval"]["id"] == card["id"],
          f"the request left the card with no decision: {json.dumps(board)}")
    check(board["stats"]["requests_ended"] == ended, f"the request ended with no decision: {board['stats']!r}")
    check(not Path(project, marker).exists(), f"{marker} written before any decision")
    check(claude.screen(1000).count("Finished: ") == replies, "Claude Code went on before any decision")
    return card


def run(args):
    work, binary, project, runtime = prepare_run(args)
    # The application's other folders (log, session log, settings) stay inside the work folder.
    xdg = {}
    for name in ("data", "state", "config", "cache"):
        folder = work / "xdg" / name
        folder.mkdir(parents=True, mode=0o700)
        xdg[f"XDG_{name.upper()}_HOME"] = str(folder)
    app_log = Path(xdg["XDG_STATE_HOME"], "velmor", "logs", "qd.log")

    api_log = str(work / "api-requests.jsonl")
    api = ScriptedApiServer(api_log)
    port = api.start()
    home = PrivateHome(work / "home", project)
    home.write_settings(hook_settings(args.hook), asks=True)
    probe_env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen",
                 "XDG_RUNTIME_DIR": runtime, **xdg}
    probe = HookServerProbe(args.probe, probe_env, work / "probe-stderr.txt")
    claude = None
    try:
        board = probe.wait_board(lambda b: b["listening"], "the hook server to listen", timeout=30)
        socket_path = board["socket"]
        check(socket_path.startswith(runtime + "/") and os.path.exists(socket_path),
              f"socket {socket_path!r} not in {runtime!r}")

        claude = ClaudeSession(binary, home, project, env={**api_environment(port), "XDG_RUNTIME_DIR": runtime})
        claude.wait_ready()

        print("step 1: a request waits, then allow", flush=True)
        command = "echo velmor-allowed > allowed.txt"
        card = request_waits(probe, claude, command, project, "allowed.txt")
        answer = probe.command("decide", choice="allow")
        check(answer.get("ok") and answer.get("id") == card["id"], f"decide: {answer!r}")
        probe.wait_board(lambda b: b["approval"] is None, "the card to clear after allow", timeout=10)
        claude.wait_for(r"Finished: ", timeout=60)
        check(Path(project, "allowed.txt").read_text().strip() == "velmor-allowed", "allowed.txt not written")
        claude.wait_ready()
        probe.wait_board(lambda b: session_of(b, card["session_id"])["status"] == "finished",
                         "the session to finish its turn", timeout=30)

        print("step 2: deny", flush=True)
        command = "echo velmor-denied > denied.txt"
        card = request_waits(probe, claude, command, project, "denied.txt")
        answer = probe.command("decide", choice="deny")
        check(answer.get("ok") and answer.get("id") == card["id"], f"decide: {answer!r}")
        probe.wait_board(lambda b: b["approval"] is None, "the card to clear after deny", timeout=10)
        claude.wait_for(r"Finished: Denied in Velmor", timeout=60)
        wait_for_result(api_log, "Bash", "Denied in Velmor")
        check(not Path(project, "denied.txt").exists(), "a denied command ran")
        claude.wait_ready()

        print("step 3: a question answered on the board", flush=True)
        claude.send_prompt(f"Please ask me `{QUESTION}` now")
        board = probe.wait_board(lambda b: b["question"] is not None, "the question on the board")
        asked = board["question"]
        check(len(asked["questions"]) == 1, f"questions: {asked!r}")
        item = asked["questions"][0]
        check(item["question"] == QUESTION and item["header"] == "Colour" and not item["multi_select"],
              f"question: {item!r}")
        check(item["options"] == [CHOSEN, NOT_CHOSEN], f"options: {item!r}")
        check(asked["folder"] == Path(project).name, f"question folder: {asked!r}")
        check(session_of(board, asked["session_id"])["status"] == "waiting", f"session: {json.dumps(board)}")
        time.sleep(1)  # real time: a question dropped unanswered would have left by now
        check(probe.board()["question"] is not None, "the question left the board unanswered")
        check(tool_results(api_log, "AskUserQuestion") == [], "the question was answered before the test chose")
        answer = probe.command("answer", selections=[[CHOSEN]])
        check(answer.get("ok") and answer.get("question_open") is False, f"answer: {answer!r}")
        check(probe.board()["question"] is None, "the question stayed on the board")
        result = wait_for_result(api_log, "AskUserQuestion", CHOSEN)
        check(QUESTION in result and NOT_CHOSEN not in result, f"the question's result: {result!r}")
        claude.wait_for(rf"Finished: [^\n]*{CHOSEN}", timeout=60)
        claude.wait_ready()

        print("step 4: a secret in the prompt and the always rule stays off the disk", flush=True)
        secret = "sk-live-" + os.urandom(8).hex()
        command = f"echo 'Authorization: Bearer {secret}' > always.txt"
        card = request_waits(probe, claude, command, project, "always.txt")
        answer = probe.command("decide", choice="always")
        check(answer.get("ok") and answer.get("id") == card["id"], f"decide: {answer!r}")
        claude.wait_for(r"Finished: ", timeout=60)
        claude.wait_ready()
        probe.wait_board(lambda b: session_of(b, card["session_id"])["status"] == "finished",
                         "the session to finish the turn", timeout=30)
        check(Path(project, "always.txt").exists(), "the always-allowed command did not run")
        check("always clicked for Bash" in app_log.read_text(errors="replace"), "the always click is logged")
        session_log = Path(xdg["XDG_DATA_HOME"], "velmor", "terminal-sessions.jsonl")
        records = [json.loads(line) for line in session_log.read_text().splitlines()]
        check(any("Authorization" in r["title"] for r in records), f"the secret prompt's turn is recorded: {records!r}")
        for name, path in (("application log", app_log), ("session log", session_log)):
            check(secret not in path.read_text(errors="replace"), f"the secret reached the {name}")

        print("step 5: quit", flush=True)
        board = probe.board()
        check(board["stats"]["bad_messages"] == 0, f"bad messages: {board['stats']!r}")
        check(board["stats"]["questions_ended"] == board["stats"]["questions_opened"] == 1,
              f"questions: {board['stats']!r}")
        status = probe.quit()
        check(status == 0, f"the probe exited with {status}")
        check(not os.path.exists(socket_path), "the socket outlived the server")
    except Exception:
        if claude is not None:
            print("---- screen ----\n" + claude.screen(400), flush=True)
        if probe.last_board is not None:
            print("---- board ----\n" + json.dumps(probe.last_board, indent=1), flush=True)
        if app_log.exists():
            print("---- application log ----\n" + app_log.read_text(errors="replace")[-6000:], flush=True)
        raise
    finally:
        if claude is not None:
            claude.close()
        probe.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("hook server e2e: passed", flush=True)


def main():
    return run_e2e(
        "hook server e2e",
        "End-to-end test of the hook server with the real Claude Code.",
        run,
        [("--hook", "the built velmor-hook"), ("--probe", "the built hook_server_probe")],
    )


if __name__ == "__main__":
    sys.exit(main())
