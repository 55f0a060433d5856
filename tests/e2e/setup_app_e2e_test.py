#!/usr/bin/env python3
"""First-run setup in the real Velmor under Xvfb, from an empty private home.

Shown, with clicks placed by the application's test report:

1. Setup opens by itself on the welcome step.
2. Start, Open Zazo (Zazo's made-up folder, then "Back to Setting Up" on its bar) and Install the
   Helper (its one confirmation answered with Return) walk the steps in order, each heading shown;
   the runner files land in the private home.
3. A Claude subscription (the pinned Claude Code from npm, a credentials file) is checked through the
   installed runner, and Next leads to the folder step.
4. The list opens About you directly; "No, it is mine" and Keep My Answers without a folder say
   that the folder comes first, and mark nothing.
5. Make My Folder: the dialog opens at home with the name Velmor typed in, and Return makes
   ~/Velmor (setup's log names no path). The projects step adds ~/code through "Add Folders…" and
   lists it with its project; Next, then Keep My Answers: config.json and manual.md hold the
   work-computer answer.
6. A draft whose one line is as large as the reader takes waits in the folder; after a relaunch,
   setup opens again on the stored step ("Getting to know you") with the stored marks, shows the
   draft's line cut to its start, and does not crash.
7. Keep Nothing and Finish Without It close setup; a further relaunch opens no setup and shows no
   questions line.

With --know, the application is run from the build tree as it is (the helper files found through
VELMOR_RESOURCES), Claude Code talks to a scripted Messages API, and step 7 gets to know the person
instead of skipping: the real Claude Code drafts numbered lines from the Claude Code chats in the
home, the second line is struck, and Keep writes the two others into manual.md and not the struck
one; the log says the write run was done.

Pictures of the steps stay in --shots (ctest: build/tests/e2e/setup_app_e2e_shots).

Usage: setup_app_e2e_test.py --app PATH [--know] [--work DIR --keep] [--shots DIR]
"""

import argparse
import configparser
import contextlib
import json
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
SOURCE = Path(__file__).resolve().parents[2]
from app_window import (VelmorApp, XServer, check, click_below, click_text, click_until,  # noqa: E402
                        installed_layout, nudge, on_setup_step, press, read_config, type_text, wait_text, wait_until,
                        wait_window)
from claude_session import E2eError, install_claude_code  # noqa: E402
from scripted_api_server import ScriptedApiServer  # noqa: E402


# Two earlier Claude Code chats in the home: what the draft is made from.
CHATS = {"-home-ana-shop": ("/home/ana/shop", "fix the checkout rounding"),
         "-home-ana-garden": ("/home/ana/garden", "plan the watering timer")}


def seed_chats(home):
    for n, (project, (folder, first)) in enumerate(CHATS.items()):
        place = home / ".claude" / "projects" / project
        place.mkdir(parents=True)
        chat = place / f"0b2d9a6e-8f7c-4c1e-9d7a-2c5f0e1b3a4{n}.jsonl"
        chat.write_text(json.dumps({"type": "user", "cwd": folder, "message": {"content": first}}) + "\n")
        os.utime(chat, (time.time() - 3600 * (n + 1),) * 2)  # newest first, in CHATS' order


def app_log_holds(home, text):
    for path in home.rglob("*.log"):
        with contextlib.suppress(OSError, UnicodeDecodeError):
            if text in path.read_text():
                return True
    return False


def get_to_know(app, home, api_log):
    """Get to Know Me through the real Claude Code, the second line struck, the others kept."""
    ready = "Click a line to strike it. Nothing is written until you press Keep."
    # The step is drawn again as the route's facts arrive; a click on a button being replaced is lost.
    for attempt in range(3):
        click_below(app, "Get to Know Me")
        try:
            app.wait_for(lambda st: {"Velmor is reading and drafting…", ready} & set(st.get("texts", [])),
                         "the draft started", 15)
            break
        except E2eError:
            check(attempt < 2, f"Get to Know Me never started a draft: {(app.state() or {}).get('texts')}")
    state = app.wait_for(lambda st: ready in st.get("texts", []), "the drafted lines", 180)
    lines = {b["name"]: b["text"] for b in state.get("buttons", []) if b["name"].startswith("knowLine-")}
    # One line from each chat, one from the project folder added in Setup, and how the person works.
    check(sorted(lines) == ["knowLine-1", "knowLine-2", "knowLine-3", "knowLine-4"], f"four drafted lines: {lines}")
    for _, (_, first) in CHATS.items():
        check(any(first in text for text in lines.values()), f"a line drawn from the chat {first!r}: {lines}")
    check(any(text.startswith("Worked on: garden") for text in lines.values()),
          f"a line drawn from the project folder: {lines}")
    asked = [json.loads(line) for line in api_log.read_text().splitlines() if line.strip()]
    check(any("fix the checkout rounding" in json.dumps(r) for r in asked),
          "the draft request carried the chats to the Messages API")
    words = {name: text.rsplit("  (from ", 1)[0] for name, text in lines.items()}
    for attempt in range(3):
        # Clicked again only while nothing is struck, so a click that did land is never undone.
        if attempt == 0 or app.button(app.state(), text="Keep All"):
            line = app.wait_button(name="knowLine-2")
            nudge(app, line["x"] + 1, line["y"] + 1)
            app.click(line)
        try:
            app.wait_button(text="Keep 3, Strike 1", timeout=15)
            break
        except E2eError:
            check(attempt < 2, f"the second line was never struck: {(app.state() or {}).get('buttons')}")
    manual_path = home / "Velmor" / "data" / "me" / "manual.md"
    before = manual_path.read_text()
    # The step is drawn again as the strike lands; a click on a button being replaced is lost.
    for attempt in range(3):
        click_below(app, "Keep 3, Strike 1")
        try:
            wait_text(app, "Velmor reads your folder and writes your first Today: one page on where things stand.",
                      timeout=60)
            break
        except E2eError:
            check(attempt < 2, f"Keep never wrote the lines: {(app.state() or {}).get('texts')}")
    manual = manual_path.read_text()
    check(words["knowLine-1"] in manual and words["knowLine-3"] in manual,
          f"the kept lines reached manual.md:\n{manual}")
    check(words["knowLine-2"] not in manual and words["knowLine-2"] not in before,
          f"the struck line stayed out of manual.md:\n{manual}")
    check("## Is this a work computer?\n\nno" in manual, f"the earlier answer stays in manual.md:\n{manual}")
    check(not (home / "Velmor" / "data" / ".summary" / "know" / "draft.md").exists(), "the draft is gone once kept")
    deadline = time.monotonic() + 10
    while not app_log_holds(home, "Velmor setup: get-to-know-you write done"):
        check(time.monotonic() < deadline, "the log never said the write run was done")
        time.sleep(0.2)


# The largest draft the application reads (GuardedText::kMaxBytes).
DRAFT_BYTES = 1024 * 1024
SHOTS = None


def shot(app, name):
    """Keeps the panel's picture in the shots folder, when there is one, once the panel has settled
    and the report has left its picture unchanged for a moment (it rewrites it on every change)."""
    if not SHOTS:
        return
    picture = app.report / "island.png"
    app.wait_for(lambda st: True, "a settled panel", 30)
    seen = {"last": None, "since": time.monotonic()}

    def steady():
        with contextlib.suppress(OSError):
            info = picture.stat()
            now = (info.st_mtime_ns, info.st_size)
            if now != seen["last"]:
                seen["last"], seen["since"] = now, time.monotonic()
            return info.st_size > 0 and time.monotonic() - seen["since"] >= 0.6
        return False
    wait_until(steady, f"a steady picture for {name}", 30)
    app.shot(SHOTS / f"{name}.png")


def app_log_lines(home):
    lines = []
    for path in sorted(home.rglob("qd.log")):
        with contextlib.suppress(OSError, UnicodeDecodeError):
            lines += path.read_text().splitlines()
    return lines


def run(args, work):
    # The first run lays the programs out as a package; the second runs the build tree's app as it is.
    if not args.know:
        args.app = installed_layout(args.app, work)
    runtime = work / "run"
    runtime.mkdir(mode=0o700, parents=True)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    home = work / "app-home"
    # Claude Code from npm where the runner looks for it, signed in as far as a credentials file says.
    (home / ".local" / "bin").mkdir(parents=True)
    os.symlink(install_claude_code(Path(__file__).resolve().parent), home / ".local" / "bin" / "claude")
    (home / ".claude").mkdir(mode=0o700)
    (home / ".claude" / ".credentials.json").write_text('{"claudeAiOauth": {"accessToken": "test-only"}}')
    api = None
    # The private home counts as the account's own: the folder dialog opens there, never in the real one.
    (home / ".velmor-test-home").write_text("")
    extra = {"VELMOR_TEST_ACCOUNT_HOME": str(home)}
    if args.know:
        # A login Claude Code takes for one to run on: with scopes and a far expiry.
        (home / ".claude" / ".credentials.json").write_text(json.dumps({"claudeAiOauth": {
            "accessToken": "test-only", "refreshToken": "test-only", "expiresAt": 4102444800000,
            "scopes": ["user:inference", "user:profile"], "subscriptionType": "pro"}}))
        seed_chats(home)
        api = ScriptedApiServer(str(work / "api.jsonl"))
        port = api.start()
        extra.update({"ANTHROPIC_BASE_URL": f"http://127.0.0.1:{port}", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
                      "DISABLE_AUTOUPDATER": "1"})
    app = None
    try:
        app = VelmorApp(args.app, xserver.display, home, str(runtime), work / "report", work / "app.log",
                        extra_env=extra, setup_done=False)
        print("step 1: setup opens by itself", flush=True)
        wait_text(app, "Welcome to Velmor", timeout=60)
        shot(app, "1-welcome")
        time.sleep(2)  # the sheet shows the page a second time as it settles; click after that

        print("step 2: the first steps in order, Zazo's folder and back", flush=True)
        click_text(app, "Start")
        wait_text(app, "Try Zazo first")
        click_text(app, "Open Zazo")
        # Zazo's made-up folder is in use: the bar over its pages leads back to setup.
        click_text(app, "Back to Setting Up")
        wait_text(app, "Install the helper")
        shot(app, "3-helper")
        click_text(app, "Install the Helper…")
        # The one confirmation: its default button installs.
        wait_window(app, "Install the helper")
        # Its words give no count of the files: more than three are copied.
        asked = [b["text"] for w in app.windows() if w["title"] == "Install the helper" for b in w["boxes"]]
        check(any(t.startswith("Velmor copies its helper files into its own folder") for t in asked),
              f"the install question says what is copied: {asked!r}")
        press(app, "Return")
        app.wait_for(lambda st: on_setup_step(st, "claude"), "the AI step's heading")
        helper = [p for p in home.rglob("velmor-runner") if p.is_file()]
        check(helper, "the runner files were installed into the private home")

        print("step 3: a Claude subscription, checked through the installed runner", flush=True)
        click_text(app, "A Claude subscription")
        # Next is enabled only once the route's check says ready, and the step is drawn again each
        # time a check answers: a click on a button being replaced is lost, so click again.
        click_until(app, "Next", lambda st: "Your Velmor folder" in st.get("texts", []), "the folder step")

        print("step 4: about you without a folder", flush=True)
        app.click(app.wait_button(name="setupStep-you"))
        wait_text(app, "Three questions")
        click_text(app, "No, it is mine")
        shot(app, "7-you")
        wait_text(app, "Then Velmor keeps anything you give it, health, money and family included. You can change "
                       "this later.")
        click_text(app, "Keep My Answers")
        wait_text(app, "Make or choose your folder first (step 5): the answers are kept there.")

        print("step 5: Make My Folder at home, a project folder added, the answers kept", flush=True)
        app.click(app.wait_button(name="setupStep-folder"))
        wait_text(app, "Your Velmor folder")
        shot(app, "5-folder")
        click_text(app, "Make My Folder…")
        # The dialog opens at home with the name typed in: Return makes the new folder ~/Velmor.
        wait_window(app, "New Velmor Folder")
        check(not (home / "Velmor").exists(), "nothing is made before the answer")
        if SHOTS:
            xserver.screen().save_png(SHOTS / "5-make-folder-dialog.png", (0, 0, 1280, 800))
        press(app, "Return")
        wait_text(app, "The folders that hold your projects", timeout=90)
        check((home / "Velmor" / "engine").is_dir(), f"the folder was made: {sorted(os.listdir(home / 'Velmor'))}")
        setup_lines = [line for line in app_log_lines(home) if "Velmor setup:" in line]
        check(any("Velmor setup: folder made" in line for line in setup_lines), f"the log says so: {setup_lines}")
        check(not any(str(home) in line for line in setup_lines), f"setup's log names no path: {setup_lines}")
        # A folder of projects, added through the list's own button and its folder dialog.
        (home / "code" / "garden").mkdir(parents=True)
        shot(app, "6-projects-empty")
        click_text(app, "Add Folders…")
        wait_window(app, "Folders of Projects")
        press(app, "ctrl+a")
        type_text(app, str(home / "code"), timeout=30)
        press(app, "Return")
        app.wait_for(lambda st: "~/code" in st.get("texts", []) and "1 folder inside" in st.get("texts", []),
                     "the added folder in the projects step's list", 60)
        data = home / "Velmor" / "data"
        wait_until(lambda: "~/code" in read_config(data).get("repos_folders", []),
                   f"config.json listing the folder: {read_config(data)}", 30)
        shot(app, "6-projects-added")
        # The settings page, made once early in the run, follows the folder chosen since.
        app.open_link("velmor://settings")
        app.wait_for(lambda st: {"Project folders", "~/code", "The last day of your week"} <= set(st.get("texts", []))
                     and "Choose your Velmor folder first: these settings live in it." not in st.get("texts", []),
                     "the settings page's folder sections", 30)
        shot(app, "settings-after-folder")
        app.open_link("velmor://setup")
        wait_text(app, "The folders that hold your projects")
        click_until(app, "Next", lambda st: "Three questions" in st.get("texts", []), "the about-you step")
        # "No, it is mine" from before the folder is still chosen.
        wait_text(app, "Then Velmor keeps anything you give it, health, money and family included. You can change "
                       "this later.")
        click_below(app, "Keep My Answers")
        wait_text(app, "Getting to know you")
        deadline = time.monotonic() + 30  # the settings file is written through the runner
        while True:
            with contextlib.suppress(OSError, ValueError):
                config = json.loads((data / "config.json").read_text())
                if config.get("work_computer") is False:
                    break
            check(time.monotonic() < deadline, "config.json never kept the answer")
            time.sleep(0.2)
        manual = (data / "me" / "manual.md").read_text()
        check("## Is this a work computer?\n\nno" in manual, f"manual.md holds the answer:\n{manual}")
        app.stop()
        app = None

        settings = configparser.ConfigParser(interpolation=None)
        settings.read(home / ".config" / "velmor" / "Velmor.conf")
        general = settings["General"] if "General" in settings else {}
        check(general.get("velmorSetupStep") == "know", f"the stored step: {dict(general)}")
        if not args.know:
            # The AI's draft, one line as large as the reader takes: setup enters the step at launch.
            head, tail = "## Who you are\n1. ", " (from sessions)\n"
            draft = data / ".summary" / "know" / "draft.md"
            draft.parent.mkdir(parents=True, exist_ok=True)
            draft.write_text(head + "a" * (DRAFT_BYTES - len(head) - len(tail)) + tail)
            check(draft.stat().st_size == DRAFT_BYTES, "the draft is as large as the reader takes")
        print("step 6: a relaunch opens on the stored step", flush=True)
        app = VelmorApp(args.app, xserver.display, home, str(runtime), work / "report2", work / "app2.log",
                        extra_env=extra, setup_done=False)
        wait_text(app, "Getting to know you", timeout=60)
        # The step list can reach the report a moment after the step's own words.
        marked = lambda st: st.get("texts", []).count("✔") == 7 and st.get("texts", []).count("↷") == 0  # noqa: E731
        try:
            app.wait_for(marked, "the stored marks in the list", 20)
        except E2eError:
            check(False, f"the stored marks in the list: {(app.state() or {}).get('texts', [])}")

        if args.know:
            print("step 7: a draft by Claude Code, one line struck, Keep; Finish Without It", flush=True)
            get_to_know(app, home, work / "api.jsonl")
        else:
            print("step 7: the long draft line shown, Keep Nothing, Finish Without It", flush=True)
            state = app.wait_for(lambda st: app.button(st, name="knowLine-1") is not None, "the drafted line", 60)
            line = app.button(state, name="knowLine-1")["text"]
            check(line.startswith("aaaa") and line.endswith(" more characters)") and len(line) < 3000,
                  f"the line is shown cut to its start: {line[-80:]!r}")
            check(app.proc.poll() is None, "Velmor still runs with the long draft line on screen")
            shot(app, "8-know-long-line")
            # Both steps are drawn again as answers arrive (the draft's, the Today facts).
            click_until(app, "Keep Nothing", lambda st: app.button(st, text="Finish Without It") is not None,
                        "the first Today step")
        shot(app, "9-first-today")
        click_until(app, "Finish Without It", lambda st: "Your first Today" not in st.get("texts", []),
                    "setup closed")
        app.stop()
        app = None
        settings = configparser.ConfigParser(interpolation=None)
        settings.read(home / ".config" / "velmor" / "Velmor.conf")
        check(settings["General"].get("velmorSetupFinished") == "true", f"setup finished: {dict(settings['General'])}")
        app = VelmorApp(args.app, xserver.display, home, str(runtime), work / "report3", work / "app3.log",
                        extra_env=extra, setup_done=False)
        # Started and drawn, with the home view's sentence in the report: no setup, no questions line.
        deadline = time.monotonic() + 30
        while not (app.state() or {}).get("home_sentence"):
            check(time.monotonic() < deadline, f"the relaunch never reported: {app.state()!r}")
            time.sleep(0.2)
        time.sleep(3)  # real time: a setup page or question line the relaunch opened would show by now
        shown = app.state() or {}
        check(not any(h in shown.get("texts", []) for h in ("Welcome to Velmor", "Getting to know you")),
              f"a relaunch after setup opened setup: {shown.get('texts')}")
        said = json.dumps(shown, ensure_ascii=False)
        check("question is still open" not in said and "questions from Getting started" not in said
              and "questions about you were skipped" not in said, f"a relaunch shows a questions line: {shown}")
    finally:
        if app:
            app.stop()
        if api:
            api.stop()
        xserver.stop()
        xlog.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--know", action="store_true")
    parser.add_argument("--work", type=Path)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--shots", type=Path)
    args = parser.parse_args()
    global SHOTS
    if args.shots:
        SHOTS = args.shots.resolve()
        shutil.rmtree(SHOTS, ignore_errors=True)
        SHOTS.mkdir(parents=True)
    work = (args.work or Path(tempfile.mkdtemp(prefix="velmor-setup-app-"))).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    try:
        run(args, work)
        print("ok", flush=True)
    except E2eError as error:
        print(f"FAILED: {error}", flush=True)
        for log in ("app.log", "app2.log", "app3.log"):
            if (work / log).exists():
                print(f"--- {log}\n" + (work / log).read_text()[-3000:])
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
