#!/usr/bin/env python3
"""End-to-end test of the Claude Code settings installer with the real Claude Code.

The installer (through hook_installer_cli, which previews and confirms as the installer panel does)
writes its entries into the settings.json of a throw-away HOME that already holds settings of its
own, and copies the relay into that HOME's .claude folder. Shown:

1. Installing only adds lines: everything else in the file stays byte for byte, the old file is
   kept as a backup, every entry runs the relay copy in the .claude folder through "$HOME".
2. Claude Code in tmux, against the scripted Messages API, sends SessionStart, UserPromptSubmit,
   PreToolUse, PermissionRequest (answered "allow", so the Bash call runs) and Stop through that
   copy to a test socket server, each as one JSON line; the other program's hook still runs.
3. Removing gives back the original file byte for byte and deletes the relay copy; a new Claude
   Code session then sends nothing to the server and asks in its own terminal.
4. In a home with no settings.json, installing and then removing leaves no settings.json.

Usage: installer_e2e_test.py --cli PATH_TO_hook_installer_cli --hook PATH_TO_velmor-hook
       [--work DIR] [--install DIR] [--keep]
Exit status 0 when every step passed.
"""

import difflib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import (ClaudeSession, PrivateHome, api_environment, check,  # noqa: E402
                            install_claude_code, prepare_run, run_e2e)
from hook_socket_server import HookSocketServer  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402

# The user's own settings, in the installer's layout so that a removal can give them back byte for
# byte: another program's hook, unusual escapes and a number form the installer must not rewrite.
# The person chose the mode "default" here, so that Bash calls ask and the installer leaves the mode
# alone (Claude Code's own default, auto, is the auto-mode test's).
ORIGINAL_SETTINGS = r"""{
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "permissions": {
    "allow": [
      "Bash(true)"
    ],
    "deny": [
      "Read(./secrets/**)"
    ],
    "defaultMode": "default"
  },
  "env": {
    "VELMOR_E2E_NOTE": "\u0048ello, \"world\"\t\u00e9 C:\\dev\/sub \ud83d\ude00 and 😀"
  },
  "hooks": {
    "PostToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {
            "type": "command",
            "command": "echo other-hook >> \"$HOME/other-hook.log\"",
            "timeout": 5.0
          }
        ]
      }
    ]
  },
  "includeCoAuthoredBy": false,
  "cleanupPeriodDays": 30
}
"""

EVENTS = ("SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "Stop")
# The command line the installer writes for a .claude folder in HOME.
OWN_COMMAND = "\"$HOME\"'/.claude/velmor/velmor-hook'"


def run_cli(cli, action, home, runtime, relay=None, prefs=None):
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8"}
    args = [cli, action]
    if action != "socket-path":
        args += ["--home", str(home), "--relay", relay or ""]
    if prefs:
        args += ["--settings", str(prefs)]
    done = subprocess.run(args, capture_output=True, text=True, env=env, timeout=60)
    check(done.returncode == 0, f"hook_installer_cli {action}: {done.returncode}\n{done.stdout}\n{done.stderr}")
    return done.stdout


def diff_lines(output):
    """The previewed diff's lines from the program's output, by kind."""
    added = [line[2:] for line in output.splitlines() if line.startswith("+ ")]
    removed = [line[2:] for line in output.splitlines() if line.startswith("- ")]
    return added, removed


def only_insertions(before, after):
    """Whether `after` is `before` with whole lines added and nothing else changed."""
    matcher = difflib.SequenceMatcher(a=before.splitlines(True), b=after.splitlines(True), autojunk=False)
    return all(op in ("equal", "insert") for op, *_ in matcher.get_opcodes())


def backups(claude_dir):
    return sorted(p for p in claude_dir.iterdir() if p.name.startswith("settings.json.bak-"))


def check_installed(home, hook, install_output):
    claude_dir = home.claude_dir
    settings = (claude_dir / "settings.json").read_text(encoding="utf-8")
    added, removed = diff_lines(install_output)
    check(not removed, f"the install preview removes lines: {removed!r}")
    check(any(json.dumps(OWN_COMMAND) in line for line in added), f"the preview shows no entry:\n{install_output}")
    check(only_insertions(ORIGINAL_SETTINGS, settings),
          f"installing changed more than it added:\n{settings}")
    kept = backups(claude_dir)
    check(len(kept) == 1 and kept[0].read_text(encoding="utf-8") == ORIGINAL_SETTINGS, f"backup: {kept!r}")

    # Every event runs the relay copy, by the same command line, and nothing runs the built relay.
    document = json.loads(settings)
    for name in EVENTS:
        commands = [h.get("command") for group in document["hooks"].get(name, []) for h in group.get("hooks", [])]
        check(OWN_COMMAND in commands, f"{name}: no entry for the relay copy in {commands!r}")
    check(hook not in settings, "settings.json names the built relay")
    copy = claude_dir / "velmor" / "velmor-hook"
    check(copy.is_file() and os.stat(copy).st_mode & 0o777 == 0o755, f"relay copy: {copy}")
    check(copy.read_bytes() == Path(hook).read_bytes(), "the relay copy differs from the built relay")
    # The shell Claude Code runs hook commands with finds the copy from the command line.
    expanded = subprocess.run(["sh", "-c", "printf %s " + OWN_COMMAND], capture_output=True, text=True,
                              env={"HOME": str(home.root), "PATH": "/usr/bin:/bin"}, timeout=30).stdout
    check(expanded == str(copy), f"the command expands to {expanded!r}, not {copy}")
    return settings


def check_events(server, project, command):
    """One line per event, all from one session, each with what the relay adds."""
    session = None
    for name in EVENTS:
        raw = server.wait_for_event(name, command if name in ("PreToolUse", "PermissionRequest") else None)
        check(raw.endswith(b"\n") and raw.count(b"\n") == 1, f"{name}: not one line: {raw!r}")
        event = json.loads(raw)
        check(event.get("cwd") == project, f"{name}: cwd {event.get('cwd')!r}")
        check("term_program" in event, f"{name}: not from the relay: {event!r}")
        session = session or event.get("session_id")
        check(session and event.get("session_id") == session, f"{name}: another session: {event!r}")
        if name == "UserPromptSubmit":
            check(command in event.get("prompt", ""), f"prompt: {event!r}")
    return session


def session_of(raw):
    try:
        return json.loads(raw).get("session_id")
    except ValueError:
        return None


def run(args):
    work, binary, project, runtime = prepare_run(args)

    home = PrivateHome(work / "home", project)
    (home.claude_dir / "settings.json").write_text(ORIGINAL_SETTINGS, encoding="utf-8")
    api = ScriptedApiServer(str(work / "api-requests.jsonl"))
    port = api.start()
    server = None
    env = {**api_environment(port), "XDG_RUNTIME_DIR": runtime}
    try:
        # Where the relay will dial: the application's socket for this runtime folder.
        socket_path = run_cli(args.cli, "socket-path", home.root, runtime).strip()
        check(socket_path.startswith(runtime + "/"), f"socket {socket_path!r} outside {runtime}")
        os.makedirs(os.path.dirname(socket_path), mode=0o700, exist_ok=True)
        server = HookSocketServer(socket_path)

        print("step 1: install", flush=True)
        installed = check_installed(home, args.hook, run_cli(args.cli, "install", home.root, runtime, args.hook))

        print("step 2: Claude Code sends its events through the relay copy", flush=True)
        server.decision = "allow"
        command = "echo velmor-installed > installed.txt"
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()
                server.wait_for_event("SessionStart", timeout=30)
                claude.send_prompt(f"Please run `{command}` now")
                claude.wait_for(r"Finished: ", timeout=60)
                check(Path(project, "installed.txt").read_text(encoding="utf-8").strip() == "velmor-installed",
                      "installed.txt not written")
                first_session = check_events(server, project, command)
                check((home.root / "other-hook.log").read_text(encoding="utf-8").strip() == "other-hook",
                      "the other program's hook did not run")
                claude.wait_ready()
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                raise

        print("step 3: remove", flush=True)
        output = run_cli(args.cli, "remove", home.root, runtime, args.hook)
        added, removed = diff_lines(output)
        check(not added and removed, f"the removal preview:\n{output}")
        check((home.claude_dir / "settings.json").read_text(encoding="utf-8") == ORIGINAL_SETTINGS,
              "removing did not give back the original file:\n" + (home.claude_dir / "settings.json").read_text(encoding="utf-8"))
        check(not (home.claude_dir / "velmor").exists(), "the relay copy is still there")
        kept = sorted(p.read_text(encoding="utf-8") for p in backups(home.claude_dir))
        check(kept == sorted([ORIGINAL_SETTINGS, installed]), f"backups after removal: {backups(home.claude_dir)!r}")

        print("step 4: a settings file the install made goes with the removal", flush=True)
        bare = work / "bare-home"
        (bare / ".claude").mkdir(parents=True)
        prefs = work / "bare-prefs" / "Velmor.conf"
        run_cli(args.cli, "install", bare, runtime, args.hook, prefs)
        check((bare / ".claude" / "settings.json").is_file(), "the install made no settings.json")
        output = run_cli(args.cli, "remove", bare, runtime, args.hook, prefs)
        check(not (bare / ".claude" / "settings.json").exists(),
              "removing left a settings.json where there was none:\n" + output)
        check("there is none now" in output, f"the removal's message:\n{output}")

        print("step 5: a new session sends nothing and asks in its terminal", flush=True)
        before = server.received()
        command = "echo velmor-removed > removed.txt"
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()
                claude.send_prompt(f"Please run `{command}` now")
                claude.wait_for(r"Do you want to proceed\?", timeout=60)
                claude.press("Escape")
                claude.wait_ready()
                # Anything still on its way has had time to arrive.
                time.sleep(2)
                # The first session's own late lines (its SessionEnd, sent as it was closed) may
                # still come in; any other line is from the new session.
                new = [raw for raw in server.received()[len(before):] if session_of(raw) != first_session]
                check(not new, f"lines after removal: {new!r}")
                check(not Path(project, "removed.txt").exists(), "the refused command ran")
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                raise
    finally:
        if server:
            server.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("installer e2e: passed", flush=True)


def main():
    return run_e2e(
        "installer e2e",
        "End-to-end test of the hook installer with the real Claude Code.",
        run,
        [("--cli", "the built hook_installer_cli"), ("--hook", "the built velmor-hook, the relay to install")],
    )


if __name__ == "__main__":
    sys.exit(main())
