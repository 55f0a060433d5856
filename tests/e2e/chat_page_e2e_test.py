#!/usr/bin/env python3
"""End-to-end test of the chat page: the real Velmor under Xvfb, its own helper started through the
real runner, and the pinned Claude Code on the scripted Messages API. Typed and clicked with
xdotool, read through the application's test report and the clipboard with xclip:

1. The island's Chat chip opens the Chat page with the composer.
2. "hello" and Return: the sent text leaves the field and the reply streams into the page. Today's
   record could not be read at first (it has a second name): the page says why, and once it can,
   "Try again" shows the day with the answer as one of its lines. Words are then saved to be
   filed from the capture panel while the scripted API holds the filing's answer back. The AI then
   proposes forgetting the answer: its card shows the line it would take out, and "Not now" folds
   it.
3. An answer whose first words are held back: "Thinking…" shows while the turn waits and goes as
   soon as words come, while they still stream.
4. Shift+Return breaks the line in the field instead of sending.
5. A slow answer: scrolled up while it streams, the reader's place stays; a message typed meanwhile
   shows in the queued line and goes after the answer.
6. Stop ends a long answer with "Stopped.".
7. Back to newest; Copy, and Select text with Ctrl+C, on an answer's menu put its plain words on
   the clipboard.
8. A request that needs hands: the hand-over line shows, a helper card that asks is allowed once, the
   command step shows in the reply and the answer of the acting pass lands in the day.
9. The filing whose answer never came gave up after its time: its card says the words are safe in
   the inbox and offers "Try again", which files them again.
10. "Open in a terminal" on the acting answer: the runner's terminal verb opens the person's terminal on
    Claude Code in the answer's folder, resuming its session once the day's lines carry it.
11. A piece of background work from the More menu: the notes folder picked as its project is
    refused, a project of the person's is taken, and a piece asked to read a note finds the notes
    folder closed (the note never reaches the API); writing its report asks on a card of its own,
    whose words can be read (measured on the screen).
12. "Allow once" on that card lets the piece write its report; "Show report" on its row has the file
    manager on the test's own session bus (Thunar, started by the bus) open the report's folder.

Usage: chat_page_e2e_test.py --app PATH --helper PATH --sweep PATH [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed.
"""

import contextlib
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, check, run_e2e  # noqa: E402
from app_window import (ContrastWalk, HELLO, VelmorApp, chat_services, chat_stage, clear_work, click,  # noqa: E402
                        click_steady, click_steady_until, end_runs_left, field, inside_panel, open_chat,
                        open_work_card, pick_folder, point, session_bus, stand_in_terminal, type_in,
                        type_in_work_field, wait_until, window_named, words, xdo)

SELECT_HINT = "Select any part. Ctrl+C copies it. Escape closes."
NOT_READ = "The conversation could not be read: "
# Held back longer than the app waits for a filing (120 s), so the filing gives up.
HELD_FILING = "hold back `170` seconds, then answer slowly over `2` seconds"
NOT_FILED = "Not filed yet. It's safe in your inbox"
FILING = "Filing \u2026"
SLOW_FILING = "Filing \u2026 getting ready, first one since this morning"
NOTE_MARK = "velmor-private-note-7c1e"
UUID = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")


def clipboard(app):
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=app.env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, timeout=10)
    return done.stdout if done.returncode == 0 else ""


def thread(state):
    for s in (state or {}).get("scrolls", []):
        if s["name"] == "chatThread":
            return s
    return None


def shown(state, text):
    return text in (state or {}).get("texts", []) or text in words(state)


def thinking(state):
    """The live reply's waiting line ("Thinking…" and the seconds waited) is on screen."""
    return any(t.startswith("Thinking\u2026") for t in (state or {}).get("texts", []))


def visible_answer(state):
    """An answer of the scripted server whose words stand wholly inside the thread's view, as a person
    sees them whatever the font's metrics (a box the view clips ends on the view's edge)."""
    t = thread(state)
    for w in (state or {}).get("words", []):
        if HELLO in w["text"] and t and t["y"] < w["y"] and w["y"] + w["h"] < t["y"] + t["h"]:
            return w
    return None


def speaker_mark(app, answer):
    """The shown part of the speaker mark ("Velmor") standing just above the answer's words."""
    for window in app.windows():
        for box in window["boxes"]:
            if (box["text"] == "Velmor" and box["h"] > 0 and abs(box["x"] - answer["x"]) <= 40
                    and answer["y"] - 40 <= box["y"] and box["y"] + box["h"] <= answer["y"] + 2):
                return box
    raise E2eError(f"no speaker mark in view above the answer at {answer['x']},{answer['y']}")


def answer_menu(app, answer, keys):
    """Opens the answer's menu on its speaker mark's line (the words' own menu only copies a selection)."""
    mark = speaker_mark(app, answer)
    point(app, answer["x"] + 200, mark["y"] + mark["h"] // 2)
    xdo(app, "click", "3")
    time.sleep(0.7)  # real time: the menu takes keys once it has opened, which it does not report
    xdo(app, "key", *keys)


def thread_button(app, state, text):
    """A button of that text standing inside the thread's view."""
    t = thread(state)
    for b in (state or {}).get("buttons", []):
        if b["text"] == text and t and t["y"] <= b["y"] and b["y"] + b["h"] <= t["y"] + t["h"]:
            return b
    return None


def thread_scroll(state):
    return next((s for s in (state or {}).get("scrolls", []) if s["name"] == "chatThread"), None)


def sweep_to(app, test, what, timeout):
    """Wheels the thread up, and down again at its top, until `test(state)` holds; the state then.
    A card far from the view is only drawn once the view comes near it."""
    t = thread(app.wait_for(lambda st: thread(st) is not None, "the thread"))
    deadline = time.monotonic() + timeout
    wheel = "4"  # up
    while time.monotonic() < deadline:
        state = app.state()
        if state and test(state):
            return state
        bar = thread_scroll(state)
        if bar and bar["value"] <= 0:
            wheel = "5"
        elif bar and bar["value"] >= bar["max"]:
            wheel = "4"
        point(app, t["x"] + t["w"] // 2, t["y"] + t["h"] // 2)
        xdo(app, "click", "--repeat", "2", wheel)
        # The report is written again after the view has moved.
        try:
            app.wait_for(lambda st: thread_scroll(st) != bar or test(st), "the thread moved", timeout=10)
        except E2eError:
            pass  # the wheel went nowhere this time; the next turn tries again
    raise E2eError(f"swept the thread without finding {what}; last report: {app.state()!r}")


def capture_held_filing(app):
    """Saves words to be filed through the capture panel of the Ideas page."""
    app.open_link("velmor://ideas")
    app.click(app.wait_button(name="newIdea"))
    state = app.wait_for(lambda st: (st.get("capture") or {}).get("shown"), "the capture panel")
    kind = next(b for b in state["capture"]["buttons"] if b["text"] == "File this")
    click(app, kind)
    app.wait_for(lambda st: any(b["text"] == "File this" and b["checked"]
                                for b in (st.get("capture") or {}).get("buttons", [])), "File this chosen")
    click(app, app.wait_for(lambda st: (st.get("capture") or {}).get("box"), "the capture box")["capture"]["box"])
    xdo(app, "type", "--delay", "20", HELD_FILING)
    app.wait_for(lambda st: (st.get("capture") or {}).get("text") == HELD_FILING, "the words in the capture box")
    xdo(app, "key", "ctrl+Return")
    app.wait_for(lambda st: not (st.get("capture") or {}).get("shown"), "the capture panel closed on saving",
                 timeout=60)


def own_windows(app):
    """The app's windows now mapped (its menus among them)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)], env=app.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=10)
    return set(found.stdout.split())


def menu_item(app, answer, keys):
    """Opens the answer's menu and, once it is mapped, picks an item with the keys; False when no menu
    came (a press lost under load)."""
    before = own_windows(app)
    point(app, answer["x"] + 200, answer["y"] - 8)
    xdo(app, "click", "3")
    deadline = time.monotonic() + 10
    while not own_windows(app) - before:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    time.sleep(0.3)  # the menu takes its keys once it has laid out
    xdo(app, "key", *keys)
    return True


def finished_answer(state):
    """The acting pass's answer, standing inside the thread's view."""
    t = thread(state)
    for w in (state or {}).get("words", []):
        if "Finished: handed-over" in w["text"] and t and w["y"] - 12 > t["y"] and w["y"] + w["h"] < t["y"] + t["h"]:
            return w
    return None


def wait_until_file(path, seconds):
    deadline = time.monotonic() + seconds
    while not path.exists() and time.monotonic() < deadline:
        time.sleep(0.2)
    return path.exists()


def wait_clipboard(app, text, must=True):
    deadline = time.monotonic() + 10
    while clipboard(app).strip() != text and time.monotonic() < deadline:
        time.sleep(0.2)
    held = clipboard(app).strip() == text
    check(held or not must, f"the clipboard holds {clipboard(app)!r}, not {text!r}")
    return held


def card_readable(app, xserver, picture_path, timeout=30):
    """The words of the helper card on screen (from its header to its buttons) are measured on the
    rendered screen against their contrast limit, read again while a last paint may be on its way."""
    deadline = time.monotonic() + timeout
    while True:
        state = app.state() or {}
        once = app.button(state, name="once")
        shown = app.windows()
        picture = xserver.screen()
        island = [w for w in shown if w["class"] == "velmor::IslandPanel"]
        head = next((b for w in island for b in w["boxes"] if b["name"] == "folder"), None)
        if once and head:
            boxes = [b for b in island[0]["boxes"] if head["y"] - 2 <= b["y"] and b["y"] + b["h"] <= once["y"] + once["h"]
                     and head["x"] - 20 <= b["x"] and b["x"] + b["w"] <= once["x"] + once["w"] + 2]
            checked, faults, _ = ContrastWalk.faults_on(picture, [{**island[0], "boxes": boxes}], lambda w: True, "card")
            if checked and (not faults or time.monotonic() > deadline):
                break
        check(time.monotonic() < deadline, "the helper card never stood on the screen to be measured")
        time.sleep(0.3)
    picture.save_png(picture_path, (0, 0, picture.width, picture.height))
    check(not faults, "the card has words under their contrast limit:\n" + "\n".join(faults))
    check(any(b["name"] == "detail" for b in boxes), f"the card's detail was not measured: {boxes}")


def run(args):
    stage = chat_stage(args, "chat-page")
    work, shots, runtime, home, binary, folder = (stage.work, stage.shots, stage.runtime, stage.home, stage.binary,
                                                  stage.folder)
    # Earlier lines of today, so that the page has somewhere to scroll.
    sys.path.insert(0, str(SOURCE / "resources" / "engine"))
    import velmor_chat  # noqa: E402
    import velmor_engine  # noqa: E402
    now = datetime.datetime.now().astimezone()
    midnight = (now + datetime.timedelta(days=1)).replace(hour=0, minute=0, second=0, microsecond=0)
    if midnight - now < datetime.timedelta(minutes=8):
        # The lines must stand on the day the page shows as today for the whole run (about three
        # minutes, longer under load).
        time.sleep((midnight - now).total_seconds() + 1)
        now = datetime.datetime.now().astimezone()
    first = max(now - datetime.timedelta(seconds=60), now.replace(hour=0, minute=0, second=0, microsecond=0))
    for i in range(30):
        velmor_chat.add_line(velmor_engine, str(folder), "ask", "user" if i % 2 == 0 else "velmor",
                             f"Earlier line {i} of the day, long enough to stand as a row of its own.",
                             now=first + datetime.timedelta(seconds=i))
    # A second name for today's record: the engine refuses to read it until the name goes.
    record = Path(velmor_chat._record_dir(velmor_engine, str(folder))) / (now.strftime("%Y-%m-%d") + ".jsonl")
    second_name = record.with_name(record.name + ".second-name")
    os.link(record, second_name)

    # A note of the person's that no piece of background work may read, and a project of theirs.
    note = folder / "data" / "private-note.md"
    note.write_text(f"# Mine\n\n{NOTE_MARK}\n")
    project = work / "garden-planner"
    project.mkdir()
    (project / "README.md").write_text("# Garden planner\n")
    git = ["git", "-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-C", str(project)]
    for step in (["init", "-q"], ["add", "README.md"], ["commit", "-qm", "First"]):
        subprocess.run(git + step, check=True, timeout=60, capture_output=True)
    terminal, terminal_record = stand_in_terminal(work)

    services = chat_services(stage, VELMOR_TERMINAL=str(terminal))
    api, env, xlog, xserver = services.api, services.env, services.xlog, services.xserver
    # A session bus of the test's own, on which the file manager starts when asked to show a file.
    bus = contextlib.ExitStack()
    app = None
    try:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.enter_context(session_bus(runtime, xserver.display, home))
        app = VelmorApp(binary, xserver.display, home, runtime, work / "report", work / "app.log", extra_env=env)

        print("step 1: the island's Chat chip opens the Chat page", flush=True)
        # A page with the rail first, as a person who looked around does: the sheet keeps that page's
        # narrower area while it waits hidden behind the home view.
        app.open_link("velmor://settings")
        app.wait_for(lambda st: st.get("view") == "page" and "Settings" in st.get("texts", []), "Settings")
        click(app, app.wait_button(name="closeButton"))
        app.move_away()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            state = app.state()
            if state and state.get("island") and state.get("mode") != "expanded":
                break
            time.sleep(0.2)
        open_chat(app)
        # Grown out of the home view, the page ends at its place: the composer's field well inside
        # the panel on both sides, none of it cut off at the left.
        state = app.wait_for(lambda st: field(st) is not None and inside_panel(st, field(st), 40),
                             "the Chat page at its place", timeout=15)
        app.shot(shots / "1-chat-page.png")

        print("step 2: hello and Return; the reply streams in and ends as a line of the day", flush=True)
        type_in(app, "hello")
        app.wait_for(lambda st: field(st)["text"] == "hello", "the typed words in the field")
        xdo(app, "key", "Return")
        app.wait_for(lambda st: field(st) is not None and field(st)["text"] == "", "the field emptied by sending")
        app.shot(shots / "2-sent.png")
        app.wait_for(lambda st: HELLO in words(st), "the streamed reply", timeout=120)
        app.wait_for(lambda st: app.button(st, name="option:Stop this reply") is None, "the turn's end", timeout=120)
        # Today's record could not be read (the first read of the day, at the page's visit or at the
        # turn's end): the page says why, and once it can be read "Try again" shows the day.
        app.wait_for(lambda st: any(t.startswith(NOT_READ) for t in st.get("texts", [])),
                     "the line that says the day could not be read", timeout=60)
        app.shot(shots / "2a-day-unread.png")
        second_name.unlink()

        def day_read(st):
            return ("Earlier line 29 of the day" in words(st) and HELLO in words(st)
                    and not any(t.startswith(NOT_READ) for t in st.get("texts", [])))

        # The turn's end reads the day again by itself, and on a loaded machine that read can come
        # after the line showed: a person clicks "Try again" only while it is still there.
        state = app.wait_for(lambda st: day_read(st) or app.button(st, text="Try again") is not None,
                             "Try again, or the day read by itself", timeout=60)
        if not day_read(state):
            click_steady(app, lambda st: app.button(st, text="Try again"), "Try again")
        else:
            print("  the day was read again by itself before Try again was clicked", flush=True)
        app.wait_for(day_read, "the day read again", timeout=60)
        app.shot(shots / "3-hello-answered.png")

        print("step 2a: words saved to be filed while the filing's answer is held back", flush=True)
        capture_held_filing(app)
        filing_started = time.monotonic()
        app.open_link("velmor://chat")
        app.wait_for(lambda st: FILING in st.get("texts", []), "the filing card", timeout=60)
        app.shot(shots / "2b-filing.png")

        print("step 2c: the AI proposes forgetting that answer; its card shows the line", flush=True)
        type_in(app, 'use the door tool `forget_propose` with `{"text":"Hello from the scripted server"}`')
        xdo(app, "key", "Return")
        state = app.wait_for(lambda st: "\u2022 " + HELLO in st.get("texts", []), "the forget card's line",
                             timeout=120)
        check("Your AI suggests forgetting 1 line that say this" in state["texts"],
              f"the forget card's title is missing: {state['texts']!r}")
        app.wait_for(lambda st: app.button(st, name="option:Stop this reply") is None, "the turn's end", timeout=120)
        app.shot(shots / "2c-forget-suggestion.png")
        # The thread can still move as the turn's last rows come in: a click that found nothing under
        # it is made again while the card still asks.
        click_steady_until(app, lambda st: thread_button(app, st, "Not now"),
                           lambda st: "Not forgotten: \u201c" + HELLO[:-1] + "\u201d" in st.get("texts", []),
                           "the card's Not now")

        print("step 3: Thinking… shows while the first words are held back and goes once they come", flush=True)
        type_in(app, "hold back `10` seconds, then answer slowly over `8` seconds")
        xdo(app, "key", "Return")
        state = app.wait_for(lambda st: thinking(st) and "Late:" not in words(st), "the Thinking… line", timeout=60)
        check(app.button(state, name="option:Stop this reply") is not None, "Thinking… shows outside a running turn")
        app.shot(shots / "3a-thinking.png")
        # The words stream for seconds more: the line must go with the first of them, not at the end.
        state = app.wait_for(lambda st: "Late:" in words(st), "the held-back words", timeout=120)
        state = app.wait_for(lambda st: not thinking(st), "the Thinking… line gone", timeout=5)
        check(app.button(state, name="option:Stop this reply") is not None and "word15" not in words(state),
              "the Thinking… line stayed until the answer ended")
        app.shot(shots / "3b-words-came.png")
        app.wait_for(lambda st: app.button(st, name="option:Stop this reply") is None, "the turn's end", timeout=120)

        print("step 4: Shift+Return breaks the line", flush=True)
        type_in(app, "one")
        xdo(app, "key", "shift+Return")
        xdo(app, "type", "--delay", "30", "two")
        app.wait_for(lambda st: field(st)["text"] == "one\ntwo", "a line break in the field")
        xdo(app, "key", "ctrl+a", "BackSpace")
        app.wait_for(lambda st: field(st)["text"] == "", "the field cleared")

        print("step 5: a slow answer; the reader scrolled up stays put; a queued message goes after", flush=True)
        type_in(app, "answer slowly over `12` seconds")
        xdo(app, "key", "Return")
        app.wait_for(lambda st: "Slowly:" in words(st), "the slow answer streaming", timeout=120)
        scroll = app.wait_for(lambda st: thread(st) is not None, "the thread's scroll area")
        t = thread(scroll)
        point(app, t["x"] + t["w"] // 2, t["y"] + t["h"] // 2)
        xdo(app, "click", "--repeat", "3", "4")  # wheel up
        time.sleep(1)  # for the picture only: the scroll animates
        app.shot(shots / "4-read-up.png")
        before = thread(app.state())
        check(before["max"] > 0 and before["value"] < before["max"], f"the reader is not up: {before!r}")
        type_in(app, "hello again")
        xdo(app, "key", "Return")
        app.wait_for(lambda st: any(x.startswith("Sends when Velmor finishes") for x in st.get("texts", [])),
                     "the queued line")
        app.shot(shots / "5-queued-while-reading-up.png")
        time.sleep(2)  # words keep arriving meanwhile
        after = thread(app.state())
        check(after["value"] == before["value"],
              f"the view moved while the reader was up: {before!r} -> {after!r}")
        app.wait_for(lambda st: not any(x.startswith("Sends when Velmor finishes") for x in st.get("texts", []))
                     and app.button(st, name="option:Stop this reply") is None, "the queued message's turn",
                     timeout=180)
        app.wait_for(lambda st: words(st).count(HELLO) >= 2, "the answer to the queued message", timeout=120)

        print("step 6: Stop ends a long answer with Stopped.", flush=True)
        type_in(app, "answer slowly over `60` seconds")
        xdo(app, "key", "Return")
        app.wait_for(lambda st: words(st).count("Slowly:") >= 2, "the long answer streaming", timeout=120)
        click(app, app.wait_button(name="option:Stop this reply"))
        app.wait_for(lambda st: shown(st, "Stopped."), "Stopped.", timeout=60)
        app.shot(shots / "6-stopped.png")

        print("step 7: Copy and Select text on an answer put its plain words on the clipboard", flush=True)
        click(app, app.wait_button(text="Back to newest"))
        # At the newest line: an answer further up may stand in view before the jump lands.
        state = app.wait_for(lambda st: visible_answer(st) is not None and thread(st) is not None
                             and thread(st)["value"] >= thread(st)["max"], "an answer in view at the newest line")
        app.shot(shots / "7-back-to-newest.png")
        # A menu that opens late under load misses its keys; it is opened again.
        for _ in range(3):
            answer_menu(app, visible_answer(app.state()), ["Down", "Return"])  # Copy
            if wait_clipboard(app, HELLO, must=False):
                break
            xdo(app, "key", "Escape")
        wait_clipboard(app, HELLO)
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=app.env, check=True, timeout=10)
        for _ in range(3):
            answer_menu(app, visible_answer(app.state()), ["Down", "Down", "Return"])  # Select text
            try:
                state = app.wait_for(lambda st: SELECT_HINT in st.get("texts", []), "the select-text layer",
                                     timeout=10)
                break
            except E2eError:
                xdo(app, "key", "Escape")
        layer = next(s for s in state["scrolls"] if s["name"] == "selectText")
        click(app, layer)
        xdo(app, "key", "ctrl+a", "ctrl+c")
        wait_clipboard(app, HELLO)
        app.shot(shots / "8-select-text.png")
        click(app, app.wait_button(name="closeSelectText"))
        app.wait_for(lambda st: SELECT_HINT not in st.get("texts", []), "the select-text layer closed")

        print("step 8: a request that needs hands: the hand-over line and the command step", flush=True)
        type_in(app, 'use the door tool `need_hands` with `{"reason":"command"}` then run `echo handed-over`')
        xdo(app, "key", "Return")
        seen = set()
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline:
            state = app.state() or {}
            texts = state.get("texts", [])
            if "Working on this computer for this." in texts:
                seen.add("hand-over")
            if any("echo handed-over" in t and not t.startswith("use the door tool") for t in texts):
                seen.add("step")
            fold = next((b for b in state.get("buttons", []) if b["name"] == "trailFold"), None)
            if fold and "fold" not in seen:
                seen.add("fold")
                app.shot(shots / "10-folded-steps.png")
            once = app.button(state, name="once")
            if once and once.get("enabled", True):
                if "card" not in seen:
                    app.shot(shots / "9-helper-card.png")
                seen.add("card")
                click(app, once)
                time.sleep(1)
                continue
            if "Finished: handed-over" in words(state):
                break
            chat = app.button(state, name="option:Chat")
            if field(state) is None and chat and state.get("settled"):
                click(app, chat)  # the card took the island; back to the page
            time.sleep(0.1)
        check("Finished: handed-over" in words(app.state()), f"the handed-over turn never finished; saw {seen}")
        check({"hand-over", "step"} <= seen, f"the hand-over line and the command step did not show; saw {seen}")
        print(f"  seen: {sorted(seen)}", flush=True)
        app.shot(shots / "11-handed-over.png")

        print("step 9: the held filing gave up after its time and offers Try again", flush=True)
        left = 120 - (time.monotonic() - filing_started)
        print(f"  {max(0, int(left))} s until the filing gives up", flush=True)
        # After 20 s of waiting it says so (or, on a slow machine, it has already given up).
        sweep_to(app, lambda st: NOT_FILED in st.get("texts", []) or SLOW_FILING in st.get("texts", []),
                 "the filing card saying it is getting ready", timeout=60)
        # The card stands among the day's first turns: the thread is swept up and down until it
        # shows there with its Try again.
        state = sweep_to(app, lambda st: NOT_FILED in st.get("texts", []) and thread_button(app, st, "Try again"),
                         "the filing's Try again", timeout=max(0, left) + 120)
        app.shot(shots / "12-not-filed.png")
        # Clicked where a settled report shows the link; a click that landed while the view still
        # moved is made once more.
        def filing_again(st):
            return FILING in st.get("texts", []) and NOT_FILED not in st.get("texts", [])

        for attempt in range(3):
            # Brought into view again should the view have moved since.
            sweep_to(app, lambda st: NOT_FILED in st.get("texts", []) and thread_button(app, st, "Try again"),
                     "the filing's Try again", timeout=60)
            try:
                # The view can move the link out of sight before it stood still (a late line
                # above it): it is swept into view again.
                click_steady(app, lambda st: thread_button(app, st, "Try again"), "the filing's Try again",
                             timeout=20)
            except E2eError:
                if attempt == 2:
                    raise
                continue
            try:
                app.wait_for(filing_again, "the words filed again", timeout=15)
                break
            except E2eError:
                # On a loaded machine a click that took can be slow to show: the card is looked
                # for again, and clicked again only while it still offers Try again.
                state = sweep_to(app, lambda st: filing_again(st) or (NOT_FILED in st.get("texts", []) and
                                                                      thread_button(app, st, "Try again")),
                                 "the words filed again, or the filing's Try again", timeout=120)
                if filing_again(state):
                    break
                if attempt == 2:
                    raise
        app.shot(shots / "13-filing-again.png")
        print("step 10: Open in a terminal on the acting answer opens its session", flush=True)
        for attempt in range(4):
            open_chat(app)
            answer = sweep_to(app, lambda st: finished_answer(st) is not None, "the acting answer in view", 120)
            if not menu_item(app, finished_answer(answer), ["Up", "Return"]):  # Open in a terminal, the last item
                continue
            if wait_until_file(terminal_record, 30):
                if "--resume" in json.loads(terminal_record.read_text()):
                    break
                # Before the day's lines come back from the helper the answer knows no session yet, and
                # Claude Code opens afresh in its folder; once they are back it resumes the session.
                print("  opened before the answer's session was known; again", flush=True)
                terminal_record.unlink()
                time.sleep(2)
                continue
            app.shot(shots / f"12-no-terminal-{attempt}.png")
            print(f"  no terminal yet; the page says {[x for x in app.state().get('texts', []) if 'erminal' in x]!r}",
                  flush=True)
        check(terminal_record.exists(), "no terminal was opened")
        argv = json.loads(terminal_record.read_text())
        check("--resume" in argv and UUID.match(argv[argv.index("--resume") + 1] if argv[-1] != "--resume" else ""),
              f"the terminal does not resume the answer's session: {argv!r}")
        check("-C" in argv and Path(argv[argv.index("-C") + 1]).is_dir(), f"no folder to resume in: {argv!r}")
        check(not shown(app.state(), "Velmor could not open a terminal."), "the hand-off reported a failure")

        print("step 11: a piece of background work: the notes folder refused and closed", flush=True)
        # The hand-off folds the island a moment later; it is opened on Chat again.
        open_work_card(app)
        pick_folder(app, folder / "data")
        time.sleep(1)  # a pick that were taken would show its folder by now
        state = app.wait_for(lambda st: app.button(st, name="workFolderLink"), "the work card")
        check(app.button(state, name="workFolderLink")["text"] == "Pick a folder\u2026",
              f"the notes folder was taken as the piece's project: {state!r}")
        pick_folder(app, project)
        work_field = app.wait_for(lambda st: "garden-planner" in st.get("texts", [])
                                  and any(f["name"] == "workField" for f in st.get("fields", [])),
                                  "the project taken", 60)
        type_in_work_field(app, f"read the file `{note}`")
        start = app.wait_for(lambda st: app.button(st, name="workStart") and app.button(st, name="workStart").get(
            "enabled"), "the piece ready to start", 60)
        app.shot(shots / "13-work-card.png")
        click(app, app.button(start, name="workStart"))
        # The notes folder is closed to the piece: its read is denied and the note never reaches the API.
        wait_until(lambda: "denied" in (work / "api.jsonl").read_text() and str(note) in (work / "api.jsonl").read_text(),
                   "the piece's read of the note answered", 300)
        log = (work / "api.jsonl").read_text()
        check(NOTE_MARK not in log, "the note reached the API")
        # Writing its report asks first, on a card of the piece's own, whose words can be read.
        app.wait_for(lambda st: app.button(st, name="once") is not None, "the piece's card", 300)
        app.shot(shots / "14-work-asks.png")
        card_readable(app, xserver, shots / "14a-work-card-screen.png")

        print("step 12: Allow once lets the piece write its report; Show report shows it", flush=True)
        click_steady(app, lambda st: app.button(st, name="once"), "the piece's Allow once")
        state = app.wait_for(lambda st: app.button(st, name="option:Show report") is not None,
                             "the piece's report ready", 300)
        reports = list((home / "Velmor Scratch" / "Background work").glob("*/report.md"))
        check(len(reports) == 1, f"one report written by the piece: {reports}")
        app.shot(shots / "15-report-ready.png")
        click(app, app.button(state, name="option:Show report"))
        # The file manager on the test's bus opens the report's folder with the report chosen.
        title = f"{reports[0].parent.name} - Thunar"
        wait_until(lambda: window_named(app, title), f"the file manager's window {title!r}", 90)
        time.sleep(2)  # for the picture only: the new window paints after it maps
        xserver.screen().save_png(shots / "16-report-shown.png", (0, 0, 1280, 800))
    except Exception:
        if app:
            print(f"---- report ----\n{app.state()!r}", flush=True)
            print(f"---- app log ----\n{(work / 'app.log').read_text()[-4000:]}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        end_runs_left(home)
        bus.close()
        xserver.stop()
        xlog.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"chat page e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "chat page e2e",
        "End-to-end test of the chat page with the real helper and Claude Code.",
        run,
        [("--app", "the built Velmor"), ("--helper", "the built velmor-helper"),
         ("--sweep", "the built velmor-sweep, linked into the scripts folder")],
        [("--shots", "where the pictures go (default: WORK/shots)")],
    )


if __name__ == "__main__":
    sys.exit(main())
