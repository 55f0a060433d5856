#!/usr/bin/env python3
"""The setup and director verbs through the real runner and engine, in a private home.

Shown:

1. new-folder builds a folder beside its place and renames it in; it refuses a non-empty place,
   a synced one and a link, and a run killed mid-way leaves no half folder at the place.
2. manual show/accept: accept takes only the digest of the manual as it is now; a linked or
   hard-linked manual is refused unread; the diff shows every changed line of a large change.
3. orders: hand-written rules can be used or left out; only recorded ones removed; tokens and
   names starting with "-" never reach the engine as options.
4. skills: import holds the text under a token, show reads by that token (not by a name a pending
   skill may share with a kept one), bring keeps exactly the text shown.
5. skill get-to-know-you: a draft from a stand-in Claude Code, then --words keeps only the
   unstruck lines in the manual; a FIFO named README.md in a repo it reads is passed by; the
   projects inside a folder of projects are read, history or not, and with no project at all
   the answer says where to add one.

Usage: setup_runner_e2e_test.py --resources DIR [--work DIR --keep]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, RunnerPlace, check, runner_main  # noqa: E402


class Place(RunnerPlace):
    def manual(self):
        return self.folder / "data" / "me" / "manual.md"


def new_folder(place):
    out = place.run("new-folder", str(place.folder), "--engine", str(place.engine))
    check(out[0] == 0 and f"FOLDER {place.folder}" in out[2], f"new-folder: {out}")
    check((place.folder / "engine" / "velmor_engine.py").is_file(), "the engine was copied")
    check((place.folder / "data" / "config.json").read_text() == "{}\n", "a fresh config.json")
    check(oct(place.folder.stat().st_mode & 0o777) == "0o700", "the folder is private")
    check(not [p for p in place.home.iterdir() if p.name.startswith(".velmor-new-")], "nothing left beside")
    place.refused("new-folder", str(place.folder), "--engine", str(place.engine), contains="is not empty")
    synced = place.home / "Dropbox" / "V"
    synced.parent.mkdir()
    place.refused("new-folder", str(synced), "--engine", str(place.engine),
                  contains="inside Dropbox; pick a folder that does not sync")
    empty = place.home / "Empty"
    empty.mkdir()
    place.ok("new-folder", str(empty), "--engine", str(place.engine))
    link = place.home / "Link"
    link.symlink_to(place.home / "Nowhere")
    place.refused("new-folder", str(link), "--engine", str(place.engine), contains="is not empty")
    for bad in (["-x", "--engine", str(place.engine)], [str(place.home / "A")], ["rel", "--engine", str(place.engine)]):
        place.refused("new-folder", *bad)

    # Killed while copying a large engine: the place stays absent, never a half folder.
    big = place.work / "bigengine"
    shutil.copytree(place.engine, big)
    (big / "blob").mkdir()
    for i in range(3000):
        (big / "blob" / f"{i}.txt").write_bytes(b"x" * 4096)
    target = place.home / "Killed"
    child = place.start("new-folder", str(target), "--engine", str(big))
    # Killed once it has written a megabyte of the engine's 12.

    def written():
        try:
            io = dict(line.split(": ") for line in Path(f"/proc/{child.pid}/io").read_text().splitlines())
            return int(io.get("wchar", 0))
        except (OSError, ValueError):
            return 0

    deadline = time.monotonic() + 60
    while written() < 1 << 20 and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    child.send_signal(signal.SIGKILL)
    child.wait()
    check(not target.exists() or (target / "data").is_dir() and (target / "engine").is_dir(),
          "a killed new-folder left a half folder at the place")


def manual(place):
    folder = str(place.folder)
    state = json.loads(place.ok("manual", folder, "show", "--json"))
    check(state == {"recorded": None, "now": None, "same": True, "diff": ""}, f"no manual yet: {state}")
    place.manual().write_text("## Who I am\n\nAna\n")
    state = json.loads(place.ok("manual", folder, "show", "--json"))
    check(state["recorded"] is None and not state["same"] and "+Ana" in state["diff"], f"new manual: {state}")
    place.refused("manual", folder, "accept", "0" * 64, contains="changed since you looked")
    place.refused("manual", folder, "accept", "-x")
    place.ok("manual", folder, "accept", state["now"])
    check(json.loads(place.ok("manual", folder, "show", "--json"))["same"], "recorded")

    # A large change: every changed line is in the diff.
    lines = [f"line {i}" for i in range(50000)]
    place.manual().write_text("\n".join(lines) + "\n")
    state = json.loads(place.ok("manual", folder, "show", "--json"))
    check(state["diff"].count("\n+line ") >= 49999, "every added line is in the diff")

    secret = place.work / "secret.txt"
    secret.write_text("private\n")
    for kind in ("symlink", "hardlink"):
        place.manual().unlink()
        if kind == "symlink":
            place.manual().symlink_to(secret)
        else:
            os.link(secret, place.manual())
        err = place.refused("manual", folder, "show", "--json")
        check("private" not in err, "the linked file's text never shows")
    place.manual().unlink()


def orders(place):
    folder = str(place.folder)
    (place.folder / "data" / "me" / "orders.md").write_text("# rules\n- Write briefly.\n- No emoji.\n")
    listed = json.loads(place.ok("orders", folder, "list", "--json"))["orders"]
    check([o["line"] for o in listed] == ["Write briefly.", "No emoji."], f"hand rules: {listed}")
    check(not any(o["recorded"] or o["left"] for o in listed), "nothing recorded yet")
    brief, emoji = listed
    place.ok("orders", folder, "use", brief["token"])
    place.ok("orders", folder, "leave", emoji["token"])
    place.refused("orders", folder, "remove", emoji["token"], contains="only a recorded rule")
    listed = {o["line"]: o for o in json.loads(place.ok("orders", folder, "list", "--json"))["orders"]}
    check(listed["Write briefly."]["recorded"] and listed["No emoji."]["left"], f"after use/leave: {listed}")
    place.ok("orders", folder, "remove", brief["token"])
    listed = {o["line"]: o for o in json.loads(place.ok("orders", folder, "list", "--json"))["orders"]}
    check(not listed["Write briefly."]["recorded"] and listed["Write briefly."]["left"], f"removed: {listed}")
    place.refused("orders", folder, "use", "-rf")
    place.refused("orders", folder, "use", "o" + "0" * 32, contains="not there")


def skills(place):
    folder = str(place.folder)
    check(json.loads(place.ok("skills", folder, "list", "--json")) == [], "no skills yet")
    first = b"name: Brief\ndescription: Short answers.\n\nKeep every answer under five lines.\n"
    pending = json.loads(place.ok("skills", folder, "import", stdin=first))
    check(pending["pending"] == "Brief" and pending["description"] == "Short answers.", f"import: {pending}")
    place.ok("skills", folder, "bring", pending["token"])
    # A second skill of the same name: show goes by its token, so the text read is the new one.
    second = b"# Brief\nAlways answer at length.\n"
    again = json.loads(place.ok("skills", folder, "import", stdin=second))
    shown = place.ok("skills", folder, "show", again["token"])
    check(shown == second.decode(), f"shown by token: {shown!r}")
    place.refused("skills", folder, "show", "Brief", contains="not a skill token")
    place.ok("skills", folder, "bring", again["token"])
    kept = place.folder / "data" / ".runner" / "skills" / "kept" / "Brief.md"
    check(kept.read_bytes() == second, "what was shown is what was brought in")
    place.refused("skills", folder, "import", stdin=b"no name here\n", contains="no name at the top")
    place.refused("skills", folder, "remove", "-Brief")
    place.ok("skills", folder, "remove", "Brief")
    check(json.loads(place.ok("skills", folder, "list", "--json")) == [], "removed")


FAKE_CLAUDE = """#!/usr/bin/env python3
import sys
sys.stdin.read()
print("Here you go.")
print("## Who you are")
print("1. Goes by Ana (from sessions)")
print("2. Has a cat named Tom (from sessions)")
print("## Active projects")
print("3. Builds velmor-demo (from repos)")
"""


def know(place):
    folder = str(place.folder)
    fake = place.bin / "claude"
    fake.write_text(FAKE_CLAUDE)
    fake.chmod(0o755)
    project = place.home / ".claude" / "projects" / "-home-ana-demo"
    project.mkdir(parents=True)
    (project / "0b2d9a6e-8f7c-4c1e-9d7a-2c5f0e1b3a4d.jsonl").write_text(
        json.dumps({"type": "user", "cwd": "/home/ana/demo", "message": {"content": "fix the build"}}) + "\n")
    out = place.ok("skill", folder, "get-to-know-you", grants={"know_sources": {"github": False}})
    check(json.loads(out.strip().splitlines()[-1]) == {"text": "Drafted 3 lines."}, f"draft: {out}")
    draft = (place.folder / "data" / ".summary" / "know" / "draft.md").read_text()
    check("2. Has a cat named Tom (from sessions)" in draft and "## Active projects" in draft, draft)
    place.manual().write_text("## Who I am\n\nAna\n")
    state = json.loads(place.ok("manual", folder, "show", "--json"))
    place.ok("manual", folder, "accept", state["now"])
    out = place.ok("skill", folder, "get-to-know-you", "--words", stdin=b"strike: 2")
    check("Kept 2 lines" in out, out)
    text = place.manual().read_text()
    check("Goes by Ana" in text and "Builds velmor-demo" in text and "cat" not in text, text)
    check(json.loads(place.ok("manual", folder, "show", "--json"))["same"], "kept lines are recorded")
    place.refused("skill", folder, "get-to-know-you", "--words", stdin=b"strike: 1", contains="no draft")
    place.refused("skill", folder, "nothing-like-this", contains="unknown skill")


RECORDING_CLAUDE = """#!/usr/bin/env python3
import sys
open({record!r}, "w").write(sys.stdin.read())
print("## Active projects")
print("1. Builds plain (from repos)")
"""


def know_planted_fifo(place):
    """A FIFO named README.md in a readable repo is passed by, not waited on."""
    folder = str(place.folder)
    record = place.work / "know-prompt.txt"
    fake = place.bin / "claude"
    fake.write_text(RECORDING_CLAUDE.format(record=str(record)))
    fake.chmod(0o755)
    planted, plain = place.work / "repos" / "planted", place.work / "repos" / "plain"
    for repo in (planted, plain):
        (repo / ".git").mkdir(parents=True)
    os.mkfifo(planted / "README.md")
    (plain / "README.md").write_text("# A plain repo\n")
    child = place.start("skill", folder, "get-to-know-you",
                        grants={"know_sources": {"github": False}, "repos": [str(planted), str(plain)]})
    try:
        out, err = child.communicate(b"", timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        raise E2eError("get-to-know-you waits on a FIFO named README.md")
    check(child.returncode == 0, f"get-to-know-you failed: {err.decode()}")
    prompt = record.read_text()
    check("- plain: A plain repo" in prompt and "- planted" in prompt, f"the repos as read: {prompt[-400:]}")


def know_folder_of_projects(place):
    """Two projects with READMEs in a folder of projects are read, neither of them a git repo."""
    folder = str(place.folder)
    record = place.work / "know-folder-prompt.txt"
    fake = place.bin / "claude"
    fake.write_text(RECORDING_CLAUDE.format(record=str(record)))
    fake.chmod(0o755)
    code = place.home / "code"
    for name, title in (("tea-shop", "# Tea shop\n\nSells tea."), ("garden", "Garden planner\n")):
        (code / name).mkdir(parents=True)
        (code / name / "README.md").write_text(title)
    (code / ".hidden").mkdir()
    only = {"know_sources": {"sessions": False, "codex": False, "github": False}}
    out = place.ok("skill", folder, "get-to-know-you", grants={**only, "repos_folders": [str(code)]})
    check(json.loads(out.strip().splitlines()[-1]) == {"text": "Drafted 1 line."}, f"draft: {out}")
    prompt = record.read_text()
    check("- tea-shop: Tea shop" in prompt and "- garden: Garden planner" in prompt, f"read: {prompt[-400:]}")
    check(".hidden" not in prompt, "a hidden folder is no project")

    out = place.ok("skill", folder, "get-to-know-you", grants={**only, "repos_folders": [str(place.home / "none")]})
    check(json.loads(out.strip().splitlines()[-1])["text"] ==
          "There was nothing to read in the sources you allowed. No projects are in the folders Velmor sees; "
          "add their folder on the Folders page.", f"why nothing was read: {out}")


def main():
    return runner_main("setup_runner", "velmor-setup-runner-", Place,
                       (new_folder, manual, orders, skills, know, know_planted_fifo, know_folder_of_projects))


if __name__ == "__main__":
    sys.exit(main())
