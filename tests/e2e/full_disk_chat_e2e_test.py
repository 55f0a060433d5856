#!/usr/bin/env python3
"""End-to-end test of a chat message sent while the disk is full: the real Velmor under Xvfb, its own
helper started through the real runner, and the pinned Claude Code on the scripted Messages API. The
helper's folder of the person's kept words is a tiny file system of its own (a tmpfs in a mount
namespace of the test's, so root only) filled to the last block, as a full disk is:

1. A message typed on the Chat page and sent: the turn is refused with "Velmor could not save this
   message: the disk is full.", which stands beside the person's bubble, still on the page with
   "Try again"; the words stand in the composer again, no "Thinking…" is left and the kept file
   holds no torn part of them.
2. Space comes back (the filler goes): "Try again" sends the same bubble, the composer empties,
   the words are answered, shown once, and the kept file has them once, on a whole line.
3. The disk full again, a message longer than the room left in the kept file's last page (pasted):
   part of its line fits and the rest does not; it is refused the same way, its bubble stays with
   the sentence, and the kept file is byte for byte what it was.
4. The app started again: the day shows what was kept and not the bubble that was never saved.
   Once the file system grows, the long message (pasted again) sends and is kept once, whole,
   after the earlier lines.

Usage: full_disk_chat_e2e_test.py --app PATH --helper PATH --sweep PATH [--work DIR] [--shots DIR] [--keep]
Exit status 0 when every step passed, 77 when the test cannot have a file system of its own.
"""

import errno
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from app_window import (HELLO, ContrastWalk, VelmorApp, chat_services, chat_stage, clear_work, click, end_runs_left,  # noqa: E402
                        field, open_chat, type_in, wait_until, words, xdo)
from claude_session import E2eError, check, run_e2e  # noqa: E402

MESSAGE = "please keep the blue kettle list"
# Longer than the room left in the kept file's last page: part of its line fits, the rest does not.
LONG = "and keep this long list too: " + " ".join(f"item{i}" for i in range(700))
PAGE = 4096
NOT_SAVED = "Velmor could not save this message: the disk is full."
OWN_MOUNTS = "VELMOR_TEST_OWN_MOUNTS"
SKIP = 77


def shown(state, text):
    return text in (state or {}).get("texts", []) or text in words(state)


def thinking(state):
    return any(t.startswith("Thinking\u2026") for t in (state or {}).get("texts", []))


def sentence_readable(app, xserver, picture_path, timeout=30):
    """The sentence on the rendered screen, measured against its contrast limit; read again while its
    row may still be fading in. The screen is kept as `picture_path`."""
    deadline = time.monotonic() + timeout
    while True:
        shown = app.windows()
        picture = xserver.screen()
        island = [{**w, "boxes": [b for b in w["boxes"] if b["text"] == NOT_SAVED]}
                  for w in shown if w["class"] == "velmor::IslandPanel"]
        checked, faults, _ = ContrastWalk.faults_on(picture, island, lambda w: True, "the sentence", app.scale)
        if checked and not faults:
            break
        if time.monotonic() > deadline:
            raise E2eError(f"the sentence never stood readable on the screen: {faults or island!r}")
        time.sleep(0.3)
    picture.save_png(picture_path, (0, 0, picture.width, picture.height))


def screen_shot(app, xserver, path):
    """The screen once the app has reported again, so the page's last change has reached it."""
    app.report_after(time.monotonic())
    xserver.screen().save_png(path, (0, 0, 1280, 800))


def kept_folder(home):
    """The helper's folder of kept words once the helper has made it."""
    for found in Path(home).rglob("kept"):
        if found.parent.name == "chat" and found.is_dir():
            return found
    return None


def fill(folder):
    """Writes a filler into `folder` until its file system has no block left; gives the filler."""
    filler = folder / "filler"
    block = b"\0" * 4096
    with open(filler, "wb", buffering=0) as out:
        try:
            while True:
                out.write(block)
        except OSError as e:
            check(e.errno == errno.ENOSPC, f"the filler stopped on {e!r}, not on a full disk")
    return filler


def kept_lines(folder):
    """Every line of the kept files in `folder` (the filler aside), as text."""
    lines = []
    for path in sorted(folder.glob("*.jsonl")):
        lines.extend(path.read_text(errors="replace").splitlines(keepends=True))
    return lines


def kept_bytes(folder):
    return b"".join(path.read_bytes() for path in sorted(folder.glob("*.jsonl")))


def paste(app, text):
    """Puts `text` on the clipboard and pastes it into the composer: typing it would take minutes."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text, env=app.env, text=True, check=True,
                   timeout=10)
    click(app, field(app.wait_for(lambda st: field(st) is not None, "the composer's field")))
    xdo(app, "key", "ctrl+a", "BackSpace", "ctrl+v")
    app.wait_for(lambda st: field(st) is not None and field(st)["text"] == text, "the pasted words in the field")


def send_again(state):
    """The bubble's "Try again" when a message not sent stands on the page."""
    for b in (state or {}).get("buttons", []):
        if b["name"] == "sendAgainLink":
            return b
    return None


def long_shown(state):
    """The long message on the page: it shows folded, its start first."""
    return any(t.startswith(LONG[:60]) for t in (state or {}).get("texts", []))


def person_lines(lines, text):
    found = []
    for line in lines:
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        if entry.get("who") == "person" and entry.get("text") == text:
            found.append(line)
    return found


def run(args):
    stage = chat_stage(args, "full-disk-chat")
    work, shots, runtime, home, binary = stage.work, stage.shots, stage.runtime, stage.home, stage.binary
    services = chat_services(stage)
    api, env, xlog, xserver = services.api, services.env, services.xlog, services.xserver
    app = None
    kept = None
    log_path = work / "app.log"
    try:
        app = VelmorApp(binary, xserver.display, home, runtime, work / "report", log_path, extra_env=env)
        wait_until(lambda: (app.state() or {}).get("island"), "the island", timeout=60)
        open_chat(app)
        kept = wait_until(lambda: kept_folder(home), "the helper's folder of kept words", timeout=120)
        # A file system of one page (the smallest tmpfs), only the helper's kept words on it.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k,mode=0700", "velmor-full", str(kept)], check=True,
                       timeout=30)
        filler = fill(kept)

        print("step 1: a message sent on a full disk is refused and its words come back", flush=True)
        type_in(app, MESSAGE)
        xdo(app, "key", "Return")
        state = app.wait_for(lambda st: shown(st, NOT_SAVED), "the sentence that the disk is full", timeout=120)
        state = app.wait_for(lambda st: field(st) is not None and field(st)["text"] == MESSAGE
                             and app.button(st, name="option:Stop this reply") is None and not thinking(st)
                             # once: the bubble, the composer's fading copy of the sent words gone
                             and st["texts"].count(MESSAGE) == 1 and send_again(st) is not None,
                             "the words back in the composer, the bubble kept with Try again and the turn ended",
                             timeout=30)
        check(state["texts"].count(NOT_SAVED) == 1, f"the sentence does not show once: {state['texts']!r}")
        check(send_again(state)["enabled"], "Try again is not enabled")
        app.shot(shots / "1-disk-full.png")
        sentence_readable(app, xserver, shots / "1a-disk-full-screen.png")
        check(not person_lines(kept_lines(kept), MESSAGE), "a kept line was written on a full disk")
        check(all(line.endswith("\n") for line in kept_lines(kept)), f"a torn line was left: {kept_lines(kept)!r}")
        requests = work / "api.jsonl"
        check(not requests.exists() or MESSAGE not in requests.read_text(), "words that were not kept reached the API")

        print("step 2: with space back Try again sends the same words, kept and shown once", flush=True)
        filler.unlink()
        click(app, send_again(state))
        app.wait_for(lambda st: field(st) is not None and field(st)["text"] == "",
                     "the words taken out of the composer by Try again", timeout=30)
        state = app.wait_for(lambda st: HELLO in words(st) and app.button(st, name="option:Stop this reply") is None,
                             "the answer to the words sent again", timeout=180)
        check(state["texts"].count(MESSAGE) == 1, f"the sent words do not show once: {state.get('texts')!r}")
        check(not shown(state, NOT_SAVED), "the full disk's sentence stayed after the words were kept")
        check(send_again(state) is None, "Try again stayed after the words were kept")
        screen_shot(app, xserver, shots / "2-kept-screen.png")
        lines = kept_lines(kept)
        check(len(person_lines(lines, MESSAGE)) == 1, f"the words are not kept once: {lines!r}")
        for line in lines:
            check(line.endswith("\n"), f"a kept line is not whole: {line!r}")
            json.loads(line)

        print("step 3: a message torn by the full disk leaves the kept file as it was", flush=True)
        before = kept_bytes(kept)
        check(len(before) < PAGE < len(before) + len(LONG), f"the long line would not tear: {len(before)} bytes kept")
        filler = fill(kept)
        paste(app, LONG)
        xdo(app, "key", "Return")
        state = app.wait_for(lambda st: shown(st, NOT_SAVED) and field(st) is not None and field(st)["text"] == LONG
                             and app.button(st, name="option:Stop this reply") is None and not thinking(st)
                             and long_shown(st) and send_again(st) is not None,
                             "the torn message refused, its bubble kept and its words back in the composer",
                             timeout=120)
        screen_shot(app, xserver, shots / "3-torn-screen.png")
        check(kept_bytes(kept) == before, f"the kept file changed on the full disk: {kept_lines(kept)[-1][:200]!r}")
        check(shown(state, MESSAGE) and HELLO in words(state), "the turn kept before vanished from the page")

        print("step 4: started again, the page shows what was kept and not the bubble never saved", flush=True)
        app.stop()
        app = None
        log_path = work / "app2.log"
        app = VelmorApp(binary, xserver.display, home, runtime, work / "report2", log_path, extra_env=env)
        wait_until(lambda: (app.state() or {}).get("island"), "the started app's island", timeout=60)
        open_chat(app)
        state = app.wait_for(lambda st: HELLO in words(st) and shown(st, MESSAGE), "the kept turn read again",
                             timeout=120)
        check(state["texts"].count(MESSAGE) == 1, f"the kept words do not show once: {state.get('texts')!r}")
        check(not long_shown(state) and send_again(state) is None and not shown(state, NOT_SAVED),
              f"the message never saved came back: {state.get('texts')!r}")
        screen_shot(app, xserver, shots / "4-started-again-screen.png")
        check(kept_bytes(kept) == before, "the kept file changed while the app started again")

        print("step 5: with the file system grown the long message sends and is kept once", flush=True)
        subprocess.run(["mount", "-o", "remount,size=64k", str(kept)], check=True, timeout=30)
        filler.unlink()
        paste(app, LONG)
        xdo(app, "key", "Return")
        app.wait_for(lambda st: field(st) is not None and field(st)["text"] == "", "the field emptied by sending",
                     timeout=30)
        state = app.wait_for(lambda st: words(st).count(HELLO) >= 2
                             and app.button(st, name="option:Stop this reply") is None,
                             "the answer to the long message", timeout=180)
        screen_shot(app, xserver, shots / "5-long-kept-screen.png")
        # A long message shows folded, its start first.
        check(any(t.startswith(LONG[:60]) for t in state.get("texts", [])),
              f"the long message does not show in the thread: {state.get('texts')!r}")
        after = kept_bytes(kept)
        check(after.startswith(before), "the earlier kept lines changed")
        lines = kept_lines(kept)
        check(len(person_lines(lines, LONG)) == 1 and len(person_lines(lines, MESSAGE)) == 1,
              f"the words are not kept once each: {[line[:120] for line in lines]!r}")
        for line in lines:
            check(line.endswith("\n"), f"a kept line is not whole: {line[:200]!r}")
            json.loads(line)
    except Exception:
        if app:
            print(f"---- report ----\n{app.state()!r}", flush=True)
            print(f"---- app log ----\n{log_path.read_text()[-4000:]}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        end_runs_left(home)
        if kept is not None:
            subprocess.run(["umount", "-l", str(kept)], timeout=30)
        xserver.stop()
        xlog.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"full disk chat e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    if os.environ.get(OWN_MOUNTS) != "1":
        # The tmpfs is mounted in a namespace of the test's own, so no other process sees it and it
        # goes with the test whatever way the test ends.
        if os.geteuid() != 0 or not shutil.which("unshare"):
            print("full disk chat e2e: skipped: only root can mount a file system of the test's own", flush=True)
            return SKIP
        os.environ[OWN_MOUNTS] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable, __file__, *sys.argv[1:]])
    return run_e2e(
        "full disk chat e2e",
        "End-to-end test of a chat message sent while the disk is full.",
        run,
        [("--app", "the built Velmor"), ("--helper", "the built velmor-helper"),
         ("--sweep", "the built velmor-sweep, linked into the scripts folder")],
        [("--shots", "where the pictures go (default: WORK/shots)")],
    )


if __name__ == "__main__":
    sys.exit(main())
