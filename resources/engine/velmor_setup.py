"""The engine's part of setting a Velmor folder up and of the director's texts: making a new
folder, the recorded manual, standing orders, skills and the get-to-know-you draft.

Python 3 standard library only. Texts that steer the AI are read without following a link, as
plain files with one name and under a size cap, and written through a temporary file.
"""

import contextlib
import difflib
import hashlib
import json
import os
import re
import shutil
import stat
import tempfile

import velmor_engine as engine

EngineError = engine.EngineError

MAX_TEXT_BYTES = 1024 * 1024
MAX_SKILL_BYTES = 256 * 1024

# Folders that a desktop client keeps in sync with a cloud drive, by their usual names in the home.
SYNCED = ("Dropbox", "OneDrive", "Google Drive", "GoogleDrive", "pCloudDrive", "Nextcloud", "ownCloud",
          "MEGA", "MEGAsync", "Insync", "Sync", "Yandex.Disk", "Box", "iCloudDrive", "SpiderOak Hive")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def _home():
    return os.path.realpath(os.path.expanduser("~"))


# ---------------------------------------------------------------------------------------------
# A new Velmor folder


def synced_drive(path, home=None):
    """The cloud drive that `path` lies inside, or None."""
    home = home or _home()
    real = os.path.realpath(path)
    rel = os.path.relpath(real, home)
    if rel.startswith(".."):
        return None
    first = rel.split(os.sep)[0]
    for name in SYNCED:
        if first == name or first.startswith(name + " "):
            return name
    return None


def new_folder(path, engine_source, home=None):
    """Makes a Velmor folder (engine/ and data/) at `path`: built beside it under a temporary
    name, then renamed in, so an interrupted run leaves no half folder at `path`."""
    if not os.path.isabs(path):
        raise EngineError("the new folder must be an absolute path")
    path = os.path.normpath(path)
    if not os.path.isfile(os.path.join(engine_source, "velmor_engine.py")):
        raise EngineError("the engine folder " + engine_source + " has no velmor_engine.py")
    drive = synced_drive(path, home)
    if drive:
        raise EngineError(path + " is inside " + drive + "; pick a folder that does not sync")
    parent = os.path.dirname(path)
    if not os.path.isdir(parent):
        raise EngineError("the folder " + parent + " does not exist")
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        info = None
    if info is not None:
        if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
            raise EngineError(path + " is not empty")
        if os.listdir(path):
            raise EngineError(path + " is not empty")
    staging = tempfile.mkdtemp(prefix=".velmor-new-", dir=parent)
    try:
        os.chmod(staging, 0o700)
        shutil.copytree(engine_source, os.path.join(staging, "engine"), symlinks=True,
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
        data = os.path.join(staging, "data")
        os.mkdir(data, 0o700)
        os.mkdir(os.path.join(data, "me"), 0o700)
        engine.write_atomic(os.path.join(data, "config.json"), b"{}\n")
        _sync_dir(staging)
        # Onto an empty folder or no folder: rename replaces an empty directory in one step.
        os.rename(staging, path)
        _sync_dir(parent)
    except OSError as error:
        with contextlib.suppress(OSError):
            shutil.rmtree(staging)
        if isinstance(error, OSError) and error.errno in (39, 66):  # ENOTEMPTY on Linux and BSD
            raise EngineError(path + " is not empty")
        raise EngineError("the folder could not be made (" + (error.strerror or str(error)) + ")")
    except BaseException:
        with contextlib.suppress(OSError):
            shutil.rmtree(staging)
        raise
    return path


def _sync_dir(path):
    with contextlib.suppress(OSError):
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


# ---------------------------------------------------------------------------------------------
# The manual


def manual_path(folder):
    return os.path.join(engine.data_dir(folder), "me", "manual.md")


def _state_file(folder, name):
    return os.path.join(engine.own_dir(folder, "director"), name)


def _read_json(path, default):
    raw = engine.read_plain(path, MAX_TEXT_BYTES * 4)
    if raw is None:
        return default
    try:
        value = json.loads(raw.decode("utf-8"))
    except (ValueError, RecursionError):
        return default
    return value if isinstance(value, type(default)) else default


def _write_json(path, value):
    engine.write_atomic(path, (json.dumps(value, ensure_ascii=False, sort_keys=True) + "\n").encode("utf-8"))


def read_manual(folder):
    """The manual's bytes, or None when there is none."""
    return engine.read_plain(manual_path(folder), MAX_TEXT_BYTES)


def manual_show(folder):
    now = read_manual(folder)
    record = _read_json(_state_file(folder, "manual.json"), {})
    recorded = record.get("sha256") if isinstance(record.get("sha256"), str) else None
    kept = engine.read_plain(_state_file(folder, "manual.recorded"), MAX_TEXT_BYTES) or b""
    now_sha = sha(now) if now is not None else None
    same = recorded == now_sha
    diff = ""
    if not same:
        old_lines = kept.decode("utf-8", "replace").splitlines() if recorded else []
        new_lines = (now or b"").decode("utf-8", "replace").splitlines()
        lines = list(difflib.unified_diff(old_lines, new_lines, "recorded", "now", lineterm="", n=1))
        # Whole: the manual card shows every changed line, and the size cap bounds it.
        diff = "\n".join(lines)
    return {"recorded": recorded, "now": now_sha, "same": same, "diff": diff}


def manual_accept(folder, digest):
    """Records the manual as it is now, only when it is the version the person looked at."""
    if not re.fullmatch(r"[0-9a-f]{64}", digest or ""):
        raise EngineError("manual accept needs the manual's digest")
    now = read_manual(folder)
    if now is None:
        raise EngineError("there is no manual to record")
    if sha(now) != digest:
        raise EngineError("the manual changed since you looked at it; look again")
    engine.write_atomic(_state_file(folder, "manual.recorded"), now)
    _write_json(_state_file(folder, "manual.json"), {"sha256": digest, "at": engine.now_iso()})


def fill_section(text, section, body):
    """`text` with the "## section" body replaced (or the section appended)."""
    lines = text.split("\n")
    heading = "## " + section
    for i, line in enumerate(lines):
        if line.rstrip("\r") == heading:
            end = i + 1
            while end < len(lines) and not lines[end].startswith("## "):
                end += 1
            return "\n".join(lines[:i + 1] + ["", body, ""] + lines[end:])
    if text and not text.endswith("\n"):
        text += "\n"
    return text + "\n" + heading + "\n\n" + body + "\n"


# ---------------------------------------------------------------------------------------------
# Standing orders: rules the person keeps in me/orders.md, one per line ("- " optional). The
# engine records the ones the person chose to use, and remembers the ones left out.


def _order_token(digest):
    return "o" + digest[:32]


def _hand_orders(folder):
    raw = engine.read_plain(os.path.join(engine.data_dir(folder), "me", "orders.md"), MAX_TEXT_BYTES)
    rules = []
    for line in (raw or b"").decode("utf-8", "replace").splitlines():
        line = line.strip()
        if line.startswith(("- ", "* ")):
            line = line[2:].strip()
        if line and not line.startswith("#"):
            rules.append(line)
    return rules


def orders_list(folder):
    state = _read_json(_state_file(folder, "orders.json"), {})
    recorded = [r for r in state.get("recorded", []) if isinstance(r, str)]
    left = set(x for x in state.get("left", []) if isinstance(x, str))
    out, seen = [], set()
    for line in recorded + _hand_orders(folder):
        digest = sha(line.encode("utf-8"))
        if digest in seen:
            continue
        seen.add(digest)
        out.append({"line": line, "sha256": digest, "token": _order_token(digest),
                    "recorded": line in recorded, "left": digest in left})
    return {"orders": out}


def orders_change(folder, action, token):
    if action not in ("use", "leave", "remove"):
        raise EngineError("orders takes list, use, leave or remove")
    entries = [o for o in orders_list(folder)["orders"] if o["token"] == token]
    if not entries:
        raise EngineError("that rule is not there any more")
    order = entries[0]
    path = _state_file(folder, "orders.json")
    state = _read_json(path, {})
    recorded = [r for r in state.get("recorded", []) if isinstance(r, str)]
    left = [x for x in state.get("left", []) if isinstance(x, str)]
    if action == "use":
        if order["line"] not in recorded:
            recorded.append(order["line"])
        left = [x for x in left if x != order["sha256"]]
    elif action == "leave":
        if order["sha256"] not in left:
            left.append(order["sha256"])
    else:
        if not order["recorded"]:
            raise EngineError("only a recorded rule can be removed")
        recorded = [r for r in recorded if r != order["line"]]
        if order["line"] in _hand_orders(folder) and order["sha256"] not in left:
            left.append(order["sha256"])
    _write_json(path, {"recorded": recorded, "left": left})


# ---------------------------------------------------------------------------------------------
# Skills: plain texts with a name at the top. An import is held under a token; the text shown is
# read by that token, so what the person read is exactly what is brought in.

SKILL_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9 _.-]{0,63}")


def _skills_dir(folder, *more):
    return engine.own_dir(folder, "skills", *more)


def _skill_file(name):
    return re.sub(r"[^A-Za-z0-9_.-]", "_", name) + ".md"


def skill_heading(text):
    """(name, description) of a skill text: "name: X" or "# X" on its first non-blank line."""
    lines = [line.strip() for line in text.splitlines()]
    lines = [line for line in lines if line and line != "---"]
    if not lines:
        raise EngineError("the skill is empty")
    first = lines[0]
    match = re.fullmatch(r"(?:name:\s*|#\s+)(.+)", first)
    if not match:
        raise EngineError("the skill has no name at the top (\"name: …\" or \"# …\")")
    name = match.group(1).strip()
    if not SKILL_NAME.fullmatch(name):
        raise EngineError("a skill name is letters, digits, spaces, dots, dashes and underscores, at most 64")
    description = ""
    for line in lines[1:]:
        found = re.fullmatch(r"description:\s*(.+)", line)
        if found:
            description = found.group(1).strip()
            break
        if not line.startswith(("name:", "#")):
            description = line
            break
    return name, description[:300]


def skills_list(folder):
    out = []
    base = _skills_dir(folder, "kept")
    for entry in sorted(os.scandir(base), key=lambda e: e.name):
        if not entry.name.endswith(".md") or not entry.is_file(follow_symlinks=False):
            continue
        raw = engine.read_plain(entry.path, MAX_SKILL_BYTES) or b""
        with contextlib.suppress(EngineError):
            name, description = skill_heading(raw.decode("utf-8", "replace"))
            out.append({"name": name, "description": description})
    return out


def skills_import(folder, raw):
    if len(raw) > MAX_SKILL_BYTES:
        raise EngineError("the skill is longer than " + str(MAX_SKILL_BYTES // 1024) + " KB")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise EngineError("the skill is not UTF-8 text")
    name, description = skill_heading(text)
    token = "s" + sha(raw)[:32]
    engine.write_atomic(os.path.join(_skills_dir(folder, "pending"), token + ".md"), raw)
    return {"pending": name, "token": token, "description": description}


def _pending_path(folder, token):
    if not re.fullmatch(r"s[0-9a-f]{32}", token or ""):
        raise EngineError("that is not a skill token")
    return os.path.join(_skills_dir(folder, "pending"), token + ".md")


def skills_show(folder, token):
    raw = engine.read_plain(_pending_path(folder, token), MAX_SKILL_BYTES)
    if raw is None:
        raise EngineError("that skill is no longer waiting; paste it again")
    return raw.decode("utf-8", "replace")


def skills_bring(folder, token):
    path = _pending_path(folder, token)
    raw = engine.read_plain(path, MAX_SKILL_BYTES)
    if raw is None:
        raise EngineError("that skill is no longer waiting; paste it again")
    name, _ = skill_heading(raw.decode("utf-8"))
    engine.write_atomic(os.path.join(_skills_dir(folder, "kept"), _skill_file(name)), raw)
    with contextlib.suppress(OSError):
        os.unlink(path)
    return name


def skills_remove(folder, name):
    if not SKILL_NAME.fullmatch(name or ""):
        raise EngineError("that is not a skill name")
    for skill in skills_list(folder):
        if skill["name"] == name:
            os.unlink(os.path.join(_skills_dir(folder, "kept"), _skill_file(name)))
            return
    raise EngineError("there is no skill named " + name)


# ---------------------------------------------------------------------------------------------
# Getting to know you

KNOW_SOURCES = ("sessions", "codex", "repos", "github")
NUMBERED = re.compile(r"^(\d+)\. (.*?)\s*\(from ([^)]*)\)\s*$")
DRAFT = (".summary", "know", "draft.md")


def draft_path(folder):
    return os.path.join(engine.data_dir(folder), *DRAFT)


def allowed_sources(grants):
    chosen = (grants or {}).get("know_sources")
    chosen = chosen if isinstance(chosen, dict) else {}
    return [s for s in KNOW_SOURCES if chosen.get(s, True) is not False]


def draft_lines(text):
    """The draft's (target, n, text, source) lines, numbered afresh from 1 in order."""
    out, target, n = [], "", 0
    for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n"):
        line = line.rstrip()
        if line.startswith("## "):
            target = line[3:].strip()
            continue
        match = NUMBERED.match(line.strip())
        if match:
            n += 1
            out.append((target, n, match.group(2), match.group(3)))
    return out


def write_draft(folder, answer):
    lines = draft_lines(answer)
    if not lines:
        return 0
    parts, target = [], None
    for line_target, n, text, source in lines:
        if line_target != target:
            target = line_target
            parts.append(("\n" if parts else "") + "## " + (target or "About you"))
        parts.append(str(n) + ". " + text + " (from " + source + ")")
    path = draft_path(folder)
    os.close(engine._open_dirs(engine.data_dir(folder), DRAFT[:-1]))
    engine.write_atomic(path, ("\n".join(parts) + "\n").encode("utf-8"))
    return len(lines)


def parse_words(words):
    words = words.strip()
    if words == "keep all":
        return set()
    match = re.fullmatch(r"strike:\s*(\d+(?:\s*,\s*\d+)*)", words)
    if not match:
        raise EngineError("the words are \"keep all\" or \"strike: \" and line numbers")
    return set(int(x) for x in re.split(r"\s*,\s*", match.group(1)))


def keep_draft(folder, words):
    """Writes the unstruck draft lines into the manual, one section per heading; gives the count."""
    struck = parse_words(words)
    raw = engine.read_plain(draft_path(folder), MAX_TEXT_BYTES)
    if raw is None:
        raise EngineError("there is no draft to keep; draft it first")
    groups = {}
    order = []
    target = ""
    for line in raw.decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "\n").split("\n"):
        if line.startswith("## "):
            target = line[3:].strip()
            continue
        match = NUMBERED.match(line)
        if not match or int(match.group(1)) in struck:
            continue
        if target not in groups:
            groups[target] = []
            order.append(target)
        groups[target].append("- " + match.group(2))
    path = manual_path(folder)
    before = read_manual(folder)
    text = (before or b"").decode("utf-8")
    record = _read_json(_state_file(folder, "manual.json"), {})
    was_recorded = before is None or record.get("sha256") == sha(before)
    for target in order:
        text = fill_section(text, target or "About you", "\n".join(groups[target]))
    kept = sum(len(v) for v in groups.values())
    os.close(engine._open_dirs(engine.data_dir(folder), ("me",)))
    data = text.encode("utf-8")
    engine.write_atomic(path, data)
    # The person saw and kept these lines; record them, unless the manual already held changes
    # nobody had looked at (those wait for the manual card).
    if was_recorded:
        engine.write_atomic(_state_file(folder, "manual.recorded"), data)
        _write_json(_state_file(folder, "manual.json"), {"sha256": sha(data), "at": engine.now_iso()})
    with contextlib.suppress(OSError):
        os.unlink(draft_path(folder))
    return kept
