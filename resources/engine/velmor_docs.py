"""The document actions: a report's read-back, a proposed decision accepted or rejected, an
accepted decision kept or changed at its review. Each takes the person's words and writes them into
the file they answer; the words are filed as typed, never passed through the AI.

Report files are reports/NNNN-*.md and decision files decisions/NNNN-*.md, directly in those
folders of the data folder. A decision's front matter holds `status` and `revisit` (yyyy-mm-dd).

Python 3 standard library only; loaded beside velmor_engine and velmor_chat.
"""

import datetime
import os
import re
import stat

MAX_DOC_BYTES = 1024 * 1024
# The one id rule for anything that names a file: ASCII digits only.
DECISION_ID = re.compile(r"[0-9]{4}")
READBACK_ID = re.compile(r"[0-9]{4}[A-Z]?")
FIRST_REVISIT_DAYS = 3
READBACK_HEADING = "## Read-back"


def _error(engine, text):
    return engine.EngineError(text)


def valid_decision_id(value):
    return isinstance(value, str) and DECISION_ID.fullmatch(value) is not None


def valid_readback_id(value):
    return isinstance(value, str) and READBACK_ID.fullmatch(value) is not None


def find(engine, folder, kind, doc_id):
    """The path of the first plain file kind/ID-*.md (by name), or an error naming what is missing."""
    place = os.path.join(engine.data_dir(folder), kind)
    try:
        info = os.lstat(place)
    except FileNotFoundError:
        raise _error(engine, "the data folder has no " + kind + " folder")
    if not stat.S_ISDIR(info.st_mode):
        raise _error(engine, "the " + kind + " folder is not a folder")
    prefix = doc_id + "-"
    names = sorted(e.name for e in os.scandir(place)
                   if e.name.startswith(prefix) and e.name.endswith(".md") and e.is_file(follow_symlinks=False))
    if not names:
        raise _error(engine, "there is no " + kind[:-1] + " " + doc_id)
    return os.path.join(place, names[0])


def _read(engine, path):
    raw = engine.read_plain(path, MAX_DOC_BYTES)
    if raw is None:
        raise _error(engine, "the file is gone")
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        raise _error(engine, os.path.basename(path) + " is not UTF-8 text")


def _write(engine, path, text):
    engine.write_atomic(path, text.encode("utf-8"), 0o644)


def _line_end(text):
    return "\r\n" if "\r\n" in text else "\n"


def _body(words):
    """The words as section lines: a line that would read as a heading of level one or two gets a
    backslash, so it shows as typed and cannot end the section."""
    out = []
    for line in words.split("\n"):
        if re.match(r"[ \t]*##? ", line) or line.strip() in ("#", "##"):
            line = "\\" + line
        out.append(line)
    return out


def _heading_text(trimmed):
    return trimmed.lstrip("#").strip().lower()


def _is_readback_heading(trimmed):
    return trimmed.startswith("## ") and _heading_text(trimmed).startswith(("read-back", "read back"))


def fill_readback(text, words, when):
    """The report with the words in its read-back section: under an empty section's heading, or in
    a new section at the end. None when the section is filled already."""
    end = _line_end(text)
    lines = text.replace("\r\n", "\n").split("\n")
    body = _body(words)
    for i, line in enumerate(lines):
        if not _is_readback_heading(line.strip(" \t")):
            continue
        j = i + 1
        while j < len(lines) and not lines[j].strip(" \t").startswith(("# ", "## ")):
            if lines[j].strip():
                return None
            j += 1
        new = lines[:i + 1] + [""] + body + [""] + lines[j:]
        return end.join(new)
    while lines and lines[-1].strip() == "":
        lines.pop()
    new = lines + ["", READBACK_HEADING + " " + when, ""] + body + [""]
    return end.join(new)


def front_matter(text):
    """(pairs as a dict, index of the closing line) when the text opens with front matter whose
    lines are all blank or "key: value", else None. Lines split at "\n" with "\r" dropped."""
    lines = text.split("\n")
    if len(lines) < 2 or lines[0].rstrip("\r").strip() != "---":
        return None
    pairs = {}
    for i in range(1, len(lines)):
        t = lines[i].rstrip("\r").strip()
        if t == "---":
            return pairs, i
        if not t:
            continue
        key, colon, value = t.partition(":")
        key = key.strip()
        if not colon or not key or " " in key or "\t" in key:
            return None
        value = value.strip()
        if len(value) >= 2 and value[0] in "\"'" and value[-1] == value[0]:
            value = value[1:-1]
        pairs.setdefault(key, value)
    return None


def set_keys(text, changes):
    """The text with front-matter keys set (a None value drops the key); other lines as they were."""
    read = front_matter(text)
    if read is None:
        raise ValueError("no front matter")
    _, closing = read
    end = _line_end(text)
    lines = text.split("\n")
    left = dict(changes)
    out = [lines[0]]
    for line in lines[1:closing]:
        key = line.rstrip("\r").strip().partition(":")[0].strip()
        if key in left:
            value = left.pop(key)
            if value is not None:
                out.append(key + ": " + value + ("\r" if line.endswith("\r") else ""))
            continue
        out.append(line)
    cr = "\r" if end == "\r\n" else ""
    out.extend(key + ": " + value + cr for key, value in left.items() if value is not None)
    return "\n".join(out + lines[closing:])


def _append_section(text, heading, words):
    end = _line_end(text)
    lines = text.replace("\r\n", "\n").split("\n")
    while lines and lines[-1].strip() == "":
        lines.pop()
    section = ["", heading, ""] + (_body(words) + [""] if words else [])
    return end.join(lines + section)


def _day(value):
    try:
        return datetime.date.fromisoformat((value or "")[:10])
    except ValueError:
        return None


def _decision(engine, folder, doc_id):
    if not valid_decision_id(doc_id):
        raise _error(engine, "a decision's id is four digits")
    path = find(engine, folder, "decisions", doc_id)
    text = _read(engine, path)
    read = front_matter(text)
    if read is None:
        raise _error(engine, "decision " + doc_id + " has no front matter to record the answer in")
    return path, text, read[0]


def readback(engine, folder, doc_id, words, today):
    """Fills the read-back section of report ID with the words; gives the report's path."""
    if not valid_readback_id(doc_id):
        raise _error(engine, "a report's id is four digits, maybe with a capital letter")
    path = find(engine, folder, "reports", doc_id)
    filled = fill_readback(_read(engine, path), words, today.isoformat())
    if filled is None:
        raise _error(engine, "report " + doc_id + " was read back already")
    _write(engine, path, filled)
    return path


def accept(engine, folder, doc_id, answer, words, today):
    """Accepts or rejects proposed decision ID; gives the line to show."""
    if answer not in ("accept", "reject"):
        raise _error(engine, "a decision is answered with accept or reject")
    path, text, pairs = _decision(engine, folder, doc_id)
    if pairs.get("status") != "proposed":
        raise _error(engine, "decision " + doc_id + " is not waiting for an answer (it is "
                     + (pairs.get("status") or "without a status") + ")")
    if answer == "accept":
        revisit = today + datetime.timedelta(days=FIRST_REVISIT_DAYS)
        changes = {"status": "accepted", "revisit": revisit.isoformat(), "decided": today.isoformat()}
        line = "Accepted. Velmor asks again on " + revisit.isoformat() + "."
    else:
        changes = {"status": "rejected", "revisit": None, "decided": today.isoformat()}
        line = "Rejected."
    heading = "## " + ("Accepted " if answer == "accept" else "Rejected ") + today.isoformat()
    _write(engine, path, _append_section(set_keys(text, changes), heading, words))
    return path, line


def still_right(engine, folder, doc_id, words, today):
    """Keeps accepted decision ID; the next review moves on by the gap the last one had."""
    path, text, pairs = _decision(engine, folder, doc_id)
    if pairs.get("status") != "accepted":
        raise _error(engine, "decision " + doc_id + " is not an accepted decision")
    last, since = _day(pairs.get("revisit")), _day(pairs.get("decided"))
    gap = (last - since).days if last and since and last > since else FIRST_REVISIT_DAYS
    revisit = today + datetime.timedelta(days=gap)
    changes = {"revisit": revisit.isoformat(), "decided": today.isoformat()}
    _write(engine, path, _append_section(set_keys(text, changes), "## Still right " + today.isoformat(), words))
    return path, "Still right. Velmor asks again on " + revisit.isoformat() + "."


def change_start(engine, folder, doc_id):
    """What a change works from: the accepted decision's path and text."""
    path, text, pairs = _decision(engine, folder, doc_id)
    if pairs.get("status") != "accepted":
        raise _error(engine, "decision " + doc_id + " is not an accepted decision")
    return path, text


def change_prompt(text, words):
    return ("Velmor keeps a person's decisions. They want to change the decision below. Draft the new "
            "decision in Markdown: a '# ' title line, then what is chosen now, why, and what changes for "
            "later work. Answer with the draft only. Do not change any file.\n\n"
            "The decision:\n<<<\n" + text.strip() + "\n>>>\n\nWhat they want changed, in their words:\n<<<\n"
            + words + "\n>>>\n")


def _slug(text):
    for line in text.splitlines():
        if line.startswith("# "):
            text = line[2:]
            break
    return "-".join(re.findall(r"[a-z0-9]+", text.lower())[:6])[:48] or "decision"


def change_finish(engine, folder, doc_id, words, draft, today):
    """Writes the draft as a new proposed decision and marks ID changed; gives the new id. The
    decision is read again: the AI took a while, and it must still be the accepted one."""
    path, old_text = change_start(engine, folder, doc_id)
    draft = draft.replace("\r\n", "\n").strip()
    if not draft:
        raise _error(engine, "the AI gave no draft")
    place = os.path.dirname(path)
    taken = [int(e.name[:4]) for e in os.scandir(place) if DECISION_ID.fullmatch(e.name[:4])]
    number = max(taken, default=0) + 1
    if number > 9999:
        raise _error(engine, "the decisions folder has no free number left")
    new_id = "%04d" % number
    head = "---\nstatus: proposed\nreplaces: " + doc_id + "\n---\n\n"
    fd = os.open(os.path.join(place, new_id + "-" + _slug(draft) + ".md"),
                 os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    with os.fdopen(fd, "wb") as handle:
        handle.write((head + draft + "\n").encode("utf-8"))
    changes = {"status": "changed", "revisit": None, "replaced-by": new_id}
    heading = "## Change asked " + today.isoformat()
    _write(engine, path, _append_section(set_keys(old_text, changes), heading, words))
    return new_id
