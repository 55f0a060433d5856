#!/usr/bin/env python3
"""Decisions in the real Velmor under Xvfb, on a copy of the demo folder, with the real runner and
engine placed in the scripts folder. Shown, with clicks placed by the application's test report:

1. The Decisions page lists the proposed decision; opening it shows the record with the summary's
   block above it and the decide box under it.
2. Links in the record never open anything outside the folder: a web address is only copied, a
   path that climbs out of the folder or names a file elsewhere is refused where it stands, and no
   outside program is started.
3. Accept, words typed into the box and Ctrl+Return: the runner files exactly those words into the
   decision, which turns accepted with a review in three days, and the page shows the review box.

Before those, on the Needs you page: Accept on the report that waits for its read-back files
"accepted" through the real runner beside the report, and the need leaves the page's count and the
rail's mark at once, while the summary files stay as they were.

Usage: decisions_app_e2e_test.py --app PATH --sweep PATH [--work DIR --keep]
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from app_window import (SOURCE, VelmorApp, XServer, check, click_at, install_runner, mark_setup_finished,  # noqa: E402
                        press, type_text, wait_link, wait_text)
from claude_session import E2eError  # noqa: E402

WORDS = 'Keep it until April -- then "see"; the stall pays $120 & more.'
OUTSIDE_LINKS = ("../../../outside.md", "/etc/hostname")
WEB_LINK = "https://example.com/stalls"


def make_folder(work):
    """A copy of the demo folder whose decision carries a four-digit id and some links."""
    folder = work / "Velmor"
    shutil.copytree(SOURCE / "resources" / "demo" / "zazo-ready", folder, symlinks=True)
    # The engine a folder gets when it is set up; the demo's own holds only its skills.
    shutil.copytree(SOURCE / "resources" / "engine", folder / "engine", dirs_exist_ok=True)
    data = folder / "data"
    (work / "outside.md").write_text("# Not yours to open\n")
    for old in (data / "decisions").iterdir():
        old.unlink()
    record = data / "decisions" / "0007-market-stall.md"
    record.write_text(
        "---\nstatus: proposed\nproject: bakery\n---\n\n"
        "# The Saturday market stall\n\n"
        f"Read [the council page]({WEB_LINK}), [the old notes]({OUTSIDE_LINKS[0]}) "
        f"and [the host]({OUTSIDE_LINKS[1]}).\n\n"
        "## Options\n\n- Keep the stall\n- Give it up in April\n")
    summary = data / ".summary" / "for-you.json"
    for_you = json.loads(summary.read_text())
    for d in for_you["decisions"]:
        if d["key"] == "market-stall":
            d.update({"path": "decisions/0007-market-stall.md", "id": "0007"})
    summary.write_text(json.dumps(for_you, indent=1))
    return folder, record


def settings_for(home, folder):
    conf = home / ".config" / "velmor" / "Velmor.conf"
    conf.parent.mkdir(parents=True, mode=0o700)
    conf.write_text(f"[General]\nvelmorFolderBookmark={folder}\nvelmorFolderPath={folder}\n"
                    "velmorRoute=claude-login\n")
    os.chmod(conf, 0o600)
    mark_setup_finished(conf)


def stand_in_opener(bin_dir, record):
    """Desktop openers that only note that they were asked: nothing may reach them."""
    bin_dir.mkdir()
    for name in ("xdg-open", "gio", "sensible-browser", "x-www-browser"):
        program = bin_dir / name
        program.write_text(f"#!/bin/sh\necho \"$0 $*\" >> '{record}'\n")
        program.chmod(0o755)


def run(args, work):
    shots = work / "shots"
    runtime = work / "run"
    runtime.mkdir(mode=0o700, parents=True)
    home = work / "app-home"
    home.mkdir(mode=0o700)
    folder, record = make_folder(work)
    settings_for(home, folder)
    install_runner(home, str(Path(args.sweep).resolve()))
    opened = work / "opened.txt"
    stand_in_opener(work / "bin", opened)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    app = None
    try:
        app = VelmorApp(args.app, xserver.display, home, str(runtime), work / "report", work / "app.log",
                        extra_env={"PATH": f"{work / 'bin'}:/usr/bin:/bin"})
        print("step 0: Accept on Needs you files the read-back, and the need leaves the count", flush=True)
        for_you = (folder / "data" / ".summary" / "for-you.json").read_text()
        app.open_link("velmor://needs")
        state = app.wait_for(lambda st: "2 waiting" in st.get("texts", []) and app.button(st, name="acceptButton"),
                             "the Needs you page with the report's Accept")
        check(state["marks"].get("rail-needs") == 2, f"the rail's mark before: {state['marks']!r}")
        app.click(app.wait_button(name="acceptButton"))
        state = app.wait_for(lambda st: "1 waiting" in st.get("texts", []), "the count without the filed need", 120)
        check(not app.button(state, name="acceptButton"), f"the filed need is still offered: {state!r}")
        app.wait_for(lambda st: st["marks"].get("rail-needs") == 1, "the rail's mark without the filed need")
        readback = folder / "data" / "reports" / "2026-03-05-order-form.readback.md"
        check(readback.exists() and "accepted" in readback.read_text(), "the read-back is not beside the report")
        check((folder / "data" / ".summary" / "for-you.json").read_text() == for_you,
              "the need left because the summary was rewritten, not because it was filed")
        app.shot(shots / "0-needs-after-accept.png")

        print("step 1: the decision opens with its summary block", flush=True)
        app.open_link("velmor://decisions")
        app.click(app.wait_button(name="decision:market-stall"))
        wait_text(app, "A third of the week's sales, the whole Saturday", timeout=60)
        app.wait_button(text="Accept")

        print("step 2: links stay inside the folder", flush=True)
        app.move_away()
        link = wait_link(app, WEB_LINK)
        click_at(app, link["x"], link["y"])
        wait_text(app, "Link copied: " + WEB_LINK)
        for href in OUTSIDE_LINKS:
            link = wait_link(app, href)
            click_at(app, link["x"], link["y"])
            state = app.wait_for(lambda st: any(t.startswith("Not in your Velmor folder") and href in t
                                                for t in st.get("texts", [])), f"the refusal of {href!r}")
            check(app.button(state, text="Accept"), f"the record was left after {href!r}: {state!r}")
        time.sleep(1)  # an opener, had one been started, would have written by now
        check(not opened.exists(), f"an outside program was asked to open: {opened.read_text()!r}"
              if opened.exists() else "")

        print("step 3: accepted in the user's own words", flush=True)
        app.click(app.wait_button(text="Accept"))
        state = app.wait_for(lambda st: any(f["name"] == "words" for f in st.get("fields", [])), "the words box")
        box = next(f for f in state["fields"] if f["name"] == "words")
        click_at(app, box["x"] + 20, box["y"] + 12)  # its top: the rest may lie below the fold
        type_text(app, WORDS)
        app.wait_for(lambda st: any(f["name"] == "words" and f["text"] == WORDS for f in st.get("fields", [])),
                     "the typed words in the box")
        press(app, "ctrl+Return")
        app.wait_for(lambda st: "review in 3 days" in st.get("chips", []), "the review box's chip", 120)
        wait_text(app, "Is it still right?")
        text = record.read_text()
        check("\nstatus: accepted\n" in text, f"the decision is not accepted:\n{text}")
        check(f"\n\n{WORDS}\n" in text, f"the words did not reach the decision as typed:\n{text}")
        check(not (folder / "data" / "decisions" / "0008-market-stall.md").exists(), "a second decision appeared")
    except E2eError:
        if app:
            print(f"---- island ----\n{app.state()!r}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        xserver.stop()
        xlog.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--sweep", required=True)
    parser.add_argument("--work", type=Path)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    work = (args.work or Path(tempfile.mkdtemp(prefix="velmor-decisions-app-"))).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    try:
        run(args, work)
        print("ok", flush=True)
    except E2eError as error:
        print(f"FAILED: {error}", flush=True)
        if (work / "app.log").exists():
            print("--- app.log\n" + (work / "app.log").read_text()[-3000:])
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
