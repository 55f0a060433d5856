"""The chat's side of the engine: the record of each day's lines, captures kept as notes in the
inbox and their filing, and the cards the runner offers (an order to keep, a reminder to set, a
project's plan to make) with the token that names each.

Python 3 standard library only. The module is loaded beside velmor_engine, which the runner
hands in; nothing here starts a program.
"""

import contextlib
import datetime
import fcntl
import hashlib
import json
import os
import re
import secrets

MAX_RECORD_BYTES = 16 * 1024 * 1024
MAX_TEXT_BYTES = 256 * 1024
MAX_NOTE_BYTES = 1024 * 1024
MAX_CARDS_BYTES = 4 * 1024 * 1024
HINTS = ("idea", "file")
DAY = re.compile(r"(\d{4})-(\d{2})-(\d{2})")
# A line's id is its token too: the day it was written, then twelve hex digits.
LINE_ID = re.compile(r"(\d{8})-[0-9a-f]{12}")
CARD_TOKEN = re.compile(r"c-[0-9a-f]{16}")
HOME = re.compile(r"[A-Za-z0-9][A-Za-z0-9 _.-]{0,59}")
CARD_KINDS = ("order", "reminder", "make-plan", "start-work")
INBOX = "inbox"
IDEAS = "ideas"


def _error(engine, text):
    return engine.EngineError(text)


# ---------------------------------------------------------------------------------------------
# The record of a day: one JSON line per chat line, in the engine's own folder.


def _record_dir(engine, folder):
    return engine.own_dir(folder, "record")


@contextlib.contextmanager
def _record_lock(engine, folder):
    """One lock for appends and rewrites alike, so a rewrite never drops a line appended meanwhile."""
    path = os.path.join(_record_dir(engine, folder), "record.lock")
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def valid_day(day):
    match = DAY.fullmatch(day or "")
    if not match:
        return False
    try:
        datetime.date(int(match.group(1)), int(match.group(2)), int(match.group(3)))
    except ValueError:
        return False
    return True


def valid_line_id(value):
    return isinstance(value, str) and LINE_ID.fullmatch(value) is not None


def _day_of_id(line_id):
    compact = line_id[:8]
    return compact[:4] + "-" + compact[4:6] + "-" + compact[6:8]


def _read_lines(engine, path):
    raw = engine.read_plain(path, MAX_RECORD_BYTES)
    out = []
    if raw is None:
        return out
    for row in raw.decode("utf-8", "replace").splitlines():
        # A torn or hand-broken line is skipped; the others still load.
        with contextlib.suppress(ValueError, RecursionError):
            entry = json.loads(row)
            if isinstance(entry, dict) and valid_line_id(entry.get("id")):
                out.append(entry)
    return out


def add_line(engine, folder, lane, who, text, refs=None, reply_to=None, now=None):
    """Appends one line to today's record; gives the line."""
    now = now or datetime.datetime.now().astimezone()
    line_id = now.strftime("%Y%m%d") + "-" + secrets.token_hex(6)
    entry = {"id": line_id, "token": line_id, "t": now.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"), "lane": lane,
             "who": who, "text": text, "refs": refs or {}}
    if reply_to:
        entry["reply_to"] = reply_to
    path = os.path.join(_record_dir(engine, folder), now.strftime("%Y-%m-%d") + ".jsonl")
    data = (json.dumps(entry, ensure_ascii=False) + "\n").encode("utf-8")
    with _record_lock(engine, folder):
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)
    return entry


def record_show(engine, folder, day):
    if not valid_day(day):
        raise _error(engine, "a day is written YYYY-MM-DD")
    path = os.path.join(_record_dir(engine, folder), day + ".jsonl")
    return {"day": day, "entries": _read_lines(engine, path)}


def record_forget(engine, folder, token):
    """Takes the line with that token out of its day; refused when it is not there."""
    if not valid_line_id(token):
        raise _error(engine, "that is not a line of the record")
    path = os.path.join(_record_dir(engine, folder), _day_of_id(token) + ".jsonl")
    with _record_lock(engine, folder):
        raw = engine.read_plain(path, MAX_RECORD_BYTES)
        if raw is None:
            raise _error(engine, "that line is not in the record any more")
        kept, found = [], False
        for row in raw.decode("utf-8", "replace").splitlines(keepends=True):
            try:
                entry = json.loads(row)
            except (ValueError, RecursionError):
                entry = None
            if isinstance(entry, dict) and entry.get("token") == token:
                found = True
                continue
            kept.append(row if row.endswith("\n") else row + "\n")
        if not found:
            raise _error(engine, "that line is not in the record any more")
        engine.write_atomic(path, "".join(kept).encode("utf-8"))


# ---------------------------------------------------------------------------------------------
# Captures: the text as a note in the inbox, a line in today's record, and what filing needs.


def read_text(engine, raw, what):
    if len(raw) > MAX_TEXT_BYTES:
        raise _error(engine, what + " is too long (at most 256 KB)")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise _error(engine, what + " is not UTF-8 text")
    text = text.replace("\r\n", "\n").replace("\r", "\n").strip()
    if not text:
        raise _error(engine, "there is nothing to keep")
    return text


def _slug(text):
    words = re.findall(r"[A-Za-z0-9]+", text.lower())[:6]
    return "-".join(words)[:48] or "note"


def _data_subdir(engine, folder, name):
    data = engine.data_dir(folder)
    try:
        os.close(engine._open_dirs(data, (name,), 0o755))
    except engine.EngineError:
        raise _error(engine, "the " + name + " folder is a link to somewhere else")
    return os.path.join(data, name)


def _new_file(path_base, data):
    """Writes a new file beside others without replacing one or following a link; gives its path."""
    for n in range(1, 100):
        path = path_base + ("" if n == 1 else "-" + str(n)) + ".md"
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
        except FileExistsError:
            continue
        with os.fdopen(fd, "wb") as handle:
            handle.write(data)
            handle.flush()
            os.fsync(handle.fileno())
        return path
    raise OSError("too many notes of that name")


def _meta_path(engine, folder, msg):
    return os.path.join(engine.own_dir(folder, "captures"), msg + ".json")


def capture(engine, folder, text, hint=None, now=None):
    if hint is not None and hint not in HINTS:
        raise _error(engine, "a capture's hint is idea or file")
    now = now or datetime.datetime.now().astimezone()
    inbox = _data_subdir(engine, folder, INBOX)
    note = _new_file(os.path.join(inbox, now.strftime("%Y-%m-%d-%H%M%S-") + _slug(text)),
                     (text + "\n").encode("utf-8"))
    relative = os.path.relpath(note, engine.data_dir(folder))
    entry = add_line(engine, folder, "capture", "user", text, {"file": relative}, now=now)
    meta = {"msg": entry["id"], "note": relative, "hint": hint, "text": text, "filed": None}
    engine.write_atomic(_meta_path(engine, folder, entry["id"]), json.dumps(meta, ensure_ascii=False).encode("utf-8"))
    return {"saved": True, "msg": entry["id"], "line": "Saved to your inbox.", "file": note}


def _inside(engine, folder, relative):
    """The absolute path of a data-folder path, refused when it leaves the folder."""
    data = engine.data_dir(folder)
    path = os.path.normpath(os.path.join(data, relative))
    if os.path.commonpath([data, path]) != data or path == data:
        raise _error(engine, "that note is outside the data folder")
    return path


def filing_start(engine, folder, msg):
    """What filing works from: the capture's record and the note as it reads now. Gives either
    ("answer", reply) when there is nothing to file, or ("file", meta, note path, note text)."""
    if not valid_line_id(msg):
        raise _error(engine, "that is not a saved message")
    raw = engine.read_plain(_meta_path(engine, folder, msg), MAX_NOTE_BYTES)
    if raw is None:
        return ("answer", {"error": "Velmor has no saved message of that id."})
    try:
        meta = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return ("answer", {"error": "The saved message's record is damaged."})
    if not isinstance(meta, dict) or not isinstance(meta.get("note"), str):
        return ("answer", {"error": "The saved message's record is damaged."})
    if isinstance(meta.get("filed"), list):
        return ("answer", {"filed": True, "homes": meta["filed"], "where": "Already filed.", "flagged": False,
                           "left": []})
    path = _inside(engine, folder, meta["note"])
    now_raw = engine.read_plain(path, MAX_NOTE_BYTES)
    if now_raw is None:
        return ("answer", {"error": "The note is not in the inbox any more."})
    note_now = now_raw.decode("utf-8", "replace")
    if note_now.strip() != str(meta.get("text", "")).strip():
        return ("answer", {"changed": True, "recorded": str(meta.get("text", "")), "note": note_now})
    return ("file", meta, path, note_now)


def homes(engine, folder):
    """The data folder's own top-level folders a note can be filed into."""
    data = engine.data_dir(folder)
    out = []
    with contextlib.suppress(OSError):
        for entry in sorted(os.scandir(data), key=lambda e: e.name):
            if entry.name.startswith(".") or entry.name == INBOX or not entry.is_dir(follow_symlinks=False):
                continue
            if HOME.fullmatch(entry.name):
                out.append(entry.name)
    return out


def filing_prompt(text, places):
    listed = "\n".join("- " + p for p in places) or "- (none yet)"
    return ("Velmor keeps a person's notes in folders. File the note below into one folder.\n"
            "The folders there are:\n" + listed + "\n"
            "Answer with exactly one line and nothing else: either\n"
            "HOME: <the folder's name> (one of the list, or a new short name of letters and digits), or\n"
            "ANSWER: <a short answer>, when the note is a question to answer rather than a note to keep.\n"
            "Do not change any file.\n\nThe note:\n<<<\n" + text.strip() + "\n>>>\n")


def read_filing_answer(answer):
    """("home", name) or ("answer", text) from the AI's reply, or None when it follows neither form."""
    for line in (answer or "").splitlines():
        line = line.strip().strip("`*").strip()
        match = re.fullmatch(r"HOME:\s*(.+)", line)
        if match:
            name = match.group(1).strip().strip("/\"'").strip()
            return ("home", name) if HOME.fullmatch(name) and ".." not in name else None
        match = re.fullmatch(r"ANSWER:\s*(.+)", line)
        if match:
            return ("answer", match.group(1).strip()[:4000])
    return None


def file_into(engine, folder, meta, path, home):
    """Moves the inbox note into the home folder, never over a note already there. An idea gets a
    folder of its own, ideas/NAME/idea.md, where its workup and verdict join it and the Ideas page
    reads it."""
    if not HOME.fullmatch(home) or home == INBOX or home.startswith("."):
        raise _error(engine, "that is not a folder a note can go to")
    target_dir = _data_subdir(engine, folder, home)
    name = os.path.basename(path)
    stem = name[:-3] if name.endswith(".md") else name
    for n in range(1, 100):
        numbered = stem + ("" if n == 1 else "-" + str(n))
        if home == IDEAS:
            try:
                os.mkdir(os.path.join(target_dir, numbered), 0o755)
            except FileExistsError:
                continue
            os.close(engine._open_dirs(target_dir, (numbered,), 0o755))
            target = os.path.join(target_dir, numbered, "idea.md")
        else:
            target = os.path.join(target_dir, numbered + ".md")
        try:
            os.link(path, target)
        except FileExistsError:
            continue
        os.unlink(path)
        break
    else:
        raise _error(engine, "too many notes of that name in " + home)
    relative = os.path.relpath(target, engine.data_dir(folder))
    meta["filed"] = [relative]
    engine.write_atomic(_meta_path(engine, folder, meta["msg"]), json.dumps(meta, ensure_ascii=False).encode("utf-8"))
    return {"filed": True, "homes": [relative], "where": "Filed under " + home + ".", "flagged": False, "left": []}


def answer_capture(engine, folder, meta, text):
    add_line(engine, folder, "capture", "velmor", text, reply_to=meta["msg"])
    return {"answered": True}


# ---------------------------------------------------------------------------------------------
# Cards the runner offers, each under a token: the card's subject stays here, so a token from the
# app can only ever start what was offered.


def _cards_path(engine, folder):
    return os.path.join(engine.own_dir(folder), "cards.json")


def _read_cards(engine, folder):
    raw = engine.read_plain(_cards_path(engine, folder), MAX_CARDS_BYTES)
    if raw is None:
        return {}
    try:
        cards = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise _error(engine, "the runner's card list is damaged")
    return cards if isinstance(cards, dict) else {}


@contextlib.contextmanager
def _cards_lock(engine, folder):
    path = os.path.join(engine.own_dir(folder), "cards.lock")
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def valid_card_token(token):
    return isinstance(token, str) and CARD_TOKEN.fullmatch(token) is not None


def offer_card(engine, folder, card):
    """Keeps a card's subject under a new token; gives the card as the app reads it."""
    kind = card.get("card")
    if kind not in CARD_KINDS:
        raise _error(engine, "unknown card kind")
    token = "c-" + secrets.token_hex(8)
    with _cards_lock(engine, folder):
        cards = _read_cards(engine, folder)
        cards[token] = dict(card)
        engine.write_atomic(_cards_path(engine, folder), json.dumps(cards, ensure_ascii=False).encode("utf-8"))
    return dict(card, token=token)


def card(engine, folder, token, kinds):
    if not valid_card_token(token):
        raise _error(engine, "that is not a card's token")
    found = _read_cards(engine, folder).get(token)
    if not isinstance(found, dict) or found.get("card") not in kinds:
        raise _error(engine, "that card is not there any more")
    return found


def use_card(engine, folder, token):
    with _cards_lock(engine, folder):
        cards = _read_cards(engine, folder)
        cards.pop(token, None)
        engine.write_atomic(_cards_path(engine, folder), json.dumps(cards, ensure_ascii=False).encode("utf-8"))


def reminder_card(engine, jobs, folder, token):
    """Sets the reminder a card offered; gives the job's name and when it runs."""
    offered = card(engine, folder, token, ("reminder",))
    spec = offered.get("spec") if isinstance(offered.get("spec"), dict) else {}
    request = {"spec": {k: spec[k] for k in ("text", "at", "in_minutes") if k in spec},
               "words": str(offered.get("text") or spec.get("text") or "")}
    if "text" not in request["spec"]:
        request["spec"]["text"] = str(offered.get("text") or "")
    name = jobs.add_reminder(engine, folder, json.dumps(request).encode("utf-8"), True)
    use_card(engine, folder, token)
    job = jobs.find(jobs.read(engine, folder), name) or {}
    return {"added": name, "when": str(job.get("when") or "")}


def keep_order(engine, setup, folder, token):
    """Keeps an order: one of the folder's own (by its token) or one a card offered."""
    if valid_card_token(token):
        offered = card(engine, folder, token, ("order",))
        line = str(offered.get("text") or "").strip()
        if not line or "\n" in line or len(line) > 500:
            raise _error(engine, "that order is not one short line")
        path = setup._state_file(folder, "orders.json")
        state = setup._read_json(path, {})
        recorded = [r for r in state.get("recorded", []) if isinstance(r, str)]
        if line not in recorded:
            recorded.append(line)
        setup._write_json(path, {"recorded": recorded, "left": [x for x in state.get("left", []) if isinstance(x, str)]})
        use_card(engine, folder, token)
        return
    setup.orders_change(folder, "use", token)


def plan_prompt(project, place):
    return ("Make a short, practical plan for the project \"" + project + "\" in " + place + ".\n"
            "Write only the plan, as numbered steps, at most twelve. Do not change any file.\n")


def project_place(engine, folder, project):
    """The project's folder under projects/ of the data folder, refused when the name could leave it."""
    if not isinstance(project, str) or not HOME.fullmatch(project) or ".." in project:
        raise _error(engine, "that project's name cannot be a folder")
    return os.path.join(_data_subdir(engine, folder, "projects"), project)


def write_plan(engine, folder, project, plan):
    place = project_place(engine, folder, project)
    data = engine.data_dir(folder)
    os.close(engine._open_dirs(data, ("projects", project), 0o755))
    path = os.path.join(place, "plan.md")
    engine.write_atomic(path, ("# Plan for " + project + "\n\n" + plan.strip() + "\n").encode("utf-8"), 0o644)
    return path


def digest(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()
