#!/usr/bin/env python3
"""End-to-end test of the Today page and a task page: the real Velmor under Xvfb on a copy of the
demo folder, the real runner and engine, and a stand-in Claude Code that answers each headless
run with a page (numbered, so a test can tell runs apart). Shown:

1. A day page written today beside Today words written yesterday: the page says "Today's page is
   from an earlier day." and shows none of either file's words.
2. A "report-landed" event two minutes newer than the day page lands in summary.json: the Today
   model asks the runner to write the page once, by itself; the page then shows the new words and
   the write-again control reads "written HH:MM". A later summary change with the same event
   starts no second run.
3. Today words with a bullet linking to a task's story and a day-line point earlier today: the
   home lists the point under "Today, by time"; a word link to a report of the data folder opens it;
   the task's link opens that task's page; its story is missing, so "Write it"
   asks the runner for it, and the page then shows the story with its written stamp.
4. The story written again, stopped midway: the run's whole process group ends (Claude Code and
   the child it started) and the control says "Stopped.".
5. Two needs waiting: "Not now" on one takes it off the Today page, the home's tile and the
   sheet's needs count in the same moment.
6. The Anthropic key route, its key held in a real Secret Service (gnome-keyring on a private
   session bus): "Write it" runs `skill today` through the pinned Claude Code against the scripted
   Messages API, which receives the keyring's key as its x-api-key; the page then shows the
   model's words and "written HH:MM", and no file outside the keyring holds the key.
7. The same route with no keyring answering (its bus gone): "Write it" is refused with one
   sentence about the keyring, nothing reaches the API and the page stays as it was; Settings shows
   the keyring's setup line.

Usage: today_e2e_test.py --app PATH --sweep PATH [--work DIR] [--shots DIR] [--install DIR] [--keep]
Exit status 0 when every step passed.
"""

import datetime
import json
import os
import re
import shutil
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import PrivateHome, install_claude_code, run_e2e  # noqa: E402
from app_window import (VelmorApp, XServer, check, clear_work, click_steady_until, install_runner,  # noqa: E402
                        wait_until)
from private_keyring import PrivateKeyring  # noqa: E402
from scripted_api_server import PLAIN_TEXT, ScriptedApiServer  # noqa: E402

TASK = "bakery-site"
KEYRING_LINE = ("No keyring answered, so Velmor cannot keep or read the key of your AI route. Unlock your "
                "keyring (or install gnome-keyring or KWallet), or pick a route without a key.")
# A key of the right shape that no other test uses, so the API's log shows where it came from.
KEYRING_KEY = "sk-ant-api03-velmor-keyring-e2e-" + os.urandom(8).hex()

# Claude Code as the runner starts it for a skill: "-p --output-format stream-json", the prompt on
# standard input.
STAND_IN_CLAUDE = """#!/usr/bin/python3 -I
import json, os, sys
count = os.path.join({runs!r})
n = int(open(count).read()) + 1 if os.path.exists(count) else 1
open(count, "w").write(str(n))
prompt = sys.stdin.read()
slow = os.path.join({slow!r})
if os.path.exists(slow):
    # Held until stopped, with a child of its own in the same process group.
    import subprocess, time
    child = subprocess.Popen(["sleep", "300"])
    open(slow + ".pids", "w").write("%d %d" % (os.getpid(), child.pid))
    time.sleep(300)
if "story of this one task" in prompt:
    page = "# The bakery site\\n\\nStory of run %d: the order form waits for a yes." % n
else:
    page = "# Day page %d\\n\\nWords of run %d." % (n, n)
print(json.dumps({{"type": "system", "subtype": "init", "session_id": "s-%d" % n, "apiKeySource": "none"}}))
print(json.dumps({{"type": "result", "subtype": "success", "is_error": False, "result": page}}))
"""


def write_atomic(path, text):
    tmp = path.with_name("." + path.name + ".tmp")
    tmp.write_text(text)
    os.replace(tmp, path)


def iso(moment):
    return moment.astimezone(datetime.timezone.utc).replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ")


def runs(path):
    return int(path.read_text()) if path.exists() else 0


def alive(pid):
    """Running and not a zombie waiting for its parent."""
    try:
        os.kill(pid, 0)
        stat = Path(f"/proc/{pid}/stat").read_text()
    except (ProcessLookupError, FileNotFoundError):
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def texts(app):
    return (app.state() or {}).get("texts", [])


def run(args):
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-today-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    runtime = tempfile.mkdtemp(prefix="velmor-today-e2e-run-")
    os.chmod(runtime, 0o700)
    home = work / "home"
    home.mkdir(mode=0o700)
    install_runner(home, args.sweep)
    bin_dir = home / ".local" / "bin"
    bin_dir.mkdir(parents=True)
    run_count = work / "claude-runs"
    slow = work / "claude-slow"
    (bin_dir / "claude").write_text(STAND_IN_CLAUDE.format(runs=str(run_count), slow=str(slow)))
    (bin_dir / "claude").chmod(0o755)

    # The user's folder: a copy of the demo folder, with no needs waiting (the "Right now" line
    # shows only then) and its day page written by the engine itself just now.
    folder = work / "Zazo"
    shutil.copytree(SOURCE / "resources" / "demo" / "zazo-ready", folder)
    summary_dir = folder / "data" / ".summary"
    (summary_dir / "for-you.json").unlink()
    for part in (SOURCE / "resources" / "engine").glob("velmor_*.py"):
        shutil.copy2(part, folder / "engine" / part.name)
    sys.path.insert(0, str(SOURCE / "resources" / "engine"))
    import velmor_engine  # noqa: E402
    import velmor_today  # noqa: E402
    now = datetime.datetime.now().astimezone()
    velmor_today.write_page(velmor_engine, str(folder), None, "# Seed page\n\nSeed words of the day.", now)
    yesterday = now - datetime.timedelta(days=1)
    write_atomic(summary_dir / "today.json", json.dumps(
        {"written_at": iso(yesterday), "right_now": "Stale words from yesterday."}) + "\n")

    conf = home / ".config" / "velmor" / "Velmor.conf"
    conf.parent.mkdir(parents=True)
    conf.write_text(f"[General]\nvelmorFolderBookmark={folder}\nvelmorFolderPath={folder}\n")
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    app = None
    try:
        app = VelmorApp(args.app, xserver.display, home, runtime, work / "report", work / "app.log",
                        extra_env={"PATH": f"{bin_dir}:/usr/bin:/bin"})
        print("step 1: a stale Today file never shows as fresh", flush=True)
        app.open_link("velmor://today")
        state = app.wait_for(lambda st: "Today's page is from an earlier day." in st.get("texts", []),
                             "the earlier-day notice")
        shown = "\n".join(state["texts"])
        check("Stale words from yesterday." not in shown and "Seed words" not in shown,
              f"a stale or hidden page shows: {state['texts']!r}")
        check(app.button(state, name="writeIt") is not None, "no Write it button")
        time.sleep(0.5)  # for the picture only: the page fades in
        app.shot(shots / "1-today-earlier-day.png")

        print("step 2: a report lands; the page is written again, once", flush=True)
        summary = json.loads((summary_dir / "summary.json").read_text())
        landed = {"at": iso(now + datetime.timedelta(minutes=2)), "kind": "report-landed",
                  "line": "Report: the end-to-end report"}
        summary["recent"] = [landed] + summary.get("recent", [])
        write_atomic(summary_dir / "summary.json", json.dumps(summary))
        app.wait_for(lambda st: "Day page 1" in st.get("texts", []), "the rewritten page's words", timeout=90)
        state = app.wait_for(lambda st: any(t.startswith("written ") for t in st.get("texts", [])),
                             "the written stamp")
        check(runs(run_count) == 1, f"Claude Code ran {runs(run_count)} times")
        app.shot(shots / "2-today-written.png")
        summary["generated_at"] = iso(now + datetime.timedelta(minutes=3))
        write_atomic(summary_dir / "summary.json", json.dumps(summary))
        # The store reads the change within a turn; no run may follow it.
        time.sleep(3)  # real time: a run the change started would have begun by now
        check(runs(run_count) == 1, f"the same report started another run ({runs(run_count)} runs)")

        print("step 3: a task's page, and its story written", flush=True)
        words = json.loads((summary_dir / "today.json").read_text())
        words["bullets"] = [{"state": "next", "text": "The bakery site waits on you.",
                             "links": [{"label": "story", "path": f".summary/task-{TASK}.md"},
                                       {"label": "week", "path": "reports/2026-03-06-week.md"}]}]
        past = (now - datetime.timedelta(minutes=30)).strftime("%H:%M")
        words["day_line"] = [{"time": past, "caption": "Bake the morning bread"}]
        write_atomic(summary_dir / "today.json", json.dumps(words))
        link = app.wait_button(text="story")
        if now.hour > 0 or now.minute >= 30:  # a point earlier today: the home lists it by time
            state = app.wait_for(lambda st: "Today, by time" in st.get("texts", []), "the day's history")
            check("Bake the morning bread" in state["texts"], f"no day-line point: {state['texts']!r}")
        app.shot(shots / "3-today-with-links.png")
        # A word link names its file from the data folder, not from .summary where the page lives.
        app.click(app.wait_button(text="week"))
        state = app.wait_for(lambda st: "Menu page went live on 2026-03-03." in "\n".join(st.get("texts", [])),
                             "the week's report opened from its word link")
        check(not any(t.startswith("Cannot read") for t in state["texts"]), f"a problem line: {state['texts']!r}")
        app.open_link("velmor://today")
        # Today is drawn again as it opens, and a click on a link on its way is lost: the click is
        # made once the link stands still, and again while Today still shows it.
        click_steady_until(app, lambda st: app.button(st, text="story"),
                           lambda st: f"task \u00b7 {TASK}" in st.get("texts", []), "the story link")
        # "Write it" takes a click only once the runner is known ready (it is drawn disabled until
        # then): the click waits for it enabled and steady.
        write_it = app.wait_button(name="writeIt")
        state = app.state()
        check(any(t.startswith("Velmor has not written this task's story yet") for t in state["texts"]),
              f"no missing-story notice: {state['texts']!r}")
        app.shot(shots / "4-task-missing.png")
        app.click(write_it)
        wait_until(lambda: (summary_dir / f"task-{TASK}.md").exists(), "the task's story file", timeout=90)
        app.wait_for(lambda st: app.button(st, name="writeIt") is None and
                     any(t.startswith("written ") for t in st.get("texts", [])), "the story shown")
        check(runs(run_count) == 2, f"Claude Code ran {runs(run_count)} times")
        time.sleep(0.5)  # for the picture only: the page fades in
        app.shot(shots / "5-task-story.png")

        print("step 4: Stop ends the run's process group", flush=True)
        slow.write_text("hold\n")
        app.click(app.wait_button(name="rewrite"))
        stop = app.wait_button(name="stopWriting")
        pids_file = Path(str(slow) + ".pids")
        wait_until(pids_file.exists, "the held run's processes", timeout=60)
        pids = [int(p) for p in pids_file.read_text().split()]
        check(all(alive(p) for p in pids), f"the held run is not running: {pids}")
        app.move_away()  # the stop button stands where the pointer clicked write-again
        app.click(stop)
        app.wait_for(lambda st: "Stopped." in st.get("texts", []), "Stopped.")
        wait_until(lambda: not any(alive(p) for p in pids), f"the run's processes {pids} to end", timeout=20)
        slow.unlink()
        app.shot(shots / "6-task-stopped.png")

        print("step 5: Not now takes a need off the page, the tile and the count at once", flush=True)
        shutil.copy2(SOURCE / "resources" / "demo" / "zazo-ready" / "data" / ".summary" / "for-you.json",
                     summary_dir / "for-you.json")
        app.open_link("velmor://today")
        headlines = ("The order form still sends to the old address", "Keep the Saturday market stall?")

        def shows(st, count):
            words = st.get("texts", [])
            label = "needs you" if count == 1 else "need you"
            return (sum(h in words for h in headlines) == count and label in words
                    and st.get("marks", {}).get("rail-needs") == count)

        state = app.wait_for(lambda st: shows(st, 2), "two needs on the page, the tile and the rail")
        app.shot(shots / "7-two-needs.png")
        rows = [b for b in state["buttons"] if b["name"] == "notNow"]
        check(len(rows) == 2, f"not two Not now buttons: {state['buttons']!r}")
        # Today is drawn again as it opens, and a click on a button on its way is lost: the click is
        # made once the button stands still, and again only while both needs still show.
        click_steady_until(app, lambda st: app.button(st, name="notNow"), lambda st: shows(st, 1),
                           "a Not now button", again=lambda st: shows(st, 2), timeout=5)
        app.shot(shots / "8-not-now.png")
        app.stop()
        app = None

        print("step 6: the key route, its key in the keyring, writes the page through Claude Code", flush=True)
        key_route_step(args, work, home, runtime, folder, xserver, bin_dir, shots, now)
    except Exception:
        if app:
            print(f"---- report ----\n{app.state()!r}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        xserver.stop()
        xlog.close()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"today e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def key_route_step(args, work, home, runtime, folder, xserver, bin_dir, shots, now):
    """The app started again on the Anthropic key route, with the real Claude Code in place of the
    stand-in and the key only in a private keyring."""
    summary_dir = folder / "data" / ".summary"
    # No report newer than the page, so nothing writes it by itself; the page from yesterday asks
    # for "Write it".
    summary = json.loads((summary_dir / "summary.json").read_text())
    summary["recent"] = [e for e in summary.get("recent", []) if e.get("kind") != "report-landed"]
    write_atomic(summary_dir / "summary.json", json.dumps(summary))
    write_atomic(summary_dir / "today.json", json.dumps(
        {"written_at": iso(now - datetime.timedelta(days=1)), "right_now": "Stale words from yesterday."}) + "\n")
    (summary_dir / "for-you.json").unlink(missing_ok=True)  # the "Right now" line shows only with no needs
    (bin_dir / "claude").unlink()
    (bin_dir / "claude").symlink_to(install_claude_code(args.install))
    PrivateHome(home, folder, KEYRING_KEY)
    conf = home / ".config" / "velmor" / "Velmor.conf"
    conf.write_text(conf.read_text().replace("[General]\n", "[General]\nvelmorRoute=anthropic-key\n", 1))
    stale = Path(runtime, "velmor", "velmor.sock")  # the first app's socket, so the wait is for the new one
    if stale.exists():
        stale.unlink()
    api_log = work / "api.log"
    server = ScriptedApiServer(log_path=str(api_log))
    port = server.start()
    with PrivateKeyring(home, runtime) as keyring:
        keyring.store("Velmor AI key", "anthropic", KEYRING_KEY)
        check(keyring.lookup("Velmor AI key", "anthropic") == KEYRING_KEY, "the keyring does not give the key back")
        try:
            env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "ANTHROPIC_BASE_URL": f"http://127.0.0.1:{port}",
                   "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1", "DISABLE_AUTOUPDATER": "1",
                   **keyring.environment()}
            with VelmorApp(args.app, xserver.display, home, runtime, work / "report-key", work / "app-key.log",
                           extra_env=env) as app:
                app.open_link("velmor://today")
                app.click(app.wait_button(name="writeIt", timeout=90))  # enabled once the runner is ready
                # The words can show while the run is still ending; the stamp follows when it has.
                state = app.wait_for(lambda st: any(PLAIN_TEXT in t for t in st.get("texts", [])) and
                                     any(t.startswith("written ") for t in st.get("texts", [])),
                                     "the model's words on the page with its written stamp", timeout=180)
                stamp = next(t for t in state["texts"] if t.startswith("written "))
                check(re.match(r"written \d{1,2}:\d{2}", stamp), f"not a written stamp: {stamp!r}")
                check("Stale words from yesterday." not in state["texts"], "the stale words still show")
                time.sleep(0.5)  # for the picture only: the page fades in
                app.shot(shots / "9-key-route-written.png")
        finally:
            server.stop()
    calls = [json.loads(line) for line in api_log.read_text().splitlines()] if api_log.exists() else []
    messages = [c for c in calls if c["path"].split("?", 1)[0].endswith("/v1/messages")]
    check(messages, "Claude Code never reached the scripted API")
    keys = {c.get("api_key") for c in messages}
    check(keys == {KEYRING_KEY}, f"the API received other keys than the keyring's: {len(keys)} distinct")
    page = (summary_dir / "today.md").read_text()
    check(PLAIN_TEXT in page, f"the page file does not hold the model's answer: {page!r}")
    print("step 7: with no keyring answering, the key route is refused and nothing runs", flush=True)
    write_atomic(summary_dir / "today.json", json.dumps(
        {"written_at": iso(now - datetime.timedelta(days=1)), "right_now": "Stale words from yesterday."}) + "\n")
    page_before = (summary_dir / "today.md").read_bytes()
    calls_before = len(calls)
    stale = Path(runtime, "velmor", "velmor.sock")
    if stale.exists():
        stale.unlink()
    # The keyring's bus is gone: its address now leads nowhere.
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "ANTHROPIC_BASE_URL": "http://127.0.0.1:9",
           "DBUS_SESSION_BUS_ADDRESS": f"unix:path={Path(runtime) / 'no-keyring-bus'}"}
    with VelmorApp(args.app, xserver.display, home, runtime, work / "report-none", work / "app-none.log",
                   extra_env=env) as app:
        app.open_link("velmor://today")
        app.click(app.wait_button(name="writeIt", timeout=90))  # enabled once the runner is ready
        state = app.wait_for(lambda st: any("keyring" in t for t in st.get("texts", [])),
                             "the keyring refusal", timeout=60)
        # The line may also show elided beside its whole text; the whole text is one sentence.
        said = [t for t in state["texts"] if "keyring" in t and not t.endswith("\u2026")]
        check(len(said) == 1 and said[0].startswith("Refused by the runner: ") and said[0].count(". ") <= 1,
              f"not one refusal about the keyring: {said!r}")
        app.shot(shots / "10-no-keyring.png")
        # Settings asks the keyring as it shows, and raises its setup line.
        app.open_link("velmor://settings")
        app.wait_for(lambda st: KEYRING_LINE in st.get("texts", []), "the keyring's setup line on Settings", timeout=60)
        app.shot(shots / "11-keyring-line.png")
    check((summary_dir / "today.md").read_bytes() == page_before, "the page changed with no keyring")
    calls = [json.loads(line) for line in api_log.read_text().splitlines()]
    check(len(calls) == calls_before, "a run reached the API with no keyring")

    leaked = [str(p) for root in (home, folder, work / "report-key", work / "report-none") for p in root.rglob("*")
              if p.is_file() and not p.is_symlink() and "keyrings" not in p.parts and KEYRING_KEY.encode() in p.read_bytes()]
    check(not leaked, f"the key was written outside the keyring: {leaked}")


def main():
    return run_e2e(
        "today e2e",
        "End-to-end test of the Today page and a task page with the real runner and engine.",
        run,
        [("--app", "the built Velmor"), ("--sweep", "the built velmor-sweep, linked into the scripts folder")],
        [("--shots", "where the pictures go (default: WORK/shots)")],
    )


if __name__ == "__main__":
    sys.exit(main())
