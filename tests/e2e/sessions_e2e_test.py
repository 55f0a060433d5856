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
2. After Claude Code exits (SessionEnd), "Show 1 that ended" brings the session back, and "Take me
   to it" starts the terminal named by VELMOR_TERMINAL (a stand-in that records its argument
   vector) with `-e env -C <folder> claude --resume <id>`.

Usage: sessions_e2e_test.py --hook PATH --app PATH [--work DIR] [--shots DIR] [--install DIR] [--keep]
Exit status 0 when every step passed.
"""

import json
import os
import shutil
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import ClaudeSession, E2eError, PrivateHome, api_environment, prepare_run, run_e2e  # noqa: E402
from app_window import VelmorApp, XServer, clear_work  # noqa: E402
from relay_e2e_test import check  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402


def start_end_hooks(hook):
    quoted = "'" + hook.replace("'", "'\\''") + "'"
    entry = [{"matcher": "", "hooks": [{"type": "command", "command": quoted, "timeout": 10}]}]
    return {"SessionStart": entry, "SessionEnd": entry}


def install_runner(home, sweep):
    """The runner files in the scripts folder, as the application places them: the runner, its
    guard, tools and Python companions copied with their modes, velmor-sweep a link to the program."""
    scripts = Path(home, ".local", "share", "velmor", "scripts")
    scripts.mkdir(parents=True)
    for p in (scripts.parent, scripts):
        os.chmod(p, 0o700)
    runner = SOURCE / "resources" / "runner"
    for name in ["velmor-runner", "velmor-guard", "velmor-tools"] + sorted(
            p.name for p in runner.glob("*.py")):
        shutil.copy2(runner / name, scripts / name)
    if sweep:
        os.symlink(sweep, scripts / "velmor-sweep")
    return scripts


def stand_in_terminal(folder):
    """A terminal program that only records the argument vector it was given."""
    record = folder / "terminal-argv.json"
    program = folder / "stand-in-terminal"
    program.write_text("#!/usr/bin/python3 -I\n"
                       "import json, sys\n"
                       f"open({str(record)!r}, 'w').write(json.dumps(sys.argv[1:]))\n")
    program.chmod(0o755)
    return program, record


def transcript_id(home, project):
    """The id of the one session Claude Code saved for the project."""
    found = [p for p in Path(home, ".claude", "projects").glob("*/*.jsonl")]
    check(len(found) == 1, f"Claude Code saved {len(found)} transcripts: {found!r}")
    return found[0].stem


def run(args):
    work, binary, project, runtime = prepare_run(args, "velmor-sessions-e2e-")
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    api = ScriptedApiServer(str(work / "api-requests.jsonl"))
    port = api.start()
    home = PrivateHome(work / "home", project)
    home.write_settings({"hooks": start_end_hooks(args.hook), "permissions": {"allow": ["Bash(echo hi)"]}})
    install_runner(home.root, args.sweep)
    terminal, argv_record = stand_in_terminal(work)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    app = None
    env = {**api_environment(port), "XDG_RUNTIME_DIR": runtime}
    try:
        app = VelmorApp(args.app, xserver.display, home.root, runtime, work / "report", work / "app.log",
                        extra_env={"VELMOR_TERMINAL": str(terminal),
                                   "PATH": f"{Path(binary).parent}:/usr/bin:/bin"})
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()
                print("step 1: a turn the hooks never reported", flush=True)
                claude.send_prompt("Please run `echo hi` now")
                claude.wait_for(r"Finished: hi", timeout=90)
                claude.wait_ready()
                session = transcript_id(home.root, project)

                app.open_link("velmor://sessions")
                row = app.wait_button(name="session:" + session)
                app.click(row)
                # Claude Code describes the call; the description opens onto the command itself.
                about = app.wait_button(text="Run the requested command  \u25be")
                app.click(about)
                state = app.wait_for(lambda st: "$ echo hi" in st.get("texts", []), "the session's last command")
                texts = state["texts"]
                for want in ("Sessions", "hi", "ok", "Finished: hi"):
                    check(want in texts, f"{want!r} is not shown: {texts!r}")
                app.shot(shots / "1-sessions-detail.png")

                print("step 2: the ended session, and taking the user to it", flush=True)
                claude.send_prompt("/exit")
                ended = app.wait_button(name="endedButton", timeout=90)
                check(ended["text"] == "Show 1 that ended", f"the ended button says {ended['text']!r}")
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
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                print(f"---- island ----\n{app.state()!r}", flush=True)
                raise
    finally:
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
