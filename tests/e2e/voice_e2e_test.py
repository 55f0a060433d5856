#!/usr/bin/env python3
"""End-to-end test of voice input: the real Velmor under Xvfb, its own helper and the pinned Claude
Code on the scripted Messages API, and a private PulseAudio server whose default input hears what
espeak-ng says into its null sink. Driven with xdotool, read through the application's test report
and the API's request log:

1. Held down, the chat's microphone button listens (the app records from the test's input); the
   sentence spoken meanwhile shows in the composer's field as it is recognised, and on release the
   chat turn that reaches the API holds the recognised words.
2. The capture panel's Talk fills its box with the words and Stop sends nothing.
3. With no audio server at all, the microphone button shows "No microphone found. Typing still
   works." and a typed message still goes out.

Usage: voice_e2e_test.py --app PATH --helper PATH --sweep PATH [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed.
"""

import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from app_window import VelmorApp, chat_services, chat_stage, clear_work, field, wait_until, xdo  # noqa: E402
from claude_session import E2eError, check, run_e2e  # noqa: E402
from private_sound import PrivateSound  # noqa: E402

SENTENCE = "remember to call the doctor tomorrow"
# The recogniser's words are compared loosely: the sentence's two longest words must be among them.
MUST_HEAR = ("remember", "tomorrow")
NO_MICROPHONE = "No microphone found. Typing still works."


def heard(text):
    words = (text or "").lower().split()
    return all(w in words for w in MUST_HEAR)


def user_turns(api_log):
    """The text of every user message the API received, in order."""
    turns = []
    if not api_log.exists():
        return turns
    for line in api_log.read_text().splitlines():
        body = (json.loads(line).get("body") or {})
        for m in body.get("messages") or []:
            if m.get("role") != "user":
                continue
            content = m.get("content")
            parts = [content] if isinstance(content, str) else [c.get("text", "") for c in content or []
                                                                 if isinstance(c, dict)]
            turns.append(" ".join(parts))
    return turns


def centre(b):
    return str(b["x"] + b["w"] // 2), str(b["y"] + b["h"] // 2)


def open_chat(app):
    app.open_link("velmor://chat")
    return app.wait_for(lambda st: field(st) is not None and app.button(st, name="micButton") is not None,
                        "the chat page with its microphone button", timeout=60)


def run(args):
    stage = chat_stage(args, "voice")
    work, shots, runtime, home, binary = stage.work, stage.shots, stage.runtime, stage.home, stage.binary

    api_log = work / "api.jsonl"
    services = chat_services(stage, LANG="en_US.UTF-8")
    api, env, xlog, xserver = services.api, services.env, services.xlog, services.xserver
    sound = None
    app = None
    try:
        sound = PrivateSound(work / "sound")
        app = VelmorApp(binary, xserver.display, home, runtime, work / "report", work / "app.log",
                        extra_env={**env, **sound.environment()})

        print("step 1: hold the microphone, speak, let go: the words go out as a chat turn", flush=True)
        open_chat(app)
        # A press soon after launch can go unseen: let go and pressed again while nothing records.
        for _ in range(3):
            mic = app.wait_button(name="micButton")  # its place steady
            xdo(app, "mousemove", *centre(mic))
            time.sleep(0.3)  # the hover settles
            xdo(app, "mousedown", "1")
            try:
                wait_until(sound.recording, "the app recording from the test's input", timeout=20)
                break
            except E2eError:
                xdo(app, "mouseup", "1")
        wait_until(sound.recording, "the app recording from the test's input", timeout=20)
        app.shot(shots / "1-listening.png")
        sound.speak(SENTENCE)
        # The words show in the field as they are recognised; under load the recogniser may lag
        # behind the speech, so the button is let go once they are there.
        state = app.wait_for(lambda st: heard(field(st)["text"]), "the spoken words in the field", timeout=180)
        words = field(state)["text"]
        print(f"  heard: {words!r}", flush=True)
        app.shot(shots / "2-heard.png")
        xdo(app, "mouseup", "1")
        wait_until(lambda: any(heard(t) for t in user_turns(api_log)), "a chat turn with the spoken words",
                   timeout=180)
        app.wait_for(lambda st: field(st)["text"] == "", "the field emptied by the sent turn")
        wait_until(lambda: not sound.recording(), "the microphone closed", timeout=30)
        app.shot(shots / "3-sent.png")
        turns_before = len(user_turns(api_log))

        print("step 2: the capture panel's Talk fills its box and sends nothing", flush=True)
        app.wait_for(lambda st: app.button(st, name="option:Stop this reply") is None, "the turn's end",
                     timeout=180)
        app.open_link("velmor://ideas")
        app.click(app.wait_button(name="newIdea"))
        state = app.wait_for(lambda st: (st.get("capture") or {}).get("shown"), "the capture panel")
        talk = next(b for b in state["capture"]["buttons"] if b["name"] == "talk")
        xdo(app, "mousemove", *centre(talk))
        time.sleep(0.3)  # real time: the hover is drawn on the app's own timers
        xdo(app, "click", "1")
        wait_until(sound.recording, "the app recording for the capture box", timeout=60)
        sound.speak(SENTENCE)
        state = app.wait_for(lambda st: heard((st.get("capture") or {}).get("text")), "the words in the capture box",
                             timeout=180)
        stop = next(b for b in state["capture"]["buttons"] if b["name"] == "talk")
        # The panel is a window of its own: the screen shows it listening.
        xserver.screen().save_png(shots / "capture-heard-screen.png", (0, 0, 1280, 800))
        check(stop["text"] == "Stop", f"the Talk button does not offer Stop while listening: {stop!r}")
        xdo(app, "mousemove", *centre(stop))
        time.sleep(0.3)  # real time: the hover is drawn on the app's own timers
        xdo(app, "click", "1")
        wait_until(lambda: not sound.recording(), "the capture box's microphone closed", timeout=30)
        state = app.wait_for(lambda st: next(b for b in st["capture"]["buttons"] if b["name"] == "talk")["text"]
                             == "Talk", "the Talk button back")
        check(heard(state["capture"]["text"]), f"the box lost the words: {state['capture']!r}")
        check(state["capture"]["shown"], "the capture panel closed by itself")
        check(len(user_turns(api_log)) == turns_before, "the capture box's words reached the API")
        xdo(app, "key", "Escape")
        app.stop()
        app = None
        sound.stop()
        sound = None

        print("step 3: no audio server: the button says so and typing still works", flush=True)
        nowhere = Path(runtime) / "no-sound"
        app = VelmorApp(binary, xserver.display, home, runtime, work / "report", work / "app-2.log",
                        extra_env={**env, "PULSE_SERVER": f"unix:{nowhere}/native",
                                   "PULSE_COOKIE": str(nowhere / "cookie")})
        open_chat(app)
        # A click soon after launch can go unseen; the button is clicked again while the note is missing.
        for _ in range(3):
            app.click(app.wait_button(name="micButton"))
            try:
                app.wait_for(lambda st: NO_MICROPHONE in st.get("texts", []), "the no-microphone note", timeout=20)
                break
            except E2eError:
                continue
        app.wait_for(lambda st: NO_MICROPHONE in st.get("texts", []), "the no-microphone note", timeout=20)
        app.shot(shots / "4-no-microphone.png")
        f = field(app.state())
        xdo(app, "mousemove", *centre(f))
        time.sleep(0.3)  # real time: the hover is drawn on the app's own timers
        xdo(app, "click", "1")
        xdo(app, "type", "--delay", "30", "typed still")
        app.wait_for(lambda st: field(st)["text"] == "typed still", "the typed words in the field")
        xdo(app, "key", "Return")
        wait_until(lambda: any("typed still" in t for t in user_turns(api_log)), "the typed turn", timeout=180)
    except Exception:
        if app:
            print(f"---- report ----\n{app.state()!r}", flush=True)
        print(f"---- the API's last user turns ----\n{user_turns(api_log)[-3:]!r}", flush=True)
        for log in ("app.log", "app-2.log"):
            if (work / log).exists():
                print(f"---- {log} ----\n{(work / log).read_text()[-3000:]}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        if sound:
            sound.stop()
        xserver.stop()
        xlog.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"voice e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "voice e2e",
        "End-to-end test of voice input with a private sound server, the real helper and Claude Code.",
        run,
        [("--app", "the built Velmor"), ("--helper", "the built velmor-helper"),
         ("--sweep", "the built velmor-sweep, linked into the scripts folder")],
        [("--shots", "where the pictures go (default: WORK/shots)")],
    )


if __name__ == "__main__":
    sys.exit(main())
