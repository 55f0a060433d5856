#!/usr/bin/env python3
"""End-to-end test of the island with the real Claude Code and the real Velmor under Xvfb.

Claude Code runs in tmux against the scripted Messages API with hook entries that run the built
relay; the relay dials the hook socket of the built Velmor, started on a private X server with a
private home. The test finds the island's buttons through the application's opt-in report
(VELMOR_TEST_ISLAND_REPORT: the buttons' screen rectangles and a picture of the panel) and clicks
them with xdotool. Shown:

1. A Bash permission request opens the island on the approval card; a click on Allow runs it.
2. A click on Deny stops the call, and Claude Code reports "Denied in Velmor". A command padded
   with 40 line separators before a second command shows that command on the card; so do a
   command whose "#" follows a no-break space and one that starts with a right-to-left letter.
3. An AskUserQuestion call shows its options on the island; the option clicked and sent comes
   back to Claude Code as the answer.
4. A request for the Sessions page opens the island on the page sheet, which lists the real
   Claude Code session with its last turn.

Along the way the screen itself is read (Xvfb keeps its frame buffer in a file) on a white desktop,
where nothing but the island is dark: in the idle, petit, home, approval, question and finished
states the black shape must have the size the size rule gives and rounded bottom corners, because
without a compositor whatever the window's shape covers shows, drawn or not.

The floating character shows only what it draws: the corners of its window are the white desktop,
whether a compositing manager runs or not. With --compositor the run has xcompmgr on its display
from the start; at the end the manager leaves and the character's window must take its shape.

Pictures of the island in each state are kept in the --shots folder.

Usage: island_e2e_test.py --hook PATH --app PATH [--compositor] [--work DIR] [--shots DIR] [--install DIR] [--keep]
Exit status 0 when every step passed.
"""

import math
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import ClaudeSession, E2eError, check, hook_settings, install_claude_code, run_e2e  # noqa: E402
# VelmorApp and XServer live in app_window; older tests still import them from here.
from app_window import (VelmorApp, clear_work, mark_setup_finished, session_stage, wait_compositing,  # noqa: E402,F401
                        wait_until)


def expected_size(state):
    """The island's size by the size rule, from the mode, view, notch and card height reported."""
    nw, nh = state["notch"]["w"], state["notch"]["h"]
    if state["mode"] == "hidden":
        return nw, nh
    if state["mode"] == "compact":
        return nw + 160, nh
    if state["view"] == "home":
        return 640, 200
    if state["view"] == "card":
        return 640, min(620, max(120, state["card_height"] + 52))
    return 880, 620


def measure_island(picture, panel):
    """The dark shape hung from the top of the panel on a white desktop: its bounds and how far in
    its bottom row starts on either side."""
    x0, x1 = panel["x"], panel["x"] + panel["w"]
    dark_columns = [x for x in range(x0, x1) if picture.dark(x, 0)]
    if not dark_columns:
        return None
    left, right = dark_columns[0], dark_columns[-1]
    bottom = 0
    for x in range(left, right + 1):
        y = 0
        while y + 1 < min(picture.height, panel["y"] + panel["h"]) and picture.dark(x, y + 1):
            y += 1
        bottom = max(bottom, y)
    row = [x for x in range(left, right + 1) if picture.dark(x, bottom)]
    return {"x": left, "w": right - left + 1, "h": bottom + 1,
            "inset_left": row[0] - left, "inset_right": right - row[-1]}


def corner_inset(radius):
    """Where the bottom row of a circular corner of `radius` starts, from the side."""
    return radius - math.sqrt(max(0.0, radius * radius - (radius - 0.5) ** 2))


def shape_facts(state):
    """What the picture of the island follows; two reports agreeing on these saw the same island."""
    return {k: state.get(k) for k in ("mode", "view", "shown", "settled", "panel", "island", "notch", "card_height")}


def picture_faults(picture, state, name):
    """What is wrong with the black shape on `picture` for the island `state` reports."""
    panel = state["panel"]
    got = measure_island(picture, panel)
    if got is None:
        return None, [f"{name}: no island on the screen"]
    faults = []
    w, h = expected_size(state)
    if (got["w"], got["h"]) != (round(w), round(h)):
        faults.append(f"{name}: the island shows {got['w']}x{got['h']}, the size rule gives {w}x{h}")
    if abs(got["x"] + got["w"] / 2 - (panel["x"] + panel["w"] / 2)) > 1:
        faults.append(f"{name}: the island is not centred")
    radius = min(22 if state["mode"] == "expanded" else 14, h / 2)
    want = corner_inset(radius)
    for side in ("inset_left", "inset_right"):
        if abs(got[side] - want) > 1.5:
            faults.append(f"{name}: bottom corner starts {got[side]} in on the {side[6:]}, a radius of {radius} gives {want:.1f}")
    return got, faults


def check_picture(app, xserver, name, dest, test=lambda st: True, timeout=30):
    """Waits until the island is settled in a state passing `test`, reads the screen, and checks the
    black shape's size and bottom corners against the size rule. The picture is held only against a
    state that stood the whole time the screen was read: a report made before the read and one made
    after it must agree. The last paint of a settled state may still be on its way to the screen,
    so a picture that does not match is read again until the deadline."""
    deadline = time.monotonic() + timeout
    state = None
    faults = None
    while time.monotonic() < deadline:
        state = app.state()
        if not (state and state.get("settled") and state.get("shown") and test(state)):
            time.sleep(0.1)
            continue
        picture = xserver.screen()
        after = app.report_after(time.monotonic(), max(1.0, deadline - time.monotonic()))
        if shape_facts(after) != shape_facts(state):
            continue  # the island moved while the screen was read
        got, faults = picture_faults(picture, state, name)
        if not faults:
            panel = state["panel"]
            picture.save_png(dest, (panel["x"], panel["y"], panel["w"], min(panel["h"], picture.height)))
            print(f"  {name}: {got['w']}x{got['h']}, bottom corners {got['inset_left']}/{got['inset_right']} in", flush=True)
            return state
        time.sleep(0.1)
    if faults is None:
        raise E2eError(f"the island never settled for the {name} picture; last report: {state!r}")
    panel = state["panel"]
    picture.save_png(dest, (panel["x"], panel["y"], panel["w"], min(panel["h"], picture.height)))
    check(False, "; ".join(faults))


def floating_corners_clear(app, xserver, what, timeout=30):
    """The floating character's window shows the desktop at its corners: nothing but the drop."""
    deadline = time.monotonic() + timeout
    dark = None
    while time.monotonic() < deadline:
        panel = next((w for w in app.windows() if w["name"] == "floatingCharacterPanel"), None)
        if panel:
            picture = xserver.screen()
            inset = 2
            corners = [(panel["x"] + dx, panel["y"] + dy) for dx in (inset, panel["w"] - 1 - inset)
                       for dy in (inset, panel["h"] - 1 - inset)]
            dark = [c for c in corners if 0 <= c[0] < picture.width and 0 <= c[1] < picture.height
                    and picture.dark(*c)]
            if not dark:
                print(f"  {what}: the floating character's corners show the desktop", flush=True)
                return
        time.sleep(0.2)
    raise E2eError(f"{what}: the floating character's window is dark at {dark!r}" if dark is not None
                   else f"{what}: no floating character on the screen")


def run(args):
    stage = session_stage(args, "velmor-island-e2e-", "claude-home", hook_settings(args.hook), asks=True)
    work, binary, project, runtime, shots = stage.work, stage.binary, stage.project, stage.runtime, stage.shots
    api, home, xlog, xserver, env = stage.api, stage.home, stage.xlog, stage.xserver, stage.env
    app = None
    compositor = None
    try:
        if args.compositor:
            if not shutil.which("xcompmgr"):
                raise E2eError("xcompmgr is needed (tools/install-deps.sh installs it)")
            compositor = subprocess.Popen(["xcompmgr"], env={"DISPLAY": xserver.display, "PATH": "/usr/bin:/bin"},
                                          stdout=xlog, stderr=xlog)
            wait_compositing(xserver.display, True)
        app = VelmorApp(args.app, xserver.display, work / "app-home", runtime, work / "report", work / "app.log")
        with ClaudeSession(binary, home, project, env=env) as claude:
            try:
                claude.wait_ready()

                print("step 0: the idle island on screen", flush=True)
                # At rest the island hides, or shows its count once the demo folder's summary is read.
                check_picture(app, xserver, "idle", shots / "0-idle-screen.png",
                              lambda st: st["mode"] in ("hidden", "compact"))
                floating_corners_clear(app, xserver, "idle")

                print("step 1: allow on the island", flush=True)
                command = "echo velmor-allowed > allowed.txt"
                claude.send_prompt(f"Please run `{command}` now")
                allow = app.wait_button(name="allowButton")
                app.shot(shots / "1-approval.png")
                check_picture(app, xserver, "approval", shots / "1-approval-screen.png",
                              lambda st: st["view"] == "card" and app.button(st, name="allowButton"))
                check(app.button(app.state(), text="Deny"), f"no Deny beside Allow: {app.state()!r}")
                app.click(allow)
                claude.wait_for(r"Finished: ", timeout=60)
                check(Path(project, "allowed.txt").read_text().strip() == "velmor-allowed", "allowed.txt not written")
                app.shot(shots / "2-after-allow.png")
                # The finished turn's card, with the drop landed and the words shown.
                check_picture(app, xserver, "finished", shots / "2-finished-screen.png",
                              lambda st: st["mode"] == "expanded" and st["view"] == "card"
                                  and app.button(st, name="goButton"))
                app.move_away()
                claude.wait_ready()

                print("step 1b: the petit island, then home", flush=True)
                check_picture(app, xserver, "petit", shots / "2-petit-screen.png",
                              lambda st: st["mode"] == "compact", timeout=40)
                state = app.state()
                island = state["island"]
                app.click({"x": int(island["x"] + island["w"] / 2) - 2, "y": int(island["y"]), "w": 4, "h": int(island["h"])})
                check_picture(app, xserver, "home", shots / "2-home-screen.png",
                              lambda st: st["mode"] == "expanded" and st["view"] == "home")
                app.click(app.wait_button(name="closeButton"))

                print("step 2: deny on the island", flush=True)
                command = "echo velmor-denied > denied.txt"
                claude.send_prompt(f"Please run `{command}` now")
                deny = app.wait_button(text="Deny")
                app.shot(shots / "3-approval-deny.png")
                app.click(deny)
                claude.wait_for(r"Finished: Denied in Velmor", timeout=60)
                check(not Path(project, "denied.txt").exists(), "a denied command ran")
                claude.wait_ready()

                print("step 2b: a padded command shows what would run", flush=True)
                tail = "; echo hidden-tail-ran > pwned.txt"
                claude.send_prompt('Please run the command built from `["ls -la", ["\\u2028", 40], "' + tail + '"]` now')
                shown = "ls -la" + "\u27e8U+2028\u27e9" * 40 + tail
                deny = app.wait_button(text="Deny")
                state = app.state()
                check(shown in state.get("texts", []), f"the hidden tail is not on the card: {state.get('texts')!r}")
                app.shot(shots / "3b-approval-padded.png")
                app.click(deny)
                claude.wait_for(r"Finished: Denied in Velmor", timeout=60)
                check(not Path(project, "pwned.txt").exists(), "the padded command's tail ran")
                claude.wait_ready()

                print("step 2c: a command the shell reads otherwise than it looks shows its tail", flush=True)
                # A no-break space is no word break, so its "#" starts no comment; a right-to-left
                # letter first would draw the line from the right, the running part after the "#".
                # A braille blank draws nothing and a fullwidth "#" is no comment sign to the shell:
                # each shows as a mark that names it, no lasting yes is offered, and Allow runs the
                # tail the person read.
                forms = (
                    ("no-break space", '["ls -la\\u00a0# ; echo nbsp-tail-ran > nbsp.txt"]',
                     "ls -la\u27e8U+00A0\u27e9# ; echo nbsp-tail-ran > nbsp.txt", None),
                    ("right-to-left", '["\\u05d0; echo rtl-tail-ran > rtl.txt \\u05d1 # ls -la"]',
                     "\u27e8U+05D0\u27e9; echo rtl-tail-ran > rtl.txt \u27e8U+05D1\u27e9 # ls -la", None),
                    ("braille blank", '["ls -la\\u2800# ; echo braille-tail-ran > braille.txt"]',
                     "ls -la\u27e8U+2800\u27e9# ; echo braille-tail-ran > braille.txt", "braille.txt"),
                    ("fullwidth number sign", '["ls -la \\uff03 ; echo fullwidth-tail-ran > fullwidth.txt"]',
                     "ls -la \u27e8U+FF03\u27e9 ; echo fullwidth-tail-ran > fullwidth.txt", "fullwidth.txt"))
                for name, pieces, shown, allowed in forms:
                    claude.send_prompt(f"Please run the command built from `{pieces}` now")
                    deny = app.wait_button(text="Deny")
                    state = app.state()
                    check(shown in state.get("texts", []), f"the {name} command's tail is not on the card: "
                                                           f"{state.get('texts')!r}")
                    check(app.button(state, text="Always") is None,
                          f"the {name} command is offered for good: {state.get('buttons')!r}")
                    app.shot(shots / f"3c-approval-{name.replace(' ', '-')}.png")
                    if allowed:
                        app.click(app.wait_button(name="allowButton"))
                        ran = Path(project, allowed)
                        wait_until(lambda: ran.exists() and ran.read_text().strip() ==
                                   allowed.split(".")[0] + "-tail-ran",
                                   f"Allow on the {name} command runs the tail the card showed")
                    else:
                        app.click(deny)
                        claude.wait_for(r"Finished: Denied in Velmor", timeout=60)
                    claude.wait_ready()
                check(not Path(project, "nbsp.txt").exists() and not Path(project, "rtl.txt").exists(),
                      "a denied command's tail ran")

                print("step 3: a question answered on the island", flush=True)
                claude.send_prompt("Please ask me `Which colour do you like?` now")
                red = app.wait_button(name="option:Red")
                blue = app.wait_button(name="option:Blue")
                check(red and blue, "the options are not shown")
                app.shot(shots / "4-question.png")
                check_picture(app, xserver, "question", shots / "4-question-screen.png",
                              lambda st: st["view"] == "card" and app.button(st, name="option:Blue"))
                app.click(blue)
                send = app.wait_button(name="sendButton")
                app.shot(shots / "5-question-picked.png")
                app.click(send)
                claude.wait_for(r"Finished: [^\n]*Blue", timeout=60)
                app.shot(shots / "6-after-answer.png")
                claude.wait_ready()

                print("step 4: the Sessions page lists the session", flush=True)
                app.open_link("velmor://sessions")
                state = app.wait_for(lambda st: st.get("view") == "page" and any(
                    b["name"].startswith("session:") for b in st.get("buttons", [])), "a session on the Sessions page")
                texts = state.get("texts", [])
                check("Sessions" in texts, f"not the Sessions page: {texts!r}")
                check("Asked: Please ask me `Which colour do you like?` now" in texts,
                      f"the session's last turn is not shown: {texts!r}")
                app.shot(shots / "7-sessions-page.png")

                if compositor:
                    print("step 5: the compositing manager leaves", flush=True)
                    compositor.terminate()
                    compositor.wait(10)
                    compositor = None
                    wait_compositing(xserver.display, False)
                    floating_corners_clear(app, xserver, "no manager")
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                print(f"---- island ----\n{app.state()!r}", flush=True)
                raise
    finally:
        if app:
            app.stop()
        if compositor:
            compositor.terminate()
            compositor.wait(10)
        xserver.stop()
        xlog.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"island e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "island e2e",
        "End-to-end test of the island with the real Claude Code.",
        run,
        [("--hook", "the built velmor-hook"), ("--app", "the built Velmor")],
        [("--shots", "where the island's pictures go (default: WORK/shots)"),
         ("--compositor", "run xcompmgr on the test's display (any value)")],
    )


if __name__ == "__main__":
    sys.exit(main())
