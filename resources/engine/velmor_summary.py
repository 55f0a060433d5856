"""The summary writer: reads the Markdown files of the data folder and writes the three files the
application reads from .summary: summary.json (what waits, recent events, tasks), for-you.json
(needs, decisions, file entries, projects, life areas, the work ledger by month). No AI run: it
only gathers what the files already say. Date-times are UTC without fractions.

Python 3 standard library only. The engine module is handed in, so its folder checks and atomic
writes are the ones used here.
"""

import contextlib
import datetime
import json
import os
import re
import stat

MAX_FILES = 20000
MAX_HEAD_BYTES = 64 * 1024
MAX_DEPTH = 4
TASK_ID = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,79}")
DAY = re.compile(r"\d{4}-\d{2}-\d{2}")
MONTH = re.compile(r"\d{4}-\d{2}")
TYPES = {"reports": "report", "decisions": "decision", "ideas": "idea", "briefs": "brief",
         "ledger": "ledger", "projects": "project", "life": "life"}
RECENT = 50


def _stamp(moment):
    return moment.astimezone(datetime.timezone.utc).replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ")


def _walk(data):
    """The Markdown files below the data folder, as (relative path, descriptor-safe text head,
    modified time); hidden folders and links are skipped, nothing is followed out."""
    found = []
    stack = [("", 0)]
    while stack and len(found) < MAX_FILES:
        rel, depth = stack.pop()
        try:
            names = sorted(os.listdir(os.path.join(data, rel) if rel else data))
        except OSError:
            continue
        for name in names:
            if name.startswith("."):
                continue
            path = os.path.join(rel, name) if rel else name
            try:
                info = os.lstat(os.path.join(data, path))
            except OSError:
                continue
            if stat.S_ISDIR(info.st_mode):
                if depth + 1 < MAX_DEPTH:
                    stack.append((path, depth + 1))
            elif stat.S_ISREG(info.st_mode) and name.lower().endswith(".md"):
                text = _head(os.path.join(data, path))
                if text is not None:
                    found.append((path, text, info.st_mtime))
                    if len(found) >= MAX_FILES:
                        break
    found.sort(key=lambda f: f[0])
    return found


def _head(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as handle:
        if not stat.S_ISREG(os.fstat(handle.fileno()).st_mode):
            return None
        return handle.read(MAX_HEAD_BYTES).decode("utf-8", "replace")


def front_matter(text):
    """The "key: value" lines between the opening and closing "---", and the text after them."""
    lines = text.replace("\r\n", "\n").split("\n")
    if not lines or lines[0].strip() != "---":
        return {}, text
    fields = {}
    for i in range(1, len(lines)):
        if lines[i].strip() == "---":
            return fields, "\n".join(lines[i + 1:])
        key, sep, value = lines[i].partition(":")
        if sep and key.strip() and not key.startswith((" ", "\t")):
            fields[key.strip().lower()] = value.strip().strip('"').strip("'")
    return {}, text


def _heading(body):
    for line in body.split("\n"):
        if line.startswith("# "):
            return line[2:].strip() or None
    return None


def _paragraph(body):
    words = []
    for line in body.split("\n"):
        if line.startswith("#") or not line.strip():
            if words:
                break
            continue
        words.append(line.strip())
    return " ".join(words)[:600] or None


def _day(fields, mtime, name):
    for text in (fields.get("date"), name[:10]):
        if text and DAY.fullmatch(text[:10]):
            return text[:10]
    return datetime.datetime.fromtimestamp(mtime).astimezone().strftime("%Y-%m-%d")


def _put(record, key, value):
    if value not in (None, "", [], {}):
        record[key] = value


def _ledger_month(rel, fields, body):
    stem = os.path.splitext(os.path.basename(rel))[0]
    if not MONTH.fullmatch(stem):
        return None
    month = {"month": stem, "path": rel}
    _put(month, "title", fields.get("title") or _heading(body))
    rows, group = [], None
    for line in body.split("\n"):
        if line.startswith("## "):
            group = line[3:].strip() or None
        elif line.startswith(("- ", "* ")) and line[2:].strip():
            row = {"what": line[2:].strip()}
            found = re.search(r"\s+\(for ([^()]+)\)$", row["what"])
            if found:
                row["for"] = found.group(1).strip()
                row["what"] = row["what"][:found.start()]
            _put(row, "group", group)
            rows.append(row)
    month["rows"] = rows
    return month


def gather(data, now):
    """The two records, from the folder's Markdown files."""
    today = now.astimezone().date()
    files, needs, decisions, projects, life, ledger, events, tasks = [], [], [], {}, [], [], [], []
    todo = []
    for rel, text, mtime in _walk(data):
        fields, body = front_matter(text)
        top = rel.split("/")[0] if "/" in rel else ""
        kind = TYPES.get(top, "note")
        stem = os.path.splitext(os.path.basename(rel))[0]
        title = fields.get("title") or _heading(body) or stem
        day = _day(fields, mtime, os.path.basename(rel))
        project = fields.get("project") or None
        entry = {"key": rel, "path": rel, "type": kind, "title": title, "date": day}
        _put(entry, "project", project)
        _put(entry, "status_words", fields.get("status"))
        _put(entry, "summary", fields.get("summary") or _paragraph(body))
        files.append(entry)
        if project:
            known = projects.setdefault(project, {"key": project, "slug": project})
            if day > known.get("last_touched", ""):
                known["last_touched"] = day
        if kind == "report":
            moment = datetime.datetime.fromtimestamp(mtime, datetime.timezone.utc)
            events.append({"kind": "report-landed", "at": _stamp(moment), "date": day, "line": title,
                           "source": {"path": rel}})
            if (fields.get("status") or "").lower().startswith("waiting"):
                need = {"key": "report:" + rel, "source": "report", "since": day,
                        "for_you": {"headline": title}, "action": {"kind": "open_report", "target": rel}}
                _put(need, "project", project)
                _put(need["for_you"], "body", _paragraph(body))
                needs.append(need)
                todo.append({"text": title})
        elif kind == "decision":
            decision = {"key": rel, "id": stem, "path": rel, "name": title}
            _put(decision, "status", fields.get("status"))
            _put(decision, "project", project)
            revisit = fields.get("revisit")
            if revisit:
                decision["revisit"] = revisit
                if DAY.fullmatch(revisit[:10]):
                    with_day = datetime.date.fromisoformat(revisit[:10])
                    decision["days_to_revisit"] = (with_day - today).days
            decisions.append(decision)
        elif kind == "project" and rel.count("/") == 1:
            known = projects.setdefault(stem, {"key": stem, "slug": stem})
            known["title"] = title
            known["path"] = rel
            if day > known.get("last_touched", ""):
                known["last_touched"] = day
            card = {}
            _put(card, "state", fields.get("state") or fields.get("status"))
            _put(card, "next", fields.get("next"))
            _put(card, "whose", fields.get("whose"))
            if card:
                known["card"] = card
        elif kind == "life" and rel.count("/") == 1:
            area = {"key": stem, "domain": fields.get("domain") or stem}
            words = {}
            _put(words, "headline", fields.get("title") or _heading(body))
            _put(words, "body", _paragraph(body))
            if words:
                area["for_you"] = words
            life.append(area)
        elif kind == "ledger":
            month = _ledger_month(rel, fields, body)
            if month:
                ledger.append(month)
        elif kind == "brief" and TASK_ID.fullmatch(stem):
            task = {"id": stem, "kind": "brief", "what": title, "state": fields.get("status") or "open",
                    "first": day, "last": day, "sources": [{"path": rel}]}
            _put(task, "project", project)
            tasks.append(task)
    events.sort(key=lambda e: e["at"], reverse=True)
    generated = _stamp(now)
    summary = {"version": 1, "generated_at": generated, "needs_you": {"todo": todo},
               "recent": events[:RECENT], "tasks": tasks}
    for_you = {"version": 1, "generated_at": generated, "needs": needs, "decisions": decisions,
               "files": files, "projects": sorted(projects.values(), key=lambda p: p["key"]), "life": life,
               "ledger": ledger}
    return summary, for_you


MAX_PROJECTS = 200
PROJECT_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._ -]{0,79}")
PROJECT_PAGE = """---
title: {name}
folder: {path}
---
# {name}

The project in {path}. Velmor wrote this page when the folder became one of your projects; say
where it stands (`state:`), what is next (`next:`) and whose move it is (`whose:`), and the
Projects page shows it.
"""


def project_places(grants, top):
    """(name, path) of each project the person gave Velmor, as the application counts them: a repo
    itself, and every folder inside a folder of projects; hidden ones, links, Velmor's own folder
    and a second project of the same name are left out."""
    found, names = [], set()
    grants = grants if isinstance(grants, dict) else {}

    def take(path):
        name = os.path.basename(path.rstrip("/"))
        if not PROJECT_NAME.fullmatch(name) or name.endswith(".") or name in names:
            return
        if os.path.realpath(path) == os.path.realpath(top):
            return
        names.add(name)
        found.append((name, path))

    for kind in ("repos_folders", "repos"):
        for place in grants.get(kind) or []:
            if not isinstance(place, str) or not os.path.isabs(place) or os.path.islink(place):
                continue
            if not os.path.isdir(place):
                continue
            if kind == "repos":
                take(place)
                continue
            with contextlib.suppress(OSError):
                for entry in sorted(os.scandir(place), key=lambda e: e.name.lower()):
                    if not entry.name.startswith(".") and entry.is_dir(follow_symlinks=False):
                        take(entry.path)
    return found[:MAX_PROJECTS]


def write_project_pages(engine, folder, grants):
    """A page under projects/ for each project folder that has none yet; a page already there,
    the person's or an older one of Velmor's, is never touched. Gives how many were written."""
    data = engine.data_dir(folder)
    places = project_places(grants, folder)
    if not places:
        return 0
    os.close(engine._open_dirs(data, ("projects",), 0o755))
    written = 0
    for name, path in places:
        page = os.path.join(data, "projects", name + ".md")
        try:
            fd = os.open(page, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
        except FileExistsError:
            continue
        with os.fdopen(fd, "wb") as handle:
            handle.write(PROJECT_PAGE.format(name=name, path=path).encode("utf-8"))
        written += 1
    return written


def write(engine, folder, now=None, grants=None):
    """Writes summary.json and for-you.json atomically, after a page for each new project folder;
    gives what it counted."""
    data = engine.data_dir(folder)
    with contextlib.suppress(OSError):
        write_project_pages(engine, folder, grants)
    os.close(engine._open_dirs(data, (".summary",)))
    place = os.path.join(data, ".summary")
    now = now or datetime.datetime.now().astimezone()
    summary, for_you = gather(data, now)
    for name, record in (("summary.json", summary), ("for-you.json", for_you)):
        text = json.dumps(record, ensure_ascii=False, sort_keys=True, separators=(",", ":")) + "\n"
        engine.write_atomic(os.path.join(place, name), text.encode("utf-8"))
    return {"files": len(for_you["files"]), "projects": len(for_you["projects"]), "needs": len(for_you["needs"]),
            "months": len(for_you["ledger"])}
