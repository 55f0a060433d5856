#!/usr/bin/env python3
"""End-to-end test of the application's chat model with the real helper and Claude Code.

helper_link_probe --thread drives VelmorThread (the app's chat model, headless) over the real link
to the real helper, started through the real runner, with Claude Code on the scripted Messages API:
"hello" streams into the live row, ends done and the day takes the turn's lines from the helper's
kept lines; a message typed during a slow answer waits and then goes out; Stop mid-stream ends the
turn "Stopped." and the next turn goes on; a request that needs hands shows the hand-over line,
turns working on and ends with the acting pass's command step. Then the chat's runner verbs run
through the real runner and engine: a keep the person asked for lands as a note in the inbox and
in today's record, forgetting takes that line out again, an idea is captured and filed under
ideas/, other captures are filed where the AI says or answered, a project's report is read back,
and cards the runner offered set a reminder, keep an order and make a plan through Claude Code.
Last, the helper is stopped (SIGSTOP) mid-turn: the turn ends with the lost-touch line within the
chat's liveness bound and the person's words stay.

Usage: chat_thread_e2e_test.py --probe helper_link_probe --helper velmor-helper --sweep velmor-sweep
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

from claude_session import api_environment, check, prepare_run, run_e2e  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402

# The runner passes no API key on to the helper; a sign-in token reaches Claude Code as a user's would.
TOKEN = "sk-ant-oat01-velmor-e2e-dummy-token"


def run(args):
    work, binary, _project, runtime = prepare_run(args, prefix="velmor-chat-thread-")
    log = work / "api.jsonl"
    api = ScriptedApiServer(log)
    api.start()
    try:
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **api_environment(api.port), "CLAUDE_CODE_OAUTH_TOKEN": TOKEN}
        env.pop("ANTHROPIC_API_KEY")
        with open(work / "probe.log", "w") as errors:
            done = subprocess.run([args.probe, "--work", runtime + "/t", "--helper", args.helper, "--sweep", args.sweep,
                                   "--resources", args.resources, "--claude", str(binary), "--thread", "1"],
                                  env=env, stdout=subprocess.PIPE, stderr=errors, text=True, timeout=500)
        said = (work / "probe.log").read_text(errors="replace")
        # The failed checks first: the log's tail is mostly the thread's lines and the day's dump.
        failed = "\n".join(line for line in said.splitlines() if "FAILED" in line)
        check(done.returncode == 0, f"probe exited {done.returncode}:\n{failed}\n---- the log's end:\n{said[-6000:]}\n{done.stdout}")
        plans = [json.loads(line).get("plan") for line in log.read_text().splitlines() if line.strip()]
        check(any(p and p[0] == "slow" for p in plans), "the slow answers never reached the scripted API")
        print("chat model turns, a waiting message, Stop, keeps, filing, read-back and cards: ok", flush=True)
    finally:
        api.stop()


if __name__ == "__main__":
    sys.exit(run_e2e("chat_thread_e2e", __doc__.splitlines()[0], run,
                     [("--probe", "the built helper_link_probe"), ("--helper", "the built velmor-helper"),
                      ("--sweep", "the built velmor-sweep"), ("--resources", "the resources folder")]))
