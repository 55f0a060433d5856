#!/usr/bin/env python3
"""End-to-end test of velmor-hook with the real Claude Code.

Claude Code runs in tmux against the scripted Messages API, with hook entries that run the built
relay, and the relay talks to a test socket server standing in for the application. Shown:

1. A PermissionRequest reaches the socket as one JSON line with the relay's added keys, and the
   reply "allow" lets the Bash call run.
2. The reply "deny" stops the call, and Claude Code reports "Denied in Velmor".
3. An AskUserQuestion call goes out through the "--ask" entry and the reply's answers come back
   as the tool's result.
4. With no server the relay exits 0 at once with nothing printed, and Claude Code asks in its own
   terminal.
5. Hook entries left behind by a removed package, pointing at a relay that no longer exists: Claude
   Code still asks in its own terminal, and the command runs once allowed there.
6. Claude Code killed (SIGKILL) while its request waits unanswered: the relay does not wait on as an
   orphan but says the session ended and exits at once.

Usage: relay_e2e_test.py --hook PATH_TO_velmor-hook [--work DIR] [--install DIR]
Exit status 0 when every step passed.
"""

import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import (ClaudeSession, E2eError, PrivateHome, api_environment, check, hook_settings,  # noqa: E402
                            install_claude_code, prepare_run, run_e2e)
from hook_socket_server import HookSocketServer  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402


def check_permission_line(raw, project):
    check(raw.endswith(b"\n") and raw.count(b"\n") == 1, f"not one line: {raw!r}")
    event = json.loads(raw)
    check(event["tool_name"] == "Bash", f"tool_name: {event!r}")
    check(event["cwd"] == project, f"cwd {event.get('cwd')!r}, wanted {project!r}")
    for key in ("term_program", "bundle_id", "session_id", "transcript_path", "permission_suggestions"):
        check(key in event, f"{key} missing: {event!r}")
    check(re.fullmatch(r"/dev/pts/[0-9]{1,6}", event.get("velmor_tty", "")), f"velmor_tty: {event!r}")
    check("velmor_kind" not in event, "velmor_kind outside question mode")
    return event


def parent_of(pid):
    """The parent process id of `pid`, from /proc (the field after the parenthesised name)."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    return int(stat[stat.rindex(")") + 2:].split()[1])


def wait_gone(pid, timeout):
    """Waits until `pid` has exited (gone, or a zombie nobody reaped yet)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            state = Path(f"/proc/{pid}/stat").read_text()
        except FileNotFoundError:
            return
        if state[state.rindex(")") + 2:].split()[0] == "Z":
            return
        time.sleep(0.1)
    raise E2eError(f"the relay {pid} still runs {timeout}s after its Claude Code was killed")


def run(args):
    work, binary, project, runtime = prepare_run(args)
    os.mkdir(os.path.join(runtime, "velmor"), 0o700)
    socket_path = os.path.join(runtime, "velmor", "velmor.sock")

    api = ScriptedApiServer(str(work / "api-requests.jsonl"))
    port = api.start()
    home = PrivateHome(work / "home", project)
    home.write_settings(hook_settings(args.hook), asks=True)
    server = HookSocketServer(socket_path)
    env = {**api_environment(port), "XDG_RUNTIME_DIR": runtime}
    try:
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()

                print("step 1: allow", flush=True)
                server.decision = "allow"
                command = "echo velmor-allowed > allowed.txt"
                claude.send_prompt(f"Please run `{command}` now")
                event = check_permission_line(server.wait_for_event("PermissionRequest", command), project)
                claude.wait_for(r"Finished: ", timeout=60)
                check(Path(project, "allowed.txt").read_text().strip() == "velmor-allowed", "allowed.txt not written")
                claude.wait_ready()

                print("step 2: deny", flush=True)
                server.decision = "deny"
                command = "echo velmor-denied > denied.txt"
                claude.send_prompt(f"Please run `{command}` now")
                server.wait_for_event("PermissionRequest", command)
                claude.wait_for(r"Finished: Denied in Velmor", timeout=60)
                check(not Path(project, "denied.txt").exists(), "a denied command ran")
                claude.wait_ready()

                print("step 3: a question answered through --ask", flush=True)
                claude.send_prompt("Please ask me `Which colour do you like?` now")
                question = json.loads(server.wait_for_event("PreToolUse", tool="AskUserQuestion"))
                check(question.get("velmor_kind") == "ask_user_question", f"velmor_kind: {question!r}")
                check("velmor_tty" not in question, f"velmor_tty in question mode: {question!r}")
                claude.wait_for(r"Finished: [^\n]*Blue", timeout=60)
                claude.wait_ready()

                print("step 4: no application", flush=True)
                server.close()
                # The relay alone, with the event it relayed before: silent, status 0, at once.
                started = time.monotonic()
                done = subprocess.run([args.hook], input=json.dumps(event).encode(), capture_output=True,
                                      env={"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": runtime}, timeout=30)
                elapsed = time.monotonic() - started
                check(done.returncode == 0 and done.stdout == b"" and done.stderr == b"",
                      f"relay without a server: {done.returncode} {done.stdout!r} {done.stderr!r}")
                check(elapsed < 5, f"relay without a server took {elapsed:.1f}s")
                command = "echo velmor-asked > asked.txt"
                started = time.monotonic()
                claude.send_prompt(f"Please run `{command}` now")
                claude.wait_for(r"Do you want to proceed\?", timeout=60)
                elapsed = time.monotonic() - started
                check(elapsed < 60, f"Claude Code asked only after {elapsed:.1f}s")
                claude.press("Escape")
                claude.wait_ready()
                check(not Path(project, "asked.txt").exists(), "the refused command ran")
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                raise

        print("step 5: the relay gone, its entries left", flush=True)
        home.write_settings(hook_settings(str(work / "removed" / "velmor-hook")), asks=True)
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()
                claude.send_prompt("Please run `echo velmor-after-removal > removed.txt` now")
                claude.wait_for(r"Do you want to proceed\?", timeout=60)
                # The first choice, Yes; a key sent while the question still draws can be lost.
                for _ in range(10):
                    claude.press("Enter")
                    with contextlib.suppress(E2eError):
                        claude.wait_for(r"Finished: ", timeout=6)
                        break
                claude.wait_for(r"Finished: ", timeout=60)
                check(Path(project, "removed.txt").read_text().strip() == "velmor-after-removal",
                      "the command allowed in the terminal never ran")
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                raise
        print("step 6: Claude Code killed while its request waits", flush=True)
        home.write_settings(hook_settings(args.hook), asks=True)
        held = HookSocketServer(socket_path)
        held.hold = True
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()
                claude.send_prompt("Please run `echo velmor-gone > gone.txt` now")
                relay = held.wait_held()
                parent = parent_of(relay)
                check(parent > 1, f"the relay {relay} has no parent")
                os.kill(parent, signal.SIGKILL)
                started = time.monotonic()
                tail = held.wait_tail(relay, timeout=30)
                elapsed = time.monotonic() - started
                check(tail == b'{"velmor_end":"session_ended"}\n', f"the relay's last words: {tail!r}")
                check(elapsed < 10, f"the relay noticed after {elapsed:.1f}s")
                wait_gone(relay, timeout=30)
                check(not Path(project, "gone.txt").exists(), "the command of a killed session ran")
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                raise
            finally:
                held.close()
    finally:
        server.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("relay e2e: passed", flush=True)


def main():
    return run_e2e(
        "relay e2e",
        "End-to-end test of velmor-hook with the real Claude Code.",
        run,
        [("--hook", "the built velmor-hook")],
    )


if __name__ == "__main__":
    sys.exit(main())
