#!/usr/bin/env python3
"""A scheduled skill job through the real runner and engine, its skill run by the pinned Claude
Code against the scripted Messages API.

Shown:

0. A new folder has its first summary at once, and a captured idea is in the summary after it.
1. `job NAME` of a skill job runs the skill its "skill" names (here the Today page): the page is
   written from the model's answer, and jobs.json and the ledger keep the run. The run is
   Velmor's own: the runner's `agents` listing of the person's sessions leaves it out, while a
   session the person starts with the same Claude Code is listed as long as its process runs.
2. While another run holds the Velmor folder the job is refused and nothing is kept; a setting
   written while the job holds the folder is queued and lands when the job ends.
3. A skill that fails (Claude Code missing) keeps the failed run; a job naming no known skill, or
   no job at all, is refused without touching jobs.json.
4. `skill scheduled-job --words` makes a job, switched off, from the AI's answer to the words, and
   the job runs; an answer that is no job, or a job with times out of range, is refused and
   nothing is kept.

Usage: skill_job_e2e_test.py --resources DIR [--work DIR --install DIR --keep]
"""

import base64
import contextlib
import fcntl
import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from claude_session import (DUMMY_KEY, E2eError, PrivateHome, api_environment, check, jobs_of,  # noqa: E402
                            prepare_run, run_e2e)
from scripted_api_server import PLAIN_TEXT, ScriptedApiServer  # noqa: E402


class Runner:
    def __init__(self, resources, home, bin_dir, port):
        self.runner = Path(resources) / "runner" / "velmor-runner"
        self.home = home
        self.path = f"{bin_dir}:/usr/bin:/bin"
        self.port = port

    def environment(self, path=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "ANTHROPIC_", "CLAUDE_"))}
        env.update({"HOME": str(self.home), "PATH": path or self.path})
        env.update(api_environment(self.port))
        env.pop("ANTHROPIC_API_KEY")
        return env

    def run(self, *words, stdin=b"", path=None):
        env = self.environment(path)
        argv = [sys.executable, "-IB", str(self.runner), "--backend", "anthropic-key", "--key-stdin"] + list(words)
        done = subprocess.run(argv, input=DUMMY_KEY.encode() + b"\n" + stdin, capture_output=True, env=env,
                              timeout=300)
        return done.returncode, done.stdout.decode(), done.stderr.decode()


def listed_sessions(out):
    """The session ids of the runner's AGENTS status line."""
    for line in out.splitlines():
        if line.startswith("velmor-runner: AGENTS "):
            return {a["session_id"] for a in json.loads(base64.b64decode(line.split(" ", 2)[2]))["agents"]}
    raise E2eError(f"no AGENTS line in {out!r}")


@contextlib.contextmanager
def running_sessions(home, sessions, cwd):
    """A waiting process for each session, with the record Claude Code keeps of a running one."""
    records = home / ".claude" / "sessions"
    records.mkdir(parents=True, exist_ok=True)
    waiting = [subprocess.Popen(["sleep", "300"]) for _ in sessions]
    try:
        for process, session in zip(waiting, sorted(sessions)):
            stat = Path(f"/proc/{process.pid}/stat").read_text()
            (records / f"{process.pid}.json").write_text(json.dumps({
                "pid": process.pid, "sessionId": session, "cwd": str(cwd), "startedAt": int(time.time() * 1000),
                "procStart": stat[stat.rfind(")") + 1:].split()[19], "kind": "interactive"}))
        yield
    finally:
        for process in waiting:
            process.kill()
            process.wait()
            (records / f"{process.pid}.json").unlink(missing_ok=True)


def ledger(folder):
    path = folder / "data" / ".runner" / "ledger.jsonl"
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def run(args):
    work, claude, _project, _runtime = prepare_run(args, prefix="velmor-skill-job-")
    home = work / "home"
    folder = home / "Velmor"
    bin_dir = work / "bin"
    bin_dir.mkdir()
    (bin_dir / "claude").symlink_to(claude)
    PrivateHome(home, folder)
    server = ScriptedApiServer(log_path=str(work / "api.log"))
    port = server.start()
    try:
        runner = Runner(args.resources, home, bin_dir, port)
        code, out, err = runner.run("new-folder", str(folder), "--engine", str(Path(args.resources) / "engine"))
        check(code == 0, f"new-folder: {code} {err}")
        # A new folder is read at once (its pages never wait on a first summary), and a kept
        # idea is in the next one.
        for_you = folder / "data" / ".summary" / "for-you.json"
        check(for_you.exists() and json.loads(for_you.read_text())["version"] == 1, "no first summary")
        code, out, err = runner.run("capture", str(folder), "--hint", "idea", stdin=b"A kiln for the garden")
        check(code == 0 and json.loads(out.splitlines()[-1]).get("saved") is not False, f"capture: {out} {err}")
        files = json.loads(for_you.read_text())["files"]
        check(any("kiln" in json.dumps(f).lower() for f in files), f"the idea is not in the summary: {files}")
        jobs = {"jobs": [
            {"name": "morning-page", "description": "Writes the Today page.", "when": "every morning",
             "runs": "skill", "skill": "today", "on": True, "source": "user"},
            {"name": "today", "description": "The page by its own name.", "when": "daily", "runs": "skill"},
            {"name": "odd", "description": "Names no skill.", "when": "daily", "runs": "skill",
             "skill": "nothing-like-this"},
        ]}
        (folder / "data" / "jobs.json").write_text(json.dumps(jobs, indent=2) + "\n")

        # The skill runs and its run is kept.
        code, out, err = runner.run("job", str(folder), "morning-page")
        check(code == 0, f"job morning-page: {code} {err[-2000:]}")
        page = (folder / "data" / ".summary" / "today.md").read_text()
        check(PLAIN_TEXT in page, f"the Today page holds the model's answer: {page!r}")
        kept = jobs_of(folder)["morning-page"]
        check(kept.get("exit") == 0 and isinstance(kept.get("seconds"), int) and kept.get("last_run"),
              f"the run is kept in jobs.json: {kept}")
        check(any(e["job"] == "job morning-page" and e["status"] == "ok" for e in ledger(folder)),
              f"the ledger keeps the run: {ledger(folder)}")
        code, out, _ = runner.run("scheduled", str(folder), "log", "morning-page")
        check(code == 0 and out.count("\tok") == 1, f"the job's log shows one run: {out!r}")
        own = subprocess.run([str(bin_dir / "claude"), "-p", "hello"], cwd=folder, capture_output=True, timeout=120,
                             env={**runner.environment(), "ANTHROPIC_API_KEY": DUMMY_KEY})
        check(own.returncode == 0, f"the person's own run: {own.stderr[-2000:]!r}")
        saved = {p.stem for p in (home / ".claude" / "projects").glob("*/*.jsonl")}
        hosted = set((home / ".local" / "state" / "velmor" / "hosted-sessions").read_text().split())
        check(len(saved) == 2 and len(saved & hosted) == 1, f"transcripts {saved}, hosted {hosted}")
        # Both runs have ended: nothing is listed. While a process holds each session (as Claude
        # Code records it), the person's is listed and Velmor's own is not.
        code, out, err = runner.run("agents")
        check(code == 0 and listed_sessions(err) == set(), f"agents lists ended runs: {listed_sessions(err)}")
        with running_sessions(home, saved, folder):
            code, out, err = runner.run("agents")
        listed = listed_sessions(err)
        check(code == 0 and listed == saved - hosted, f"agents lists {listed}, not the person's {saved - hosted}")

        # Another run holds the folder: refused, nothing kept.
        lock_path = folder / "data" / ".runner" / "run.lock"
        before = (folder / "data" / "jobs.json").read_bytes()
        with open(lock_path, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            code, _, err = runner.run("job", str(folder), "today")
        check(code == 3 and "a run holds the Velmor folder" in err, f"a held folder refuses the job: {code} {err}")
        check((folder / "data" / "jobs.json").read_bytes() == before, "a refused job keeps nothing")

        # A setting written while the job holds the folder is queued and lands when the job ends.
        # The job's model answer waits until the setting is written, so the job cannot end first.
        results = {}
        server.hold()
        thread = threading.Thread(target=lambda: results.setdefault("job", runner.run("job", str(folder), "today")))
        thread.start()
        try:
            check(server.held_request(timeout=120), "the job asked the model")
            with open(lock_path, "a") as lock:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(lock, fcntl.LOCK_UN)
                    held = False
                except BlockingIOError:
                    held = True
            check(held, "the job held the folder while it ran")
            code, _, err = runner.run("setting", str(folder), "config.json", stdin=b'{"day": "early"}')
            queued = "QUEUED" in err
        finally:
            server.release()
        thread.join(timeout=300)
        code, _, err = results["job"]
        check(code == 0, f"job today: {code} {err[-2000:]}")
        check(jobs_of(folder)["today"].get("exit") == 0, "the job named after its skill ran it")
        check(queued, "a setting written during the job was queued")
        check(json.loads((folder / "data" / "config.json").read_text()) == {"day": "early"},
              "the queued setting landed when the job ended")

        # Failures.
        code, _, err = runner.run("job", str(folder), "morning-page", path="/usr/bin:/bin")
        kept = jobs_of(folder)["morning-page"]
        check(code == 3 and "Claude Code is not installed" in err, f"no Claude Code: {code} {err}")
        check(kept.get("exit") == 1, f"the failed run is kept: {kept}")
        check(ledger(folder)[-1]["status"].startswith("failed"), f"the ledger keeps the failure: {ledger(folder)[-1]}")
        before = (folder / "data" / "jobs.json").read_bytes()
        for name, sentence in (("odd", "cannot run as a job"), ("missing", "there is no job named missing"),
                               ("-x", "not a job name")):
            code, _, err = runner.run("job", str(folder), name)
            check(code == 3 and sentence in err, f"job {name}: {code} {err}")
        check((folder / "data" / "jobs.json").read_bytes() == before, "refused jobs keep nothing")

        # New jobs from words.
        def made(answer, words="stretch at nine on weekdays"):
            return runner.run("skill", str(folder), "scheduled-job", "--words",
                              stdin=f"{words}. answer with the text `{answer}`".encode())

        stretch = {"name": "Stretch Break", "description": "Reminds you to stretch.", "when": "weekdays at 9",
                   "runs": "remind", "text": "Stand up and stretch",
                   "calendar": [{"Weekday": d, "Hour": 9, "Minute": 0} for d in range(1, 6)]}
        code, out, err = made(json.dumps(stretch))
        check(code == 0 and "Made the job stretch-break" in out, f"scheduled-job: {code} {out[-500:]} {err[-1000:]}")
        job = jobs_of(folder).get("stretch-break", {})
        check(job.get("on") is False and job.get("source") == "user" and job.get("runs") == "remind"
              and len(job.get("calendar", [])) == 5, f"the new job: {job}")
        code, out, _ = made(json.dumps(dict(stretch, runs="skill", skill="today", text=None)))
        check(code == 0 and "stretch-break-2" in jobs_of(folder), f"a second job gets its own name: {out[-300:]}")
        code, out, err = runner.run("job", str(folder), "stretch-break")
        check(code == 0 and "Reminded." in out, f"the new job runs: {code} {err}")
        before = (folder / "data" / "jobs.json").read_bytes()
        bad = [
            ("Sure, I will remind you.", "did not describe a job"),
            (json.dumps(dict(stretch, runs="skill", skill="rm")), "a skill Velmor does not have"),
            (json.dumps(dict(stretch, calendar=[{"Hour": 25, "Minute": 0}])), "not a calendar entry"),
            (json.dumps(dict(stretch, calendar=[{"Hour": "9"}])), "not a calendar entry"),
            (json.dumps(dict(stretch, interval=3600)), "either calendar times or an interval"),
            (json.dumps(dict(stretch, calendar=None, interval=5)), "between a minute and a year"),
            (json.dumps(dict(stretch, runs="shell")), "neither reminds nor runs a skill"),
            (json.dumps(dict(stretch, runs="skill", skill="scheduled-job")), "a skill Velmor does not have"),
        ]
        for answer, sentence in bad:
            code, _, err = made(answer)
            check(code == 3 and sentence in err, f"answer {answer[:60]!r}: {code} {err[-500:]}")
        code, _, err = runner.run("skill", str(folder), "scheduled-job", "--words", stdin=b"  \n")
        check(code == 3 and "Needs your words." in err, f"empty words: {code} {err}")
        check((folder / "data" / "jobs.json").read_bytes() == before, "refused new jobs keep nothing")
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(run_e2e("skill_job_e2e", __doc__, run, [("--resources", "the resources folder")]))
