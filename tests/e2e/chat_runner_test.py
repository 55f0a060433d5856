#!/usr/bin/env python3
"""The chat's runner verbs through the real runner and engine, in a private home, for what the
chat model's end-to-end test does not provoke: bad days, ids and tokens, links where the engine
writes, a note changed or gone before filing, reports read back twice or too briefly, spent cards,
and forgetting while captures are appended, and the terminal a conversation is handed to. Then a
skill's prompt reaches Claude Code (a stand-in) on standard input, never on its command line. Last,
the Sessions list's `agents` verb still lists a running session, and shows its tail, when a line of
its transcript is nested too deeply for Python's parser.

Usage: chat_runner_test.py --resources DIR [--work DIR --keep]
"""

import base64
import datetime
import fcntl
import json
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import RunnerPlace, check, runner_main  # noqa: E402


class Place(RunnerPlace):
    """The runner's folder verbs on one Velmor folder, with the source tree's engine."""

    def __init__(self, work, resources):
        super().__init__(work, resources)
        self.data = self.folder / "data"
        self.data.mkdir(parents=True)

    def run(self, verb, *words, stdin=b"", grants=None):
        return super().run("--engine", str(self.engine), verb, str(self.folder), *words, stdin=stdin, grants=grants)

    def ok(self, verb, *words, stdin=b""):
        out = super().ok(verb, *words, stdin=stdin)
        return json.loads(out) if out.strip() else None

    def offer(self, card):
        """A card as the engine offers it, kept under a new token."""
        code = ("import importlib.util, json, sys\n"
                "def load(n):\n"
                "    s = importlib.util.spec_from_file_location(n, sys.argv[1] + '/' + n + '.py')\n"
                "    m = importlib.util.module_from_spec(s); s.loader.exec_module(m); return m\n"
                "e = load('velmor_engine'); c = load('velmor_chat')\n"
                "print(c.offer_card(e, sys.argv[2], json.loads(sys.argv[3]))['token'])\n")
        done = subprocess.run([sys.executable, "-IB", "-c", code, str(self.engine), str(self.folder), json.dumps(card)],
                              capture_output=True, text=True, timeout=30)
        check(done.returncode == 0, f"offer failed: {done.stderr}")
        return done.stdout.strip()


def today():
    return datetime.date.today().isoformat()


def record(place):
    check(place.ok("record", "show", today(), "--json")["entries"] == [], "a fresh day is empty")
    for bad in ("2026-02-30", "2026-1-1", "../../etc/passwd", "-x"):
        place.refused("record", "show", bad, "--json")
    for bad in ("20261216-zzzzzzzzzzzz", "../record/x", "-rf", "20261216-0123456789ab"):
        place.refused("record", "forget", bad)

    # Captures appended while one line is forgotten: the rewrite keeps every other line.
    first = place.ok("capture", stdin=b"first line")["msg"]
    with ThreadPoolExecutor(8) as pool:
        jobs = [pool.submit(place.ok, "capture", stdin=f"line {i}".encode()) for i in range(12)]
        forget = pool.submit(place.run, "record", "forget", first)
        ids = {job.result()["msg"] for job in jobs}
        check(forget.result()[0] == 0, f"the forget ran: {forget.result()}")
    entries = place.ok("record", "show", today(), "--json")["entries"]
    check({e["id"] for e in entries} == ids, f"every appended line is kept, the forgotten one gone: {entries}")
    place.refused("record", "forget", first, contains="not in the record any more")

    # A torn line in the day's file is skipped; the others still load.
    day_file = place.data / ".runner" / "record" / (today() + ".jsonl")
    with open(day_file, "a") as handle:
        handle.write('{"id": "torn\n')
    check(len(place.ok("record", "show", today(), "--json")["entries"]) == len(ids), "a torn line is skipped")


def capture(place):
    text = "-- not an option\n--hint idea\n  kept as typed  "
    saved = place.ok("capture", "--hint", "file", stdin=text.encode())
    check(saved["saved"] is True and Path(saved["file"]).read_text() == text.strip() + "\n",
          f"the text reaches the note unchanged: {saved}")
    for words, stdin, why in ((["--hint", "poem"], b"x", "idea or file"), ([], b"  \n ", "nothing to keep"),
                              ([], b"\xff\xfe", "not UTF-8"), ([], b"x" * (256 * 1024 + 1), "too long"),
                              (["extra"], b"x", "only --hint")):
        place.refused("capture", *words, stdin=stdin, contains=why)

    # An inbox that links elsewhere (into ~/.ssh, say) is never written through.
    elsewhere = place.home / ".ssh"
    elsewhere.mkdir()
    inbox = place.data / "inbox"
    moved = place.data / "inbox-real"
    inbox.rename(moved)
    inbox.symlink_to(elsewhere)
    place.refused("capture", stdin=b"secret plans", contains="inbox folder is a link")
    check(not list(elsewhere.iterdir()), "nothing was written through the link")
    inbox.unlink()
    moved.rename(inbox)


def filing(place):
    def saved(text, hint=None):
        return place.ok("capture", *(["--hint", hint] if hint else []), stdin=text.encode())

    idea = saved("moths board game", "idea")
    filed = place.ok("file", idea["msg"])
    check(filed["filed"] and filed["homes"][0].startswith("ideas/"), f"an idea goes to ideas/: {filed}")
    # In a folder of its own, as the Ideas page reads ideas, and the summary lists it there at once.
    home = filed["homes"][0].split("/")
    check(len(home) == 3 and home[2] == "idea.md" and (place.data / filed["homes"][0]).read_text()
          == "moths board game\n", f"the idea is ideas/NAME/idea.md: {filed}")
    listed = json.loads((place.data / ".summary" / "for-you.json").read_text())["files"]
    check(any(f["path"] == filed["homes"][0] and f["type"] == "idea" for f in listed),
          f"the summary lists the filed idea: {listed}")
    check(place.ok("file", idea["msg"])["where"] == "Already filed.", "filing twice moves nothing")

    changed = saved("first words", "idea")
    Path(changed["file"]).write_text("other words\n")
    reply = place.ok("file", changed["msg"])
    check(reply == {"changed": True, "recorded": "first words", "note": "other words\n"},
          f"a note changed since saving is not filed: {reply}")

    gone = saved("soon gone", "idea")
    os.unlink(gone["file"])
    check("error" in place.ok("file", gone["msg"]), "a note that is gone is not filed")
    check("error" in place.ok("file", "20261216-0123456789ab"), "an unknown message is not filed")
    place.refused("file", "../../x", "y")

    # ideas/ as a link: refused, and the note stays in the inbox.
    (place.data / "ideas").rename(place.data / "ideas-real")
    (place.data / "ideas").symlink_to(place.home / ".ssh")
    linked = saved("not through links", "idea")
    check("error" in place.ok("file", linked["msg"]) and Path(linked["file"]).exists(),
          "a linked home is refused and the note stays")
    (place.data / "ideas").unlink()


def reports(place):
    folder = place.data / "projects" / "garden" / "reports"
    folder.mkdir(parents=True)
    short = folder / "short.md"
    short.write_text("# Short\n\nDone.\n")
    long = folder / "long.md"
    long.write_text("# Long\n\n" + " ".join(["word"] * 400) + "\n")
    place.ok("record", "show", today(), "--json")
    index = json.loads((place.data / ".summary" / "reports.json").read_text())["reports"]
    check(sorted(r["title"] for r in index) == ["Long", "Short"] and {r["state"] for r in index} == {"open"},
          f"the index lists both reports open: {index}")
    shown = {p: place.ok("reports", "show", str(p), "--json") for p in (short, long)}
    check(shown[short]["words_needed"] == 1 and shown[long]["words_needed"] > 1, f"words needed: {shown}")
    for bad in ("/etc/passwd", str(folder / ".." / ".." / ".." / "config.json"), "relative.md"):
        place.refused("reports", "show", bad, "--json", contains="not one of the folder's reports")

    place.refused("reports", "readback", shown[long]["token"], stdin=b"too few", contains="at least")
    place.ok("reports", "readback", shown[short]["token"], stdin=b"accepted")
    place.refused("reports", "readback", shown[short]["token"], stdin=b"accepted", contains="already")
    check(place.ok("reports", "show", str(short), "--json")["state"] == "read", "read back")
    check(not any(r["path"].endswith(".readback.md")
                  for r in json.loads((place.data / ".summary" / "reports.json").read_text())["reports"]),
          "a read-back is not listed as a report")
    # A report rewritten after its read-back waits again, under a new token.
    short.write_text("# Short\n\nDone, and more.\n")
    os.utime(short, (1, 2))
    again = place.ok("reports", "show", str(short), "--json")
    check(again["state"] == "open" and again["token"] != shown[short]["token"], f"rewritten: {again}")
    place.refused("reports", "readback", shown[short]["token"], stdin=b"accepted", contains="open it again")
    place.refused("reports", "readback", "-x", stdin=b"words")

    # A damaged index is rebuilt from the files.
    (place.data / ".summary" / "reports.json").write_text("{not json")
    check(place.ok("reports", "show", str(long), "--json")["state"] == "open", "the index was rebuilt")


def cards(place):
    reminder = place.offer({"card": "reminder", "text": "water the plants", "spec": {"in_minutes": 30}})
    answer = place.ok("reminder-card", reminder)
    check(answer["added"].startswith("remind-") and answer["when"], f"the reminder was set: {answer}")
    place.refused("reminder-card", reminder, contains="not there any more")
    for bad in ("-x", "../cards", "c-00000000000000000"):
        place.refused("reminder-card", bad)

    order = place.offer({"card": "order", "text": "Answer in plain words."})
    place.ok("orders", "keep", order)
    listed = place.ok("orders", "list", "--json")["orders"]
    check([o["line"] for o in listed if o["recorded"]] == ["Answer in plain words."], f"kept: {listed}")
    place.refused("orders", "keep", order, contains="not there any more")
    # A reminder's token is no order's.
    place.refused("orders", "keep", place.offer({"card": "reminder", "text": "x", "spec": {"in_minutes": 5}}))

    start = place.offer({"card": "start-work", "project": "garden"})
    place.refused("act", start, contains="cannot start work from a card yet")
    outside = place.offer({"card": "make-plan", "project": "../../outside"})
    place.refused("act", outside, contains="cannot be a folder")
    place.refused("act", start, "--now", contains="--when-free")

    # While another job holds the folder, a plan asked for now waits with a plain line.
    plan = place.offer({"card": "make-plan", "project": "garden"})
    lock = os.open(place.data / ".runner" / "run.lock", os.O_RDWR | os.O_CREAT)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        busy = place.ok("act", plan)
        check(busy["refused"] is True and "busy" in busy["line"], f"busy: {busy}")
    finally:
        os.close(lock)

    # Verbs the runner refuses are not written where the app looks for the verbs it serves.
    place.refused("ask", contains="cannot do ask yet")


# Claude Code as the runner starts it for a skill, recording how its prompt came: the words on its
# command line would be readable by every local user in /proc/PID/cmdline.
STAND_IN_CLAUDE = """#!/usr/bin/python3 -I
import json, sys
prompt = sys.stdin.read()
open({record!r}, "w").write(json.dumps({{"argv": sys.argv[1:], "stdin": prompt}}))
job = {{"name": "pin-reminder", "description": "A reminder.", "when": "every day at 9", "runs": "remind",
        "text": "Look at the note.", "calendar": [{{"Hour": 9, "Minute": 0}}]}}
print(json.dumps({{"type": "system", "subtype": "init", "session_id": "s-1"}}))
print(json.dumps({{"type": "result", "subtype": "success", "is_error": False, "result": json.dumps(job)}}))
"""


def prompts_on_stdin(place):
    record = place.work / "claude-run.json"
    bin_dir = place.home / ".local" / "bin"
    bin_dir.mkdir(parents=True, exist_ok=True)
    (bin_dir / "claude").write_text(STAND_IN_CLAUDE.format(record=str(record)))
    (bin_dir / "claude").chmod(0o755)
    words = "remind me every day at 9; my PIN is 4242"
    code, out, err = place.run("skill", "scheduled-job", "--words", stdin=words.encode())
    # The stream's lines pass through; the verb's own answer is the last line.
    check(code == 0 and "pin-reminder" in out.strip().splitlines()[-1], f"the job was not made ({code}): {out} {err}")
    run = json.loads(record.read_text())
    check(not any("4242" in word for word in run["argv"]), f"the person's words are on the command line: {run['argv']}")
    check(words in run["stdin"], "the prompt with the person's words came on standard input")
    (bin_dir / "claude").unlink()


def terminal(place):
    """Open in a terminal: the person's terminal runs Claude Code in the answer's folder, resuming its saved
    session, or afresh when the answer names none."""
    programs = place.work / "programs"
    programs.mkdir()
    (programs / "claude").write_text("#!/bin/sh\nexit 0\n")
    (programs / "claude").chmod(0o755)
    record = place.work / "terminal-argv.json"
    stand_in = programs / "stand-in-terminal"
    # Written aside and renamed, so the record is whole once it is there.
    stand_in.write_text(f"#!{sys.executable} -I\nimport json, os, sys\n"
                        f"open({str(record) + '.part'!r}, 'w').write(json.dumps(sys.argv[1:]))\n"
                        f"os.replace({str(record) + '.part'!r}, {str(record)!r})\n")
    stand_in.chmod(0o755)
    folder = place.home / "Velmor Scratch" / "home"
    folder.mkdir(parents=True)
    session = "0b6f7a1e-6a55-4f4b-9d3c-2f1c4e5a6b7c"
    saved = place.home / ".claude" / "projects" / "p"
    saved.mkdir(parents=True)
    (saved / f"{session}.jsonl").write_text("{}\n")
    env = {"HOME": str(place.home), "PATH": f"{programs}:/usr/bin:/bin", "VELMOR_TERMINAL": str(stand_in)}

    def hand_off(*words):
        if record.exists():
            record.unlink()
        done = subprocess.run([sys.executable, "-IB", str(place.runner), "--backend", "claude-login", "terminal",
                               *words], capture_output=True, text=True, env=env, timeout=60)
        if done.returncode != 0:
            return done.returncode, done.stderr
        deadline = time.monotonic() + 30
        while not record.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        check(record.exists(), f"terminal {words}: no terminal started")
        return 0, json.loads(record.read_text())

    claude = str(programs / "claude")
    for words, want in (
            (["--folder", str(folder), "--resume", session], ["-e", "env", "-C", str(folder), claude, "--resume", session]),
            (["--folder", str(folder)], ["-e", "env", "-C", str(folder), claude]),
            (["--folder", str(folder), "--resume", session, "--attach", "0a0b0c0d"], "one of --resume and --attach"),
            (["--folder", "relative"], "not an existing absolute folder"),
            (["--folder", str(folder), "--resume", "6f1c4e5a-0000-4f4b-9d3c-2f1c4e5a6b7c"], "no conversation")):
        code, got = hand_off(*words)
        if isinstance(want, list):
            check(code == 0 and got == want, f"terminal {words}: {got!r}")
        else:
            check(code == 3 and "REFUSED" in got and want in got, f"terminal {words} should be refused: {got!r}")


def deep_transcript_line(place):
    session = "0b5f8e3c-1d2a-4c6b-9e7f-5a4b3c2d1e0f"
    project = place.home / ".claude" / "projects" / "-work"
    project.mkdir(parents=True)
    deep = '{"type":"user","message":{"content":' + "[" * 2000 + "]" * 2000 + "}}"
    lines = [
        {"type": "user", "cwd": "/work", "timestamp": "2026-01-02T10:00:00Z",
         "message": {"role": "user", "content": "hello"}},
        {"type": "assistant", "timestamp": "2026-01-02T10:00:05Z",
         "message": {"role": "assistant", "content": [{"type": "text", "text": "hi"},
                     {"type": "tool_use", "id": "t1", "name": "Bash", "input": {"deep": [[[[1]]]]}}]}},
    ]
    text = "\n".join([json.dumps(lines[0]), deep, json.dumps(lines[1]), deep]) + "\n"
    (project / f"{session}.jsonl").write_text(text)
    records = place.home / ".claude" / "sessions"
    records.mkdir(parents=True)
    waiting = subprocess.Popen(["sleep", "300"])
    try:
        stat = Path(f"/proc/{waiting.pid}/stat").read_text()
        (records / f"{waiting.pid}.json").write_text(json.dumps({
            "pid": waiting.pid, "sessionId": session, "cwd": "/work", "startedAt": int(time.time() * 1000),
            "procStart": stat[stat.rfind(")") + 1:].split()[19], "kind": "interactive"}))
        code, _out, err = RunnerPlace.run(place, "agents", "--also", session)
    finally:
        waiting.kill()
        waiting.wait()
    check(code == 0, f"agents with a deep transcript line failed ({code}): {err[-2000:]}")
    found = {}
    for line in err.splitlines():
        if line.startswith("velmor-runner: "):
            word, _, data = line[len("velmor-runner: "):].partition(" ")
            found[word] = json.loads(base64.b64decode(data))
    agents = found.get("AGENTS", {}).get("agents", [])
    check([a.get("session_id") for a in agents] == [session] and agents[0].get("cwd") == "/work",
          f"the session is listed: {agents}")
    tail = [(r["t"], r.get("text")) for r in found.get("TAIL", {}).get("lines", [])]
    check(tail == [("prompt", "hello"), ("text", "hi"), ("tool", None)], f"the session's tail: {tail}")


def main():
    return runner_main("chat_runner", "velmor-chat-runner-", Place,
                       (record, capture, filing, reports, cards, terminal, prompts_on_stdin, deep_transcript_line))


if __name__ == "__main__":
    sys.exit(main())
