"""Reports that wait for the person's read-back: the index `.summary/reports.json` the app reads,
each report's text by its path, and the read-back saved beside the report.

A report is a Markdown file under `reports/` or `projects/NAME/reports/` of the data folder. The
index keeps each report's number and state across scans: "open" until read back, then "read".

Python 3 standard library only; loaded beside velmor_engine and velmor_chat.
"""

import datetime
import hashlib
import json
import os
import re

MAX_INDEX_BYTES = 4 * 1024 * 1024
MAX_REPORT_BYTES = 1024 * 1024
MAX_REPORTS = 500
READBACK_SUFFIX = ".readback.md"
# Short reports can be taken with one word ("accepted"); longer ones want a few of the person's own.
SHORT_REPORT_WORDS = 150
WORDS_FOR_LONG = 8


def _index_path(engine, folder):
    data = engine.data_dir(folder)
    os.close(engine._open_dirs(data, (".summary",), 0o755))
    return os.path.join(data, ".summary", "reports.json")


def _read_index(engine, folder):
    raw = engine.read_plain(_index_path(engine, folder), MAX_INDEX_BYTES)
    if raw is None:
        return []
    try:
        index = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return []  # rebuilt from the files on the next scan; states start over as open
    listed = index.get("reports") if isinstance(index, dict) else None
    return [r for r in listed if isinstance(r, dict) and isinstance(r.get("path"), str)] if isinstance(listed, list) else []


def _report_files(engine, folder):
    data = engine.data_dir(folder)
    places = [os.path.join(data, "reports")]
    projects = os.path.join(data, "projects")
    if os.path.isdir(projects) and not os.path.islink(projects):
        for entry in sorted(os.scandir(projects), key=lambda e: e.name):
            if entry.is_dir(follow_symlinks=False) and not entry.name.startswith("."):
                places.append(os.path.join(entry.path, "reports"))
    found = []
    for place in places:
        if not os.path.isdir(place) or os.path.islink(place):
            continue
        for entry in os.scandir(place):
            if (entry.name.endswith(".md") and not entry.name.endswith(READBACK_SUFFIX)
                    and not entry.name.startswith(".") and entry.is_file(follow_symlinks=False)):
                found.append((entry.path, entry.stat(follow_symlinks=False).st_mtime))
    found.sort(key=lambda f: (f[1], f[0]))
    return found[-MAX_REPORTS:]


def _title(text, path):
    for line in text.splitlines():
        match = re.fullmatch(r"#+\s+(.+)", line.strip())
        if match:
            return match.group(1).strip()[:200]
    return os.path.basename(path)[:-3]


def _token(path, mtime):
    return "r-" + hashlib.sha256((path + "\0" + repr(mtime)).encode("utf-8")).hexdigest()[:20]


def refresh(engine, folder):
    """Brings the index up to date with the report files; gives its entries."""
    old = {r["path"]: r for r in _read_index(engine, folder)}
    numbers = [int(r["number"]) for r in old.values() if str(r.get("number", "")).isdigit()]
    next_number = max(numbers, default=0) + 1
    out = []
    for path, mtime in _report_files(engine, folder):
        before = old.get(path, {})
        raw = engine.read_plain(path, MAX_REPORT_BYTES) or b""
        number = str(before.get("number", ""))
        if not number.isdigit():
            number = str(next_number)
            next_number += 1
        state = before.get("state") if before.get("state") in ("open", "read", "needs-director") else "open"
        if before.get("mtime") is not None and before.get("mtime") != mtime:
            state = "open"  # rewritten since its read-back: it waits again
        out.append({"path": path, "title": _title(raw.decode("utf-8", "replace"), path), "number": number,
                    "state": state, "mtime": mtime, "token": _token(path, mtime)})
    if out != list(old.values()):
        engine.write_atomic(_index_path(engine, folder),
                            json.dumps({"reports": out}, ensure_ascii=False, indent=1).encode("utf-8"), 0o644)
    return out


def words_needed(text):
    return 1 if len(text.split()) < SHORT_REPORT_WORDS else WORDS_FOR_LONG


def show(engine, folder, path):
    """The report at a listed path: its text, state, the words a read-back needs and its token."""
    entries = {r["path"]: r for r in refresh(engine, folder)}
    entry = entries.get(path)
    if entry is None:
        raise engine.EngineError("that is not one of the folder's reports")
    raw = engine.read_plain(path, MAX_REPORT_BYTES)
    if raw is None:
        raise engine.EngineError("the report is gone")
    text = raw.decode("utf-8", "replace")
    return {"path": path, "text": text, "state": entry["state"], "words_needed": words_needed(text),
            "token": entry["token"]}


def readback(engine, chat, folder, token, raw_words):
    """Saves the person's words as the read-back of the report with that token, marks it read and
    puts the words in today's record."""
    if not isinstance(token, str) or not re.fullmatch(r"r-[0-9a-f]{20}", token):
        raise engine.EngineError("that is not a report's token")
    words = chat.read_text(engine, raw_words, "the read-back")
    entries = refresh(engine, folder)
    found = [r for r in entries if r["token"] == token]
    if not found:
        raise engine.EngineError("that report changed or is gone; open it again")
    entry = found[0]
    if entry["state"] != "open":
        raise engine.EngineError("that report was read back already")
    raw = engine.read_plain(entry["path"], MAX_REPORT_BYTES) or b""
    needed = words_needed(raw.decode("utf-8", "replace"))
    if len(words.split()) < needed:
        raise engine.EngineError("a read-back of this report wants at least " + str(needed) + " words of your own")
    beside = entry["path"][:-3] + READBACK_SUFFIX
    fd = os.open(beside, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    try:
        stamp = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M")
        os.write(fd, ("## Read back " + stamp + "\n\n" + words + "\n\n").encode("utf-8"))
    finally:
        os.close(fd)
    entry["state"] = "read"
    engine.write_atomic(_index_path(engine, folder),
                        json.dumps({"reports": entries}, ensure_ascii=False, indent=1).encode("utf-8"), 0o644)
    line = chat.add_line(engine, folder, "readback", "user", words, {"report": entry["path"]})
    return {"saved": True, "msg": line["id"], "line": "Read back: " + entry["title"]}


def mark_read(engine, folder, path):
    """Marks the report at that path read after its read-back was written into the report itself."""
    entries = refresh(engine, folder)
    for entry in entries:
        if entry["path"] == path and entry["state"] != "read":
            entry["state"] = "read"
            engine.write_atomic(_index_path(engine, folder),
                                json.dumps({"reports": entries}, ensure_ascii=False, indent=1).encode("utf-8"), 0o644)
