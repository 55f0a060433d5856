#!/usr/bin/env python3
"""End-to-end test of the Sessions page with the real Claude Code, the real runner and the real
Velmor under Xvfb.

Claude Code's hook entries send only SessionStart and SessionEnd, so the board knows the session
but hears none of its turns. The runner files are placed in the application's scripts folder as
the application installs them, and Claude Code and the application share one home, so the
runner's `agents` verb finds the session's transcript. Shown:

1. Claude Code runs `echo hi` and replies; the Sessions page, after its refresh on show, lists the
   session and its detail shows "$ echo hi", the output, "ok" and the final line, all rebuilt
   from the transcript tail the runner read.
   A transcript of a session that ended an hour before the launch is never listed: the page says
   "1 open on this computer".
2. After Claude Code exits with /exit (SessionEnd), the page and the home view count no session
   open, "Show 1 that ended" brings the session back, and "Take me to it" starts the terminal
   named by VELMOR_TERMINAL (a stand-in that records its argument vector) with
   `-e env -C <folder> claude --resume <id>`.
3. A second session runs while Velmor is relaunched, beside a planted one that began two hours
   ago and last worked an hour ago: before any hook event, the home view and the Sessions page
   both show them open, with the start Claude Code keeps for each process and the planted one's
   age of "1 h" (not "now"). The /exit of the real one, and the end of the planted one's process,
   close each on both views.

Usage: sessions_e2e_test.py --hook PATH --app PATH [--work DIR] [--shots DIR] [--install DIR] [--keep]
Exit status 0 when every step passed.
"""

import contextlib
import datetime
import json
import os
import shutil
import subprocess
import sys
import time
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import ClaudeSession, E2eError, check, run_e2e  # noqa: E402
from app_window import VelmorApp, clear_work, install_runner, open_home, session_stage, stand_in_terminal  # noqa: E402


def start_end_hooks(hook):
    quoted = "'" + hook.replace("'", "'\\''") + "'"
    entry = [{"matcher": "", "hooks": [{"type": "command", "command": quoted, "timeout": 10}]}]
    return {"SessionStart": entry, "SessionEnd": entry}


def transcript_ids(home):
    return {p.stem for p in Path(home, ".claude", "projects").glob("*/*.jsonl")}


def transcript_id(home, known):
    """The id of the one session Claude Code saved besides the `known` ones."""
    found = transcript_ids(home) - set(known)
    check(len(found) == 1, f"Claude Code saved {len(found)} new transcripts: {found!r}")
    return found.pop()


def plant_ended_session(home, project):
    """The transcript of a session that ran two hours ago and ended an hour ago, as Claude Code
    leaves it: no process holds it any more."""
    session = str(uuid.uuid4())
    folder = Path(home, ".claude", "projects", "-earlier")
    folder.mkdir(parents=True)
    begun = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=2)
    lines = [{"type": "user", "cwd": project, "sessionId": session, "timestamp": begun.isoformat(),
              "message": {"role": "user", "content": "Tidy the old notes"}},
             {"type": "assistant", "cwd": project, "sessionId": session,
              "timestamp": (begun + datetime.timedelta(seconds=5)).isoformat(),
              "message": {"role": "assistant", "content": [{"type": "text", "text": "Tidied."}],
                          "stop_reason": "end_turn"}}]
    path = folder / f"{session}.jsonl"
    path.write_text("".join(json.dumps(line) + "\n" for line in lines))
    hour_ago = time.time() - 3600
    os.utime(path, (hour_ago, hour_ago))
    return session


def plant_running_session(home, project):
    """A session that began two hours ago and last worked an hour ago, held by a waiting process
    with the record Claude Code keeps of a running session. Gives its id, its start in
    milliseconds and the process."""
    session = str(uuid.uuid4())
    folder = Path(home, ".claude", "projects", "-running")
    folder.mkdir(parents=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    begun, worked = now - datetime.timedelta(hours=2), now - datetime.timedelta(hours=1)
    lines = [{"type": "user", "cwd": project, "sessionId": session, "timestamp": begun.isoformat(),
              "message": {"role": "user", "content": "Watch the build"}},
             {"type": "assistant", "cwd": project, "sessionId": session, "timestamp": worked.isoformat(),
              "message": {"role": "assistant", "content": [{"type": "text", "text": "Watching."}],
                          "stop_reason": "end_turn"}}]
    (folder / f"{session}.jsonl").write_text("".join(json.dumps(line) + "\n" for line in lines))
    waiting = subprocess.Popen(["sleep", "600"])
    stat = Path(f"/proc/{waiting.pid}/stat").read_text()
    started = int(begun.timestamp() * 1000)
    Path(home, ".claude", "sessions", f"{waiting.pid}.json").write_text(json.dumps({
        "pid": waiting.pid, "sessionId": session, "cwd": project, "startedAt": started,
        "procStart": stat[stat.rfind(")") + 1:].split()[19], "kind": "interactive"}))
    return session, started, waiting


def running_record(home, session):
    """The record Claude Code keeps of the process that runs `session`."""
    for path in Path(home, ".claude", "sessions").glob("*.json"):
        with contextlib.suppress(OSError, ValueError):
            record = json.loads(path.read_text())
            if record.get("sessionId") == session:
                return record
    raise E2eError(f"Claude Code keeps no record of a process running {session}")


def texts(state):
    return (state or {}).get("texts", [])




def run(args):
    stage = session_stage(args, "velmor-sessions-e2e-", "home",
                          {"hooks": start_end_hooks(args.hook), "permissions": {"allow": ["Bash(echo hi)"]}})
    work, binary, project, runtime, shots = stage.work, stage.binary, stage.project, stage.runtime, stage.shots
    api, home, xlog, xserver, env = stage.api, stage.home, stage.xlog, stage.xserver, stage.env
    install_runner(home.root, args.sweep)
    earlier = plant_ended_session(home.root, project)
    terminal, argv_record = stand_in_terminal(work)
    app = None
    planted = []
    app_env = {"VELMOR_TERMINAL": str(terminal), "PATH": f"{Path(binary).parent}:/usr/bin:/bin", "TZ": "UTC"}
    try:
        app = VelmorApp(args.app, xserver.display, home.root, runtime, work / "report", work / "app.log",
                        extra_env=app_env)
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()
                print("step 1: a turn the hooks never reported", flush=True)
                claude.send_prompt("Please run `echo hi` now")
                claude.wait_for(r"Finished: hi", timeout=90)
                claude.wait_ready()
                session = transcript_id(home.root, {earlier})

                app.open_link("velmor://sessions")
                row = app.wait_button(name="session:" + session)
                app.click(row)
                # Claude Code describes the call; the description opens onto the command itself.
                about = app.wait_button(text="Run the requested command  \u25be")
                app.click(about)
                state = app.wait_for(lambda st: "$ echo hi" in st.get("texts", []), "the session's last command")
                shown = texts(state)
                for want in ("Sessions", "hi", "ok", "Finished: hi", "1 open on this computer"):
                    check(want in shown, f"{want!r} is not shown: {shown!r}")
                # The run that rebuilt the detail listed the running sessions too.
                check(app.button(state, name="session:" + earlier) is None, "a session that ended is listed")
                app.shot(shots / "1-sessions-detail.png")

                print("step 2: the ended session, and taking the user to it", flush=True)
                claude.send_prompt("/exit")
                ended = app.wait_button(name="endedButton", timeout=90)
                check(ended["text"] == "Show 1 that ended", f"the ended button says {ended['text']!r}")
                check("Claude Code on this computer" in texts(app.state()), f"still open: {texts(app.state())!r}")
                app.click(ended)
                app.click(app.wait_button(name="session:" + session))
                app.shot(shots / "2-sessions-ended.png")
                app.click(app.wait_button(name="takeMeTo"))
                deadline = time.monotonic() + 30
                while not argv_record.exists():
                    check(time.monotonic() < deadline, "the stand-in terminal never started")
                    time.sleep(0.1)
                # The record is written in one call: read it once it has landed whole.
                argv = None
                while argv is None:
                    try:
                        argv = json.loads(argv_record.read_text())
                    except json.JSONDecodeError:
                        check(time.monotonic() < deadline, "the stand-in terminal's record never landed whole")
                        time.sleep(0.1)
                claude_path = shutil.which("claude", path=str(Path(binary).parent))
                check(argv == ["-e", "env", "-C", project, claude_path, "--resume", session],
                      f"the terminal was started with {argv!r}")
                state = open_home(app)
                check("No Claude Code session is open." in texts(state),
                      f"the home view after /exit: {texts(state)!r}")
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                print(f"---- island ----\n{app.state()!r}", flush=True)
                raise

        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                print("step 3: a session that runs across a relaunch of Velmor", flush=True)
                claude.wait_ready()
                claude.send_prompt("Please run `echo hi` now")
                claude.wait_for(r"Finished: hi", timeout=90)
                claude.wait_ready()
                second = transcript_id(home.root, {earlier, session})
                began = running_record(home.root, second)["startedAt"]
                # Beside it, a session that began two hours ago and last worked an hour ago, still
                # running: its dates are known, where the real one's all fall in this minute.
                idle, idle_began, waiting = plant_running_session(home.root, project)
                planted.append(waiting)
                app.stop()
                app = VelmorApp(args.app, xserver.display, home.root, runtime, work / "report2", work / "app2.log",
                                extra_env=app_env)
                folder_name = Path(project).name
                open_home(app)
                app.wait_for(lambda st: "No Claude Code session is open." not in texts(st)
                             and any(folder_name in t for t in texts(st)), "the running sessions on the home view")
                app.shot(shots / "3-home-relaunched.png")

                app.open_link("velmor://sessions")
                for listed, at in ((second, began), (idle, idle_began)):
                    app.click(app.wait_button(name="session:" + listed))
                    start = datetime.datetime.fromtimestamp(at / 1000, datetime.timezone.utc).strftime("%H:%M")
                    state = app.wait_for(lambda st: any(t.endswith("started " + start) for t in texts(st)),
                                         f"the start of {listed} at {start}")
                shown = texts(state)
                check("2 open on this computer" in shown, f"the page's count: {shown!r}")
                check("1 h" in shown, f"the idle session's age: {shown!r}")
                check(app.button(state, name="session:" + session) is None
                      and app.button(state, name="session:" + earlier) is None,
                      f"ended sessions listed as open: {state.get('buttons')!r}")
                app.shot(shots / "3-sessions-relaunched.png")

                claude.send_prompt("/exit")
                state = app.wait_for(lambda st: "1 open on this computer" in texts(st), "one session open after /exit",
                                     90)
                ended = app.button(state, name="endedButton")
                check(ended and ended["text"] == "Show 1 that ended", f"the ended button: {ended!r}")
                state = open_home(app)
                check("No Claude Code session is open." not in texts(state),
                      f"the home view with one session open: {texts(state)!r}")
                # Its process gone without a word: the next look at the home view finds it ended.
                waiting.kill()
                waiting.wait()
                open_home(app)
                app.wait_for(lambda st: "No Claude Code session is open." in texts(st), "no session open")
                app.shot(shots / "3-home-after-exit.png")
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                print(f"---- island ----\n{app.state()!r}", flush=True)
                raise
    finally:
        for process in planted:
            process.kill()
            process.wait()
        if app:
            app.stop()
        xserver.stop()
        xlog.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"sessions e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "sessions e2e",
        "End-to-end test of the Sessions page with the real Claude Code and runner.",
        run,
        [("--hook", "the built velmor-hook"), ("--app", "the built Velmor")],
        [("--shots", "where the pictures go (default: WORK/shots)"),
         ("--sweep", "the built velmor-sweep, linked into the scripts folder")],
    )


if __name__ == "__main__":
    sys.exit(main())
