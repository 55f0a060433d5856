"""The engine's data-folder work for the runner: settings writes (order-keeping, queued while a
run holds the folder), the ledger of jobs and spend, and the change history.

Python 3 standard library only. Every program started here gets its values as separate
arguments; nothing goes through a shell.
"""

import contextlib
import datetime
import errno
import fcntl
import hashlib
import json
import os
import stat
import subprocess
import tempfile

ENGINE_VERSION = 1
SETTING_FILES = ("config.json", "jobs.json")
MAX_SETTING_BYTES = 8 * 1024 * 1024
LEDGER_LAST = 20
LEDGER_MAX_BYTES = 4 * 1024 * 1024


class EngineError(Exception):
    """A refusal with a plain reason for the person."""


# ---------------------------------------------------------------------------------------------
# Places


def data_dir(folder):
    """The data folder of a Velmor folder, refused when it is missing or a link."""
    if not os.path.isabs(folder):
        raise EngineError("the Velmor folder must be an absolute path")
    data = os.path.join(folder, "data")
    try:
        info = os.lstat(data)
    except FileNotFoundError:
        raise EngineError("the Velmor folder has no data folder")
    if stat.S_ISLNK(info.st_mode):
        raise EngineError("the data folder is a link to somewhere else")
    if not stat.S_ISDIR(info.st_mode):
        raise EngineError("the data folder is not a folder")
    return data


def _open_dirs(base, parts, mode=0o700):
    """Walks `parts` below the folder `base` one descriptor at a time: each part is made when
    missing, then opened without following a link, so nothing is ever made through one. Gives
    the descriptor of the last folder; the caller closes it."""
    flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
    try:
        fd = os.open(base, flags)
    except OSError as error:
        if error.errno in (errno.ELOOP, errno.ENOTDIR):
            raise EngineError("the engine's own folder is a link to somewhere else")
        raise
    try:
        for part in parts:
            with contextlib.suppress(FileExistsError):
                os.mkdir(part, mode, dir_fd=fd)
            try:
                child = os.open(part, flags, dir_fd=fd)
            except OSError as error:
                if error.errno in (errno.ELOOP, errno.ENOTDIR):
                    raise EngineError("the engine's own folder is a link to somewhere else")
                raise
            os.close(fd)
            fd = child
    except BaseException:
        os.close(fd)
        raise
    return fd


def own_dir(folder, *parts):
    data = data_dir(folder)
    os.close(_open_dirs(data, (".runner",) + parts))
    return os.path.join(data, ".runner", *parts)


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ")


# ---------------------------------------------------------------------------------------------
# Order-keeping JSON text: the file's own top-level key order, one level down too; new keys after
# the known ones in ascending order; deeper objects sorted; two spaces per level.


def top_level_keys(text):
    depth = 0
    in_string = False
    expect_key = False
    current = []
    keys = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if in_string:
            if c == "\\":
                if i + 1 >= n:
                    break
                current.append(c)
                current.append(text[i + 1])
                i += 2
                continue
            if c == '"':
                in_string = False
                if depth == 1:
                    if expect_key:
                        keys.append("".join(current))
                    expect_key = False
            else:
                current.append(c)
        else:
            if c == '"':
                in_string = True
                current = []
            elif c in "{[":
                depth += 1
                if depth == 1 and c == "{":
                    expect_key = True
            elif c in "}]":
                depth -= 1
                if depth == 0:
                    break
            elif c == "," and depth == 1:
                expect_key = True
        i += 1
    return keys


def nested_keys(text, key):
    probe = '"' + key + '"'
    at = text.find(probe)
    if at < 0:
        return []
    i = at + len(probe)
    while i < len(text) and text[i] in " :\n\t":
        i += 1
    if i < len(text) and text[i] == "{":
        return top_level_keys(text[i:])
    return []


def _placed(obj, order):
    seen = set()
    out = []
    for key in order:
        if key in obj and key not in seen:
            seen.add(key)
            out.append(key)
    out.extend(sorted(k for k in obj if k not in seen))
    return out


def _scalar(value):
    if isinstance(value, float) and (value != value or value in (float("inf"), float("-inf"))):
        raise ValueError("a number without a JSON form")
    return json.dumps(value, ensure_ascii=False, allow_nan=False)


def encode(value, indent, order):
    if isinstance(value, dict):
        if not value:
            return "{}"
        lines = []
        for key in _placed(value, order):
            lines.append(indent + "  " + _scalar(key) + ": " + encode(value[key], indent + "  ", []))
        return "{\n" + ",\n".join(lines) + "\n" + indent + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        lines = [indent + "  " + encode(item, indent + "  ", []) for item in value]
        return "[\n" + ",\n".join(lines) + "\n" + indent + "]"
    if value is None:
        return "null"
    return _scalar(value)


def ordered_text(obj, existing_text):
    order = top_level_keys(existing_text)
    lines = []
    for key in _placed(obj, order):
        lines.append("  " + _scalar(key) + ": " + encode(obj[key], "  ", nested_keys(existing_text, key)))
    return "{\n" + ",\n".join(lines) + "\n}\n"


# ---------------------------------------------------------------------------------------------
# Safe reads and writes inside the data folder


def read_plain(path, limit=MAX_SETTING_BYTES):
    """Bytes of a plain file reached without a link; None when it is missing."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
    except FileNotFoundError:
        return None
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise EngineError(os.path.basename(path) + " is a link to another file")
        raise EngineError(os.path.basename(path) + " could not be read (" + error.strerror + ")")
    with os.fdopen(fd, "rb") as handle:
        info = os.fstat(handle.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise EngineError(os.path.basename(path) + " is not a plain file")
        if info.st_nlink > 1:
            raise EngineError(os.path.basename(path) + " has a second name elsewhere (a hard link)")
        if info.st_size > limit:
            raise EngineError(os.path.basename(path) + " is over the size limit")
        return handle.read(limit + 1)


def write_atomic(path, data, mode=0o600):
    folder = os.path.dirname(path)
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(fd, "wb") as handle:
            handle.write(data)
            handle.flush()
            os.fsync(handle.fileno())
        os.chmod(temp, mode)
        os.replace(temp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise


# ---------------------------------------------------------------------------------------------
# Settings writes


def parse_setting(name, raw):
    if name not in SETTING_FILES:
        raise EngineError("only config.json and jobs.json can be written")
    if len(raw) > MAX_SETTING_BYTES:
        raise EngineError("the new " + name + " is over the size limit")
    try:
        value = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise EngineError("the new " + name + " is not valid JSON")
    if not isinstance(value, dict):
        raise EngineError("the new " + name + " is not one JSON object")
    return value


def _apply(folder, name, value):
    target = os.path.join(data_dir(folder), name)
    existing = read_plain(target)
    existing_text = existing.decode("utf-8", "replace") if existing is not None else ""
    text = ordered_text(value, existing_text)
    write_atomic(target, text.encode("utf-8"), mode=0o644 if existing is None else _mode_of(target))
    history_record(folder, "setting " + name)


def _mode_of(path):
    try:
        return stat.S_IMODE(os.lstat(path).st_mode)
    except OSError:
        return 0o644


def write_setting(folder, name, raw):
    """Writes at once, or queues the write while another run holds the folder.

    Returns "written" or "queued"."""
    value = parse_setting(name, raw)
    queue = own_dir(folder, "queue")
    with folder_lock(folder, wait=False) as held:
        if held:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(os.path.join(queue, name))
            _apply(folder, name, value)
            return "written"
    write_atomic(os.path.join(queue, name), json.dumps(value, ensure_ascii=False).encode("utf-8"))
    return "queued"


def _queued_value(folder, name, value):
    """A queued jobs.json holds the list as it was read before the run that held the folder, which
    may have kept its record or switched a job meanwhile: only the time overrides under "settings"
    land, on the jobs as they are now."""
    if name != "jobs.json":
        return value
    try:
        current = json.loads((read_plain(os.path.join(data_dir(folder), name)) or b"{}").decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError, EngineError):
        return value
    if not isinstance(current, dict):
        return value
    if "settings" in value:
        current["settings"] = value["settings"]
    else:
        current.pop("settings", None)
    return current


def apply_queued(folder):
    """Applies the waiting setting writes; each lands in the ledger as applied or failed."""
    try:
        queue = own_dir(folder, "queue")
    except (EngineError, OSError):
        return
    for name in SETTING_FILES:
        path = os.path.join(queue, name)
        try:
            raw = read_plain(path)
        except EngineError as error:
            record(folder, "setting " + name, "failed: " + str(error))
            continue
        if raw is None:
            continue
        try:
            _apply(folder, name, _queued_value(folder, name, parse_setting(name, raw)))
            status = "applied"
        except (EngineError, OSError, ValueError) as error:
            status = "failed: " + str(error)
        with contextlib.suppress(OSError):
            os.unlink(path)
        record(folder, "setting " + name, status)


@contextlib.contextmanager
def folder_lock(folder, wait=True):
    """The folder's run lock. Yields whether it is held; queued writes are applied on release."""
    path = os.path.join(own_dir(folder), "run.lock")
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB))
            held = True
        except BlockingIOError:
            held = False
        if held:
            # A run that died left its queued writes behind: they land now.
            apply_queued(folder)
        yield held
        if held:
            apply_queued(folder)
    finally:
        os.close(fd)


# ---------------------------------------------------------------------------------------------
# Ledger


def record(folder, job, status, usd=0.0):
    line = json.dumps({"at": now_iso(), "job": job, "status": status, "usd": float(usd)}, ensure_ascii=False)
    path = os.path.join(own_dir(folder), "ledger.jsonl")
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        os.write(fd, (line + "\n").encode("utf-8"))
    finally:
        os.close(fd)


def _entries(folder):
    path = os.path.join(own_dir(folder), "ledger.jsonl")
    raw = read_plain(path, LEDGER_MAX_BYTES * 4)
    if raw is None:
        return []
    raw = raw[-LEDGER_MAX_BYTES:]
    out = []
    for line in raw.decode("utf-8", "replace").splitlines():
        try:
            entry = json.loads(line)
        except (ValueError, RecursionError):
            continue
        if isinstance(entry, dict) and isinstance(entry.get("at"), str):
            out.append(entry)
    return out


def ledger(folder, plan_route):
    today = datetime.datetime.now().astimezone()
    day_usd = 0.0
    month_usd = 0.0
    entries = _entries(folder)
    for entry in entries:
        usd = entry.get("usd")
        if not isinstance(usd, (int, float)) or isinstance(usd, bool):
            continue
        try:
            at = datetime.datetime.strptime(entry["at"], "%Y-%m-%dT%H:%M:%SZ")
        except ValueError:
            continue
        local = at.replace(tzinfo=datetime.timezone.utc).astimezone()
        if (local.year, local.month) == (today.year, today.month):
            month_usd += usd
            if local.day == today.day:
                day_usd += usd
    last = [{"job": e.get("job", ""), "status": e.get("status", ""), "at": e["at"]} for e in entries[-LEDGER_LAST:]]
    return {
        "today_usd": round(day_usd, 4),
        "month_usd": round(month_usd, 4),
        "cost_kind": "list-price" if plan_route else "billed",
        "last": last,
    }


# ---------------------------------------------------------------------------------------------
# Change history: a git folder of its own in Velmor's private data place, one per data folder, so
# neither a repository the person keeps in the data folder nor anything an AI run writes there
# can steer it. Whether it is on is Velmor's own record beside it, never a folder's existence.
# git runs from its fixed place with no system or global config, no hooks and no fsmonitor.

GIT = "/usr/bin/git"


def _history_root():
    base = os.environ.get("XDG_DATA_HOME") or ""
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".local", "share")
    return base


def _history_place(folder):
    """(folder descriptor path, key) of this data folder's history; the place is made private."""
    data = os.path.realpath(data_dir(folder))
    key = hashlib.sha256(data.encode("utf-8", "surrogateescape")).hexdigest()[:32]
    base = _history_root()
    os.makedirs(base, mode=0o700, exist_ok=True)
    os.close(_open_dirs(base, ("velmor", "history")))
    place = os.path.join(base, "velmor", "history")
    info = os.lstat(place)
    if info.st_uid != os.getuid():
        raise EngineError("the history place belongs to someone else")
    if stat.S_IMODE(info.st_mode) & 0o077:
        os.chmod(place, 0o700)
    return place, key


def _history_dir(folder):
    place, key = _history_place(folder)
    return os.path.join(place, key + ".git")


def _on_record(folder):
    place, key = _history_place(folder)
    return os.path.join(place, key + ".on")


def _git(folder, *words):
    data = data_dir(folder)
    argv = [GIT, "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false",
            "--git-dir=" + _history_dir(folder), "--work-tree=" + data] + list(words)
    env = {name: value for name, value in os.environ.items() if not name.startswith("GIT_")}
    env.update({"GIT_AUTHOR_NAME": "Velmor", "GIT_AUTHOR_EMAIL": "velmor@localhost",
                "GIT_COMMITTER_NAME": "Velmor", "GIT_COMMITTER_EMAIL": "velmor@localhost",
                "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null",
                "GIT_TERMINAL_PROMPT": "0"})
    return subprocess.run(argv, cwd=data, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, check=False)


def history_on_now(folder):
    record_path = _on_record(folder)
    try:
        info = os.lstat(record_path)
    except FileNotFoundError:
        return False
    return stat.S_ISREG(info.st_mode) and os.path.isdir(_history_dir(folder))


def history_status(folder):
    return {"history": history_on_now(folder)}


def history_switch(folder, on):
    record_path = _on_record(folder)
    if not on:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(record_path)
        return
    if history_on_now(folder):
        raise EngineError("the data folder already keeps a history")
    history = _history_dir(folder)
    if os.path.islink(history):
        raise EngineError("the history folder is a link to somewhere else")
    if not os.path.isdir(history):
        result = _git(folder, "init", "--quiet")
        if result.returncode != 0:
            raise EngineError("git could not start the history: " + result.stderr.decode("utf-8", "replace").strip()[-200:])
        with open(os.path.join(history, "info", "exclude"), "a", encoding="utf-8") as handle:
            handle.write("/.history/\n/.runner/\n")
    write_atomic(record_path, (os.path.realpath(data_dir(folder)) + "\n").encode("utf-8"))
    history_record(folder, "history on")


def history_record(folder, message):
    if not history_on_now(folder):
        return
    _git(folder, "add", "--all", "--", ".")
    _git(folder, "commit", "--quiet", "--allow-empty", "--no-verify", "-m", message)
