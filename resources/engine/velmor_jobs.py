"""The scheduled jobs in the data folder's jobs.json: the list the application reads, the on
switch, removal, a reminder's run and its done mark, new reminders, and each job's log.

jobs.json holds {"jobs": [job, ...], "settings": {name: {"calendar": [...], "interval": n}}}.
A job carries the keys of the list reply (snake_case); "settings" holds the application's time
overrides, which the list shows in place of the job's own times.

Python 3 standard library only. The engine module is handed in, so its folder checks, lock and
atomic writes are the ones used here.
"""

import datetime
import json
import os
import re
import time

FILE = "jobs.json"
MAX_NAME = 100
MAX_TEXT = 2000
MAX_MINUTES = 366 * 24 * 60
LOCK_TRIES = 20
LOCK_PAUSE = 0.25
LOG_LINES = 40

TEXT_KEYS = ("description", "source", "when", "runs", "uses_model", "last_run", "note", "at", "text", "title", "then")
INT_KEYS = ("exit", "seconds", "interval")
FLAG_KEYS = ("on", "done")
REQUIRED_TEXT = {"description": "", "when": "", "runs": "job"}

CLOCK = re.compile(r"(?:at\s+)?(\d{1,2})(?:[:.](\d{2}))?\s*(am|pm|a\.m\.|p\.m\.)?")


def valid_name(name):
    """A job name goes on command lines and into the log: never an option, a path or a control."""
    return (isinstance(name, str) and 0 < len(name) <= MAX_NAME and not name.startswith("-")
            and not any(ord(c) < 0x20 or c in "\x7f/\\" for c in name))


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def now_text(moment=None):
    moment = moment or datetime.datetime.now().astimezone()
    return moment.replace(microsecond=0).isoformat()


# ---------------------------------------------------------------------------------------------
# Reading


def read(engine, folder):
    """jobs.json's object; an empty one when the file is missing."""
    raw = engine.read_plain(os.path.join(engine.data_dir(folder), FILE))
    if raw is None:
        return {}
    try:
        value = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise engine.EngineError("jobs.json is not valid JSON; fix it or write it again")
    if not isinstance(value, dict):
        raise engine.EngineError("jobs.json is not one JSON object")
    if "jobs" in value and not isinstance(value["jobs"], list):
        raise engine.EngineError("jobs.json's jobs is not a list")
    return value


def _calendar(value):
    if not isinstance(value, list):
        return None
    entries = []
    for entry in value:
        if not isinstance(entry, dict) or not all(_is_int(v) for v in entry.values()):
            return None
        entries.append(dict(entry))
    return entries


def _listed(job, override):
    out = {"name": job["name"]}
    for key in TEXT_KEYS:
        if isinstance(job.get(key), str):
            out[key] = job[key]
    for key in INT_KEYS:
        if _is_int(job.get(key)):
            out[key] = job[key]
    for key in FLAG_KEYS:
        if isinstance(job.get(key), bool):
            out[key] = job[key]
    cost = job.get("cost_usd")
    if isinstance(cost, (int, float)) and not isinstance(cost, bool):
        out["cost_usd"] = float(cost)
    calendar = _calendar(job.get("calendar"))
    if calendar is not None:
        out["calendar"] = calendar
    for key, fallback in REQUIRED_TEXT.items():
        out.setdefault(key, fallback)
    # A time override replaces the job's own times.
    if isinstance(override, dict):
        calendar = _calendar(override.get("calendar"))
        if calendar is not None:
            out["calendar"] = calendar
            out.pop("interval", None)
        elif _is_int(override.get("interval")) and override["interval"] > 0:
            out["interval"] = override["interval"]
            out.pop("calendar", None)
    return out


def listing(obj):
    """The list reply and the number of entries left out as unreadable."""
    settings = obj.get("settings") if isinstance(obj.get("settings"), dict) else {}
    jobs, seen, skipped = [], set(), 0
    for job in obj.get("jobs", []):
        if not isinstance(job, dict) or not valid_name(job.get("name")) or job["name"] in seen:
            skipped += 1
            continue
        seen.add(job["name"])
        jobs.append(_listed(job, settings.get(job["name"])))
    return {"jobs": jobs}, skipped


def find(obj, name):
    for job in obj.get("jobs", []):
        if isinstance(job, dict) and job.get("name") == name:
            return job
    raise KeyError(name)


def log_lines(engine, folder, name):
    """The job's recent runs from the ledger, newest last: time, a tab, how it went."""
    lines = []
    for entry in engine._entries(folder):
        if entry.get("job") in ("job " + name, "reminder " + name):
            lines.append(str(entry.get("at", "")) + "\t" + str(entry.get("status", "")))
    return lines[-LOG_LINES:]


# ---------------------------------------------------------------------------------------------
# Changing


def edit(engine, folder, change):
    """Runs change(obj) on jobs.json under the folder lock and writes the object back, atomically
    and in the file's own key order, when change says it changed. Gives change's result."""
    for attempt in range(LOCK_TRIES):
        with engine.folder_lock(folder, wait=False) as held:
            if held:
                return edit_held(engine, folder, change)
        if attempt + 1 < LOCK_TRIES:
            time.sleep(LOCK_PAUSE)
    raise engine.EngineError("a run holds the Velmor folder; try again when it ends")


def edit_held(engine, folder, change):
    """edit's work for a caller that already holds the folder lock."""
    obj = read(engine, folder)
    result, changed = change(obj)
    if changed:
        target = os.path.join(engine.data_dir(folder), FILE)
        existing = engine.read_plain(target)
        text = engine.ordered_text(obj, existing.decode("utf-8", "replace") if existing else "")
        engine.write_atomic(target, text.encode("utf-8"),
                            mode=0o644 if existing is None else engine._mode_of(target))
        engine.history_record(folder, "jobs.json changed")
    return result


def _named(engine, obj, name):
    try:
        return find(obj, name)
    except KeyError:
        raise engine.EngineError("there is no job named " + name)


def switch(engine, folder, name, on):
    def change(obj):
        job = _named(engine, obj, name)
        if job.get("on") is on:
            return None, False
        job["on"] = on
        return None, True
    edit(engine, folder, change)


def remove(engine, folder, name):
    def change(obj):
        job = _named(engine, obj, name)
        if job.get("source") != "user":
            raise engine.EngineError(name + " is one of Velmor's own jobs; switch it off instead")
        if job.get("on") is True:
            raise engine.EngineError(name + " is on; switch it off first")
        obj["jobs"] = [j for j in obj["jobs"] if j is not job]
        settings = obj.get("settings")
        if isinstance(settings, dict):
            settings.pop(name, None)
        return None, True
    edit(engine, folder, change)


def clear_need(engine, folder, name):
    """A reminder the person has seen: a one-time one is done. Gives whether anything changed."""
    def change(obj):
        job = _named(engine, obj, name)
        if job.get("runs") != "remind":
            raise engine.EngineError(name + " is not a reminder")
        if not isinstance(job.get("at"), str) or job.get("done") is True:
            return False, False
        job["done"] = True
        job.setdefault("last_run", now_text())
        return True, True
    changed = edit(engine, folder, change)
    if changed:
        engine.record(folder, "reminder " + name, "done")
    return changed


def run_reminder(engine, folder, name):
    """The run of a reminder job: the application shows the card; this keeps when it ran."""
    def change(obj):
        job = _named(engine, obj, name)
        if job.get("runs") != "remind":
            return job.get("runs"), False
        job["last_run"] = now_text()
        job["exit"] = 0
        job["seconds"] = 0
        return "remind", True
    runs = edit(engine, folder, change)
    if runs == "remind":
        engine.record(folder, "job " + name, "ok")
    return runs


def skill_of(engine, folder, name):
    """The skill a "skill" job runs: its "skill" text, else its own name."""
    job = _named(engine, read(engine, folder), name)
    if job.get("runs") != "skill":
        raise engine.EngineError(name + " is not a skill job")
    skill = job.get("skill")
    return skill if isinstance(skill, str) and skill else name


def record_run_held(engine, folder, name, started, status, seconds):
    """Keeps how a job's run went, for a caller that holds the folder lock; the job may have been
    removed meanwhile, which leaves nothing to keep."""
    def change(obj):
        try:
            job = find(obj, name)
        except KeyError:
            return None, False
        job["last_run"] = started
        job["exit"] = int(status)
        job["seconds"] = max(0, int(seconds))
        return None, True
    edit_held(engine, folder, change)
    engine.record(folder, "job " + name, "ok" if status == 0 else "failed, exit " + str(status))


# ---------------------------------------------------------------------------------------------
# New jobs from the person's words

CALENDAR_RANGES = {"Month": (1, 12), "Day": (1, 31), "Weekday": (0, 7), "Hour": (0, 23), "Minute": (0, 59)}
MIN_INTERVAL = 60
MAX_INTERVAL = 366 * 24 * 3600
MAX_CALENDAR = 24


def job_from_answer(engine, answer, skills):
    """The job the AI described, checked key by key; anything else is refused with a reason. The
    job starts switched off: the person switches it on."""
    text = (answer or "").strip()
    start, end = text.find("{"), text.rfind("}")
    try:
        spec = json.loads(text[start:end + 1]) if 0 <= start < end else None
    except (ValueError, RecursionError):
        spec = None
    if not isinstance(spec, dict):
        raise engine.EngineError("the AI did not describe a job")
    job = {}
    for key in ("name", "description", "when"):
        value = spec.get(key)
        if not isinstance(value, str) or not value.strip() or len(value) > MAX_TEXT:
            raise engine.EngineError("the job the AI described has no " + key)
        job[key] = value.strip()
    job["name"] = re.sub(r"[^a-z0-9]+", "-", job["name"].lower()).strip("-")[:40] or "job"
    runs = spec.get("runs")
    if runs == "skill":
        if spec.get("skill") not in skills:
            raise engine.EngineError("the job the AI described runs a skill Velmor does not have")
        job.update(runs="skill", skill=spec["skill"], uses_model="yes")
    elif runs == "remind":
        words = spec.get("text")
        if not isinstance(words, str) or not words.strip() or len(words) > MAX_TEXT:
            raise engine.EngineError("the reminder the AI described has no words")
        job.update(runs="remind", text=words.strip(), uses_model="no")
    else:
        raise engine.EngineError("the job the AI described neither reminds nor runs a skill")
    calendar, interval = spec.get("calendar"), spec.get("interval")
    if calendar is not None and interval is None:
        if not isinstance(calendar, list) or not 0 < len(calendar) <= MAX_CALENDAR:
            raise engine.EngineError("the job's times are not a list of calendar entries")
        for entry in calendar:
            if not isinstance(entry, dict) or not entry or not all(
                    key in CALENDAR_RANGES and _is_int(value)
                    and CALENDAR_RANGES[key][0] <= value <= CALENDAR_RANGES[key][1]
                    for key, value in entry.items()):
                raise engine.EngineError("one of the job's times is not a calendar entry")
        job["calendar"] = [dict(entry) for entry in calendar]
    elif interval is not None and calendar is None:
        if not _is_int(interval) or not MIN_INTERVAL <= interval <= MAX_INTERVAL:
            raise engine.EngineError("the job's interval is not between a minute and a year")
        job["interval"] = interval
    else:
        raise engine.EngineError("the job needs either calendar times or an interval")
    job.update(on=False, source="user")
    return job


def add_job(engine, folder, job):
    """Adds the job under a name no other job has; gives that name."""
    def change(obj):
        jobs = obj.setdefault("jobs", [])
        taken = {j.get("name") for j in jobs if isinstance(j, dict)}
        name, n = job["name"], 2
        while name in taken:
            name = "%s-%d" % (job["name"], n)
            n += 1
        jobs.append(dict(job, name=name))
        return name, True
    return edit(engine, folder, change)


# ---------------------------------------------------------------------------------------------
# New reminders


def _clock(text, now):
    match = CLOCK.fullmatch(text.strip().lower())
    if not match:
        return None
    hour, minute = int(match.group(1)), int(match.group(2) or 0)
    half = match.group(3)
    if half:
        if not 1 <= hour <= 12:
            return None
        hour = hour % 12 + (12 if half.startswith("p") else 0)
    if hour > 23 or minute > 59:
        return None
    moment = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
    if moment <= now:
        moment += datetime.timedelta(days=1)
    return moment


def reminder_time(engine, spec, now):
    if "in_minutes" in spec:
        minutes = spec["in_minutes"]
        if not _is_int(minutes) or not 0 < minutes <= MAX_MINUTES:
            raise engine.EngineError("in_minutes is a whole number of minutes, at most a year")
        return (now + datetime.timedelta(minutes=minutes)).replace(microsecond=0)
    at = spec.get("at")
    if isinstance(at, str):
        moment = _clock(at, now)
        if moment is None:
            raise engine.EngineError("the time is not a clock time like 17:30 or 5pm")
        return moment
    raise engine.EngineError("a reminder needs at or in_minutes")


def add_reminder(engine, folder, raw, on, now=None):
    """Adds a one-time reminder from {"spec": {"text", "at" | "in_minutes"}, "words"}; gives its name."""
    try:
        request = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise engine.EngineError("the new reminder is not valid JSON")
    spec = request.get("spec") if isinstance(request, dict) else None
    if not isinstance(spec, dict):
        raise engine.EngineError("the new reminder has no spec")
    text = spec.get("text")
    if not isinstance(text, str) or not text.strip() or len(text) > MAX_TEXT:
        raise engine.EngineError("a reminder needs its words, at most 2000 characters")
    now = now or datetime.datetime.now().astimezone()
    moment = reminder_time(engine, spec, now)

    def change(obj):
        jobs = obj.setdefault("jobs", [])
        taken = {j.get("name") for j in jobs if isinstance(j, dict)}
        base = "remind-" + moment.strftime("%Y%m%d-%H%M")
        name, n = base, 1
        while name in taken:
            n += 1
            name = base + "-" + str(n)
        jobs.append({"name": name, "description": "A reminder you asked for.", "runs": "remind",
                     "source": "user", "uses_model": "no", "on": on, "at": now_text(moment),
                     "when": "once, " + moment.strftime("%d %B at %H:%M"), "text": text.strip()})
        return name, True
    return edit(engine, folder, change)
