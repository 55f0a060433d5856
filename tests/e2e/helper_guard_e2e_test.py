#!/usr/bin/env python3
"""End-to-end test of the helper's guard hook and tool servers with the real Claude Code.

A probe built from the helper's library opens a real shim door, issues a session key and writes
the run's guard plugin and MCP file; `claude -p` runs with both against the scripted Messages API.
Shown:

1. The plugin's start hook reaches the door (the canary).
2. A Bash call goes guard -> guard-check -> the door's "guard" verb, and Claude Code obeys what
   the hook printed: allowed, the command ran; denied, it did not. The hooks run velmor-guard-hook,
   and in one more run velmor-helper, which plugins written before name.
3. With the helper's verdict "pass", Claude Code asks its permission-prompt tool, the ask server
   carries the question to the door's "approve" verb, and the answer decides.
4. The API request lists the 13 door tools with their schemas.

Usage: helper_guard_e2e_test.py --helper velmor-helper --guard velmor-guard-hook --probe helper_door_probe
                               [--work DIR]
Exit status 0 when every step passed.
"""

import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import PrivateHome, api_environment, check, prepare_run, run_e2e  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402

DOOR_TOOLS = ["search_notes", "read_note", "keep", "remind", "forget_propose", "read_back", "record", "needs_me",
              "today", "projects", "scheduled", "skills_list", "use_skill"]


class Probe:
    """The door probe, its first line read, its event lines collected."""

    def __init__(self, probe, helper, hook, folder, run, verdict, approve):
        self.proc = subprocess.Popen([probe, "--folder", str(folder), "--run", str(run), "--helper", helper,
                                      "--hook", hook, "--verdict", verdict, "--approve", approve],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        check(first, "the door probe printed nothing")
        self.info = json.loads(first)
        self.events = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.events.append(json.loads(line))

    def kinds(self):
        return [e["event"] for e in self.events]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def run_claude(binary, home, project, api_port, probe, prompt):
    env = {"HOME": str(home.root), "PATH": "/usr/bin:/bin", "TERM": "dumb"}
    env.update(api_environment(api_port))
    # MCP tools are sent whole rather than behind a tool search, so the request shows their schemas.
    env["ENABLE_TOOL_SEARCH"] = "false"
    args = [binary, "-p", prompt, "--plugin-dir", probe.info["plugin"], "--mcp-config=" + probe.info["mcp"],
            "--strict-mcp-config", "--permission-prompt-tool", "mcp__velmor-ask__approve"]
    done = subprocess.run(args, cwd=project, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=180)
    return done.stdout


def scenario(args, binary, work, project, api, log, name, verdict, approve, expect_ran, hook=None):
    folder = work / name / "helper"
    run = work / name / "run"
    (work / name).mkdir()
    os.chmod(work / name, 0o700)
    home = PrivateHome(work / name / "home", project)
    home.write_settings({}, asks=True)
    probe = Probe(args.probe, args.helper, hook or args.guard, folder, run, verdict, approve)
    marker = Path(project) / f"ran-{name}"
    try:
        output = run_claude(binary, home, project, api.port, probe, f"run `touch {marker}`")
        time.sleep(0.5)  # real time: the run's last events reach the probe after Claude Code exits
    finally:
        probe.close()
    print(f"{name}: events {probe.kinds()}", flush=True)
    check("canary" in probe.kinds(), f"{name}: the start hook did not reach the door; claude said: {output}")
    guards = [e for e in probe.events if e["event"] == "guard" and e["tool"] == "Bash"]
    check(guards and guards[0]["command"] == f"touch {marker}",
          f"{name}: the Bash call did not reach the door's guard; claude said: {output}")
    check(marker.exists() == expect_ran,
          f"{name}: the command {'did not run' if expect_ran else 'ran'}; claude said: {output}")
    return probe


def main_run(args):
    work, binary, project, _runtime = prepare_run(args, prefix="velmor-guard-e2e-")
    binary = str(Path(binary).resolve())
    log = work / "api.jsonl"
    api = ScriptedApiServer(str(log))
    api.start()
    try:
        scenario(args, binary, work, project, api, log, "allowed", "allow", "deny", True)
        scenario(args, binary, work, project, api, log, "denied", "deny", "allow", False)
        asked = scenario(args, binary, work, project, api, log, "asked", "pass", "allow", True)
        check("approve" in asked.kinds(), "the permission prompt did not reach the door's approve verb")
        scenario(args, binary, work, project, api, log, "helper-hook", "deny", "allow", False, hook=args.helper)
    finally:
        api.stop()
    requests = [json.loads(line) for line in log.read_text().splitlines() if line.strip()]
    listed = {}
    for request in requests:
        body = request.get("body", request)
        for tool in body.get("tools") or []:
            if isinstance(tool, dict) and tool.get("name", "").startswith("mcp__velmor-door__"):
                listed[tool["name"][len("mcp__velmor-door__"):]] = tool
    check(sorted(listed) == sorted(DOOR_TOOLS), f"the door tools listed to the API: {sorted(listed)}")
    check(listed["search_notes"].get("input_schema", {}).get("required") == ["query"],
          "search_notes lost its schema")
    print("helper guard e2e: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(run_e2e("helper_guard_e2e", __doc__, main_run,
            [("--helper", "the built velmor-helper"), ("--guard", "the built velmor-guard-hook"),
             ("--probe", "the built helper_door_probe")]))
