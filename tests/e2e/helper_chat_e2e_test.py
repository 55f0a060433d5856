#!/usr/bin/env python3
"""End-to-end test of the helper's chat over the application's link, with the real Claude Code.

helper_link_probe starts the real helper through the real runner, as the application does, with
Claude Code in its private home and the scripted Messages API in the environment. Two talking turns
of one conversation: each streams "started", text and "ended" done back over the link; chat-lines
gives the person's and the agent's lines; the second turn reuses the session (one "launch" line).
Then an acting turn in a git project writes a file and runs `rm -rf docs`: the guard raises an
approval card for the delete, the probe answers "once", the turn ends done; "undo that" puts the
deleted files back and sets the edited file's earlier version beside it, and says so.

Usage: helper_chat_e2e_test.py --probe helper_link_probe --helper velmor-helper --sweep velmor-sweep
       --resources DIR [--work DIR]
Exit status 0 when every step passed.
"""

import json
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, api_environment, prepare_run, run_e2e  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402

# The runner passes no API key on to the helper; a sign-in token reaches Claude Code as a user's would.
TOKEN = "sk-ant-oat01-velmor-e2e-dummy-token"


def check(condition, message):
    if not condition:
        raise E2eError(message)


def run(args):
    work, binary, _project, runtime = prepare_run(args, prefix="velmor-helper-chat-")
    log = work / "api.jsonl"
    api = ScriptedApiServer(log)
    api.start()
    try:
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **api_environment(api.port), "CLAUDE_CODE_OAUTH_TOKEN": TOKEN}
        env.pop("ANTHROPIC_API_KEY")
        # A short home: the helper's sockets live under it.
        done = subprocess.run([args.probe, "--work", runtime + "/h", "--helper", args.helper, "--sweep", args.sweep,
                               "--resources", args.resources, "--claude", str(binary), "--acting", "1"],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=400)
        check(done.returncode == 0, f"probe exited {done.returncode}:\n{done.stderr[-4000:]}\n{done.stdout}")
        requests = [json.loads(line) for line in log.read_text().splitlines() if line.strip()]
        asked = [r for r in requests if r.get("method") == "POST" and "/v1/messages" in r.get("path", "")]
        check(asked, "Claude Code never reached the scripted API")
        system = json.dumps(asked[-1].get("body", {}).get("system", ""))
        check("You are Velmor" in system, "the hosted session did not get Velmor's persona")
        print("chat turns over the link: ok", flush=True)
    finally:
        api.stop()


if __name__ == "__main__":
    sys.exit(run_e2e("helper_chat_e2e", __doc__.splitlines()[0], run,
                     [("--probe", "the built helper_link_probe"), ("--helper", "the built velmor-helper"),
                      ("--sweep", "the built velmor-sweep"), ("--resources", "the resources folder")]))
