#!/usr/bin/env python3
"""Times an acting run's cold start under Claude Code's bubblewrap sandbox: from the spawn through
the helper's starter to the start canary at the shim door, one run after another. Target: the 95th
percentile under half the 5 s canary wait.

Uses the end-to-end fixture (the pinned Claude Code, a private HOME, the scripted Messages API) and
build/tests/e2e/acting_run_probe.

Usage: acting_cold_start.py --build BUILD_DIR [--starts N]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.dont_write_bytecode = True

from claude_session import PrivateHome, api_environment, install_claude_code  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402

CANARY_WAIT_MS = 5000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--starts", type=int, default=10)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    binary = str(Path(install_claude_code(str(ROOT / "tests" / "e2e"))).resolve())
    with tempfile.TemporaryDirectory(prefix="velmor-cold-") as temp:
        work = Path(temp)
        project = work / "project"
        project.mkdir()
        home = PrivateHome(work / "home", str(project))
        home.write_settings({})
        (work / "home" / ".local" / "bin").mkdir(parents=True, exist_ok=True)
        os.symlink(binary, work / "home" / ".local" / "bin" / "claude")
        canaries = work / "canaries"
        canaries.mkdir(mode=0o700)
        api = ScriptedApiServer(str(work / "api.jsonl"))
        api.start()
        # The helper and its hooks take this home for the account's only with the marker.
        own = work / "home"
        (own / ".velmor-test-home").touch()
        env = {"HOME": str(own), "VELMOR_TEST_ACCOUNT_HOME": str(own), "XDG_CONFIG_HOME": str(own / ".config"),
               "XDG_DATA_HOME": str(own / ".local/share"), "XDG_STATE_HOME": str(own / ".local/state"),
               "XDG_CACHE_HOME": str(own / ".cache"), "XDG_RUNTIME_DIR": str(work / "run"),
               "PATH": "/usr/bin:/bin", "TERM": "dumb"}
        (work / "run").mkdir(mode=0o700)
        env.update(api_environment(api.port))
        try:
            done = subprocess.run([str(build / "tests" / "e2e" / "acting_run_probe"), "--home", str(work / "home"),
                                   "--folder", str(work / "h"), "--project", str(project),
                                   "--helper", str(build / "bin" / "velmor-helper"),
                                   "--sweep", str(build / "bin" / "velmor-sweep"), "--canaries", str(canaries),
                                   "--starts", str(args.starts)],
                                  env=env, stdout=subprocess.PIPE, text=True, timeout=120 + 60 * args.starts)
        finally:
            api.stop()
    result = [json.loads(line) for line in done.stdout.splitlines() if "coldStartMs" in line]
    if not result:
        print("acting cold start: no result", file=sys.stderr)
        return 1
    result = result[0]
    result["target_p95_ms"] = CANARY_WAIT_MS / 2
    result["met"] = result["p95"] < CANARY_WAIT_MS / 2
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
