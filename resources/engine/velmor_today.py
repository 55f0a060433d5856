"""The Today page and the task story pages: the words the AI run is asked for, and the page
files it leaves in the data folder's .summary (today.md with its head line and today.json, or
task-ID.md). The application reads these files; it never writes them.

Python 3 standard library only. The engine module is handed in, so its folder checks and atomic
writes are the ones used here.
"""

import datetime
import json
import os
import re
import stat

TASK_ID = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,79}")
MAX_READ_BYTES = 1024 * 1024
MAX_PAGE_BYTES = 1024 * 1024


def valid_task(task):
    return task is None or bool(TASK_ID.fullmatch(task))


def summary_dir(engine, folder):
    """The .summary folder of the data folder, made when missing; never through a link."""
    data = engine.data_dir(folder)
    os.close(engine._open_dirs(data, (".summary",)))
    return os.path.join(data, ".summary")


def _read_json(path):
    """A regular file of at most 1 MiB read as JSON, else None."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as handle:
        info = os.fstat(handle.fileno())
        if not stat.S_ISREG(info.st_mode) or info.st_size > MAX_READ_BYTES:
            return None
        try:
            return json.loads(handle.read(MAX_READ_BYTES + 1).decode("utf-8"))
        except (ValueError, RecursionError):
            return None


def prompt(engine, folder, task=None, now=None):
    """The request for the AI run: what the runner's summaries say, and what page to write."""
    if not valid_task(task):
        raise engine.EngineError("a task id is a plain name of letters, digits, '.', '_' and '-'")
    place = summary_dir(engine, folder)
    now = now or datetime.datetime.now().astimezone()
    summary = _read_json(os.path.join(place, "summary.json"))
    for_you = _read_json(os.path.join(place, "for-you.json"))
    facts = {"today": now.strftime("%A %d %B %Y"), "summary": summary, "for_you": for_you}
    if task is not None:
        tasks = summary.get("tasks") if isinstance(summary, dict) else None
        found = [t for t in tasks or [] if isinstance(t, dict) and t.get("id") == task]
        if not found:
            raise engine.EngineError("the summary lists no task " + task)
        facts = {"today": facts["today"], "task": found[0]}
        ask = ("Write the story of this one task for its owner, in Markdown: what it is, what happened so "
               "far and what comes next. Start with a heading naming the task.")
    else:
        ask = ("Write the person's Today page in Markdown: a short heading for the day, then what is "
               "going on right now in one sentence, what waits on them, and what landed recently. "
               "Keep it short and plain.")
    return (ask + " Answer with the page only; use no tools.\n\nWhat Velmor knows, as JSON:\n" +
            json.dumps(facts, ensure_ascii=False, sort_keys=True)[:200000])


def head_line(now):
    """The page's first line: when it was written (local time) and generated (UTC, no fraction)."""
    utc = now.astimezone(datetime.timezone.utc).replace(microsecond=0)
    return "<!-- written %s generated_at %s -->" % (now.strftime("%H:%M %Y-%m-%d"),
                                                    utc.strftime("%Y-%m-%dT%H:%M:%SZ"))


def _first_words(text):
    for line in text.splitlines():
        words = line.strip().lstrip("#").strip()
        if words:
            return words[:300]
    return None


def write_page(engine, folder, task, text, now=None):
    """Writes today.md and today.json, or task-ID.md; gives the page's file name."""
    if not valid_task(task):
        raise engine.EngineError("a task id is a plain name of letters, digits, '.', '_' and '-'")
    body = (text or "").strip()
    if not body:
        raise engine.EngineError("the AI answered with no page")
    page = (head_line(now or datetime.datetime.now().astimezone()) + "\n" + body + "\n").encode("utf-8")
    if len(page) > MAX_PAGE_BYTES:
        raise engine.EngineError("the page the AI wrote is larger than 1 MiB")
    place = summary_dir(engine, folder)
    name = "today.md" if task is None else "task-" + task + ".md"
    engine.write_atomic(os.path.join(place, name), page)
    if task is None:
        stamp = (now or datetime.datetime.now().astimezone()).astimezone(datetime.timezone.utc)
        words = {"written_at": stamp.replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ")}
        first = _first_words(body)
        if first:
            words["right_now"] = first
        engine.write_atomic(os.path.join(place, "today.json"),
                            (json.dumps(words, ensure_ascii=False, sort_keys=True) + "\n").encode("utf-8"))
    return name
