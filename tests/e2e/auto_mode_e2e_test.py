#!/usr/bin/env python3
"""End-to-end test of Claude Code's own default permission mode, auto, with the real Claude Code and
the real Velmor under Xvfb. Claude Code starts with nothing but what a person has after installing
it: no ~/.claude/settings.json at all, so it starts in auto mode, decides each tool call itself
and raises no PermissionRequest. Claude Code and Velmor share one home. Shown:

1. The Sessions page's "Hook…", "Show me the change…": the preview says what auto mode means for
   Velmor, offers "Ask me first", on, and its diff holds the "defaultMode": "default" line.
   "Install" writes it with the hook entries.
2. A new Claude Code session then asks: its Bash call comes to the island as a card, and Allow
   there runs it.
3. "Remove Velmor's hook…" gives back the file as it was before the install: none.
4. The hook entries written with no mode, as a person who keeps auto mode has them: a session's
   Bash call runs with no card, the Sessions page row says "Decides for itself (auto mode)", and
   the island's home view counts it apart ("1 open, deciding for itself").

Pictures of each stop are kept in the --shots folder.

Usage: auto_mode_e2e_test.py --hook PATH --app PATH [--work DIR] [--shots DIR] [--install DIR] [--keep]
Exit status 0 when every step passed.
"""

import contextlib
import json
import re
import shutil
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import ClaudeSession, E2eError, check, hook_settings, run_e2e  # noqa: E402
from app_window import PAGE_MARGIN, VelmorApp, clear_work, click_below, click_until, open_home, session_stage  # noqa: E402

AUTO_PARAGRAPH = ("Claude Code starts in auto mode here. In auto mode Claude Code decides for itself and asks "
                  "nothing, so Velmor has nothing to show. With \u201cAsk me first\u201d Claude Code asks before it "
                  "acts, and Velmor shows each question on the island.")
MODE_LINE = '+     "defaultMode": "default"'
DECIDES = "Decides for itself (auto mode)"
INSTALLED = "Installed. New Claude Code sessions now show in Velmor"
REMOVED = "Velmor's hook is out of settings.json"


def texts(state):
    return (state or {}).get("texts", [])


def open_installer(app):
    app.open_link("velmor://sessions")
    state = app.wait_for(lambda st: "Sessions" in texts(st), "the Sessions page")

    def shown(st):
        return app.button(st, name="showChangeButton") is not None or app.button(st, name="removeHookButton") is not None

    if not shown(state):  # the installer stays open after it spoke, with "Done" in place of "Hook…"
        click_until(app, "Hook\u2026", shown, "the installer")


def diff_text(state):
    return next((f["text"] for f in state.get("fields", []) if f.get("name") == "diffView"), "")


def no_card_until_finished(app, claude, what):
    """Waits for Claude Code's turn to finish, failing should a permission card show meanwhile."""
    deadline = time.monotonic() + 90
    while not re.search(r"Finished: ", claude.screen(200)):
        check(time.monotonic() < deadline, f"{what}: the turn never finished")
        check(app.button(app.state(), name="allowButton") is None, f"{what}: a permission card showed")
        time.sleep(0.2)
    check(app.button(app.state(), name="allowButton") is None, f"{what}: a permission card showed")




def run(args):
    stage = session_stage(args, "velmor-auto-mode-e2e-", "home", {})
    work, binary, project, runtime, shots = stage.work, stage.binary, stage.project, stage.runtime, stage.shots
    api, home, xlog, xserver, env = stage.api, stage.home, stage.xlog, stage.xserver, stage.env
    settings = home.claude_dir / "settings.json"
    settings.unlink()  # Claude Code as it comes writes none
    app = None
    try:
        app = VelmorApp(args.app, xserver.display, home.root, runtime, work / "report", work / "app.log")

        print("step 1: the preview says what auto mode means and offers to ask", flush=True)
        open_installer(app)
        app.click(app.wait_button(name="showChangeButton"))
        state = app.wait_for(lambda st: app.button(st, name="applyButton") is not None, "the preview", 60)
        check(AUTO_PARAGRAPH in texts(state), f"no auto-mode paragraph: {texts(state)!r}")
        ask = app.button(state, name="askFirstCheckBox")
        check(ask is not None and ask["text"] == "Ask me first", f"no switch: {state.get('buttons')!r}")
        check(MODE_LINE in diff_text(state).splitlines(), f"the diff shows no mode line:\n{diff_text(state)}")
        app.shot(shots / "1-preview-auto-mode.png")
        click_below(app, name="applyButton", left=PAGE_MARGIN)
        app.wait_for(lambda st: any(t.startswith(INSTALLED) for t in texts(st)), "the hook installed", 60)
        written = json.loads(settings.read_text())
        check(written.get("permissions") == {"defaultMode": "default"}, f"the mode written: {written!r}")
        check("PermissionRequest" in written.get("hooks", {}), f"no hook entries: {written!r}")

        print("step 2: a new session asks, and the card comes to the island", flush=True)
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()
                command = "echo velmor-asked > asked.txt"
                claude.send_prompt(f"Please run `{command}` now")
                allow = app.wait_button(name="allowButton", timeout=90)
                app.shot(shots / "2-card.png")
                app.click(allow)
                claude.wait_for(r"Finished: ", timeout=60)
                check(Path(project, "asked.txt").read_text().strip() == "velmor-asked", "asked.txt not written")
                claude.wait_ready()
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                raise

        print("step 3: removing the hook gives back the file as it was", flush=True)
        open_installer(app)
        app.click(app.wait_button(name="removeHookButton"))
        app.wait_button(name="applyButton", timeout=60)
        click_below(app, name="applyButton", left=PAGE_MARGIN)
        app.wait_for(lambda st: any(t.startswith(REMOVED) for t in texts(st)), "the hook removed", 60)
        # No file before the install: none after, or at most the empty object an emptied file is.
        left = settings.read_text() if settings.exists() else None
        check(left in (None, "{}\n"), f"the file after removal: {left!r}")
        app.shot(shots / "3-removed.png")

        print("step 4: in auto mode a session asks nothing, and the pages say so", flush=True)
        home.write_settings(hook_settings(args.hook))
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()
                claude.wait_for(r"auto mode on", timeout=30)
                claude.send_prompt("Please run `echo velmor-auto > auto.txt` now")
                no_card_until_finished(app, claude, "auto mode")
                check(Path(project, "auto.txt").read_text().strip() == "velmor-auto", "auto.txt not written")
                app.open_link("velmor://sessions")
                app.wait_for(lambda st: DECIDES in texts(st), "the Sessions page's auto-mode words", 60)
                app.shot(shots / "4-sessions-auto-mode.png")
                state = open_home(app)
                state = app.wait_for(lambda st: "1 open, deciding for itself" in texts(st),
                                     "the home view's count of sessions in auto mode")
                app.shot(shots / "4-home-auto-mode.png")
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
    print(f"auto mode e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "auto mode e2e",
        "End-to-end test of Claude Code's default auto mode with the hook installer and the island.",
        run,
        [("--hook", "the built velmor-hook"), ("--app", "the built Velmor")],
        [("--shots", "where the pictures go (default: WORK/shots)")],
    )


if __name__ == "__main__":
    sys.exit(main())
