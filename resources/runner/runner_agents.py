"""Claude Code sessions outside Velmor's own work: agents, terminal and viewer; and helper, which
starts the helper that hosts the chat's sessions."""

import contextlib
import json
import os
import re
import stat
import subprocess
import sys

from runner_base import (MAX_KEY_BYTES, UUID, Ended, Refused, child_env, claude_config_dir, find_program,
                         hosted_sessions, json_of, status_line, words_after_dashes)


def verb_helper(opts, _key, words):
    """helper start PATH SOCKET: starts velmor-helper in a session of its own as `run --socket
    SOCKET`, with the launch secret line from our standard input on its standard input."""
    words = words_after_dashes(words)
    if len(words) != 3 or words[0] != "start":
        raise Refused("helper needs start, the helper's path and its socket path")
    path = words[1]
    try:
        info = os.stat(path)
    except OSError:
        info = None
    if not os.path.isabs(path) or os.path.basename(path) != "velmor-helper" or info is None \
            or not stat.S_ISREG(info.st_mode) or not os.access(path, os.X_OK):
        raise Refused("the path given is not an installed velmor-helper")
    socket = words[2]
    if not os.path.isabs(socket) or any(ord(c) < 32 for c in socket):
        raise Refused("the helper's socket path is not an absolute path")
    secret = sys.stdin.buffer.readline(MAX_KEY_BYTES + 1)
    if not secret.endswith(b"\n") or len(secret) > MAX_KEY_BYTES:
        raise Refused("no launch secret line on standard input")
    try:
        child = subprocess.Popen([path, "run", "--socket", socket], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=child_env(opts), close_fds=True,
                                 start_new_session=True, cwd="/")
    except OSError as error:
        sys.stderr.write("velmor-helper could not be started: " + (error.strerror or str(error)) + "\n")
        raise Ended(127)
    with contextlib.suppress(BrokenPipeError, OSError):
        child.stdin.write(secret)
        child.stdin.close()
    status_line("RESULT", json.dumps({"exit": 0, "status": "ok", "pid": child.pid}))


# ---------------------------------------------------------------------------------------------
# Agent sessions: Claude Code sessions the app's hooks may not have reported, read from the
# transcripts Claude Code keeps under its configuration folder.

AGENTS_MAX = 50
LIVE_RECORD_BYTES = 64 * 1024  # Claude Code's record of one running session is well under this
HEAD_BYTES = 64 * 1024
AGENTS_BUSY_SECONDS = 120  # an unfinished transcript written this recently counts as working
TAIL_BYTES = 1024 * 1024
TAIL_RECORDS = 300
TAIL_TEXT = 2000
TITLE_RECORDS = frozenset("custom-title summary".split())


def transcripts(config):
    """Session id -> transcript path, for every session file of every project folder."""
    found = {}
    projects = os.path.join(config, "projects")
    with contextlib.suppress(OSError):
        for project in os.scandir(projects):
            if not project.is_dir(follow_symlinks=False):
                continue
            with contextlib.suppress(OSError):
                for entry in os.scandir(project.path):
                    name = entry.name
                    if name.endswith(".jsonl") and UUID.match(name[:-6]) and entry.is_file(follow_symlinks=False):
                        found[name[:-6].lower()] = entry.path
    return found


def read_records(path, whole=False):
    """The transcript's records, or those of its last megabyte; lines that are not JSON objects
    (a line cut by the tail, one being written) are skipped."""
    try:
        with open(path, "rb") as f:
            size = f.seek(0, os.SEEK_END)
            start = 0 if whole or size <= TAIL_BYTES else size - TAIL_BYTES
            f.seek(start)
            data = f.read()
    except OSError:
        return []
    if start > 0:
        data = data.split(b"\n", 1)[1] if b"\n" in data else b""
    records = []
    for line in data.split(b"\n"):
        try:
            record = json_of(line)
        except ValueError:
            continue
        if isinstance(record, dict):
            records.append(record)
    return records


def millis(stamp):
    if not isinstance(stamp, str):
        return None
    try:
        import datetime
        return int(datetime.datetime.fromisoformat(stamp.replace("Z", "+00:00")).timestamp() * 1000)
    except ValueError:
        return None


def small(value):
    """Whether a value's JSON text fits in TAIL_TEXT; one nested too deeply to write is not kept."""
    try:
        return len(json.dumps(value)) <= TAIL_TEXT
    except RecursionError:
        return False


def cut(text):
    return text if len(text) <= TAIL_TEXT else text[:TAIL_TEXT]


def text_of(content):
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "\n".join(b.get("text", "") for b in content
                         if isinstance(b, dict) and b.get("type") == "text" and isinstance(b.get("text"), str))
    return ""


def compact(records):
    """The transcript's records as the app replays them: prompts, tool calls and results, reply
    text, turn ends, titles and the last prompt, each with its time."""
    out = []
    for r in records:
        kind = r.get("type")
        at = r.get("timestamp")
        stamp = {"at": at} if isinstance(at, str) else {}
        if kind in TITLE_RECORDS:
            title = r.get("customTitle") if kind == "custom-title" else r.get(kind)
            if isinstance(title, str):
                out.append({"t": "title", "text": cut(title)})
            continue
        if kind == "last-prompt":
            if isinstance(r.get("lastPrompt"), str):
                out.append({"t": "last-prompt", "text": cut(r["lastPrompt"])})
            continue
        if kind not in ("user", "assistant") or r.get("isSidechain") or r.get("isMeta"):
            continue
        message = r.get("message")
        if not isinstance(message, dict):
            continue
        content = message.get("content")
        if kind == "user":
            results = [b for b in content if isinstance(b, dict) and b.get("type") == "tool_result"] \
                if isinstance(content, list) else []
            for b in results:
                if isinstance(b.get("tool_use_id"), str):
                    out.append(dict(stamp, t="result", id=b["tool_use_id"], out=cut(text_of(b.get("content"))),
                                    error=b.get("is_error") is True))
            if not results:
                text = text_of(content)
                if text:
                    out.append(dict(stamp, t="prompt", human=True, text=cut(text)))
            continue
        for b in content if isinstance(content, list) else []:
            if not isinstance(b, dict):
                continue
            if b.get("type") == "tool_use" and isinstance(b.get("id"), str) and isinstance(b.get("name"), str):
                tool_input = b.get("input") if isinstance(b.get("input"), dict) else {}
                # A tool's input can carry a whole file: strings are cut, other large values dropped.
                tool_input = {k: cut(v) if isinstance(v, str) else v for k, v in tool_input.items()
                              if isinstance(v, str) or small(v)}
                out.append(dict(stamp, t="tool", id=b["id"], name=b["name"], input=tool_input))
            elif b.get("type") == "text" and isinstance(b.get("text"), str):
                out.append(dict(stamp, t="text", text=cut(b["text"])))
        if message.get("stop_reason") == "end_turn":
            out.append(dict(stamp, t="end"))
    return out[-TAIL_RECORDS:]


def process_start(pid):
    """When a running process started, in clock ticks since boot as /proc gives it; none when no
    such process runs, or it has ended and waits to be reaped."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read(4096)
    except OSError:
        return None
    # The command name may hold spaces and brackets: the fields follow its last ")".
    fields = data[data.rfind(b")") + 1:].split()
    if len(fields) < 20 or fields[0] in (b"Z", b"X"):
        return None
    return fields[19].decode("ascii", "replace")


def live_sessions(config):
    """Session id -> the record Claude Code keeps in <config>/sessions/<pid>.json while it runs.
    Claude Code removes the file when it exits; one that a killed process left names a process
    that is gone, or a pid taken since by another process, whose start time is not the one kept."""
    live = {}
    with contextlib.suppress(OSError):
        for entry in os.scandir(os.path.join(config, "sessions")):
            pid = entry.name[:-5]
            if not entry.name.endswith(".json") or not pid.isdigit() or not entry.is_file(follow_symlinks=False):
                continue
            try:
                with open(entry.path, "rb") as f:
                    record = json_of(f.read(LIVE_RECORD_BYTES))
            except (OSError, ValueError):
                continue
            if not isinstance(record, dict) or record.get("pid") != int(pid):
                continue
            session = record.get("sessionId")
            if not isinstance(session, str) or not UUID.match(session):
                continue
            started = process_start(int(pid))
            kept = record.get("procStart")
            if started is None or (kept is not None and str(kept) != started):
                continue
            session = session.lower()
            # A session resumed in two terminals at once: the newer process speaks for it.
            if session not in live or stamp_of(record) > stamp_of(live[session]):
                live[session] = record
    return live


def stamp_of(record):
    """The record's startedAt in milliseconds, when it is one."""
    at = record.get("startedAt")
    return at if isinstance(at, (int, float)) and not isinstance(at, bool) and 1e12 < at < 1e13 else 0


def first_stamp(path):
    """The time of the transcript's first record, from its first lines only."""
    try:
        with open(path, "rb") as f:
            head = f.read(HEAD_BYTES)
    except OSError:
        return None
    for line in head.split(b"\n")[:50]:
        try:
            record = json_of(line)
        except ValueError:
            continue
        if isinstance(record, dict) and millis(record.get("timestamp")):
            return millis(record.get("timestamp"))
    return None


def agent_entry(session, running, path, now):
    """The list entry of a session a live Claude Code process holds: its folder, its true start,
    when it last worked, its name and state."""
    records = read_records(path) if path else []
    cwd = running.get("cwd")
    if not isinstance(cwd, str) or not os.path.isabs(cwd):
        cwd = next((r["cwd"] for r in reversed(records) if isinstance(r.get("cwd"), str)), None)
    if cwd is None:
        return None
    entry = {"session_id": session, "cwd": cwd}
    title = next((r.get("customTitle") for r in reversed(records)
                  if r.get("type") == "custom-title" and isinstance(r.get("customTitle"), str)), None)
    if title:
        entry["name"] = title[:120]
    first = stamp_of(running) or (first_stamp(path) if path else None)
    if first:
        entry["startedAt"] = int(first)
    # Claude Code also writes bookkeeping lines without a time at odd moments: the last dated
    # record, not the file's time, is when the session last worked.
    worked = next((millis(r.get("timestamp")) for r in reversed(records) if millis(r.get("timestamp"))), None)
    if worked:
        entry["updatedAt"] = worked
    try:
        modified = os.stat(path).st_mtime if path else None
    except OSError:
        modified = None
    turns = [r for r in records if r.get("type") in ("user", "assistant") and not r.get("isSidechain")]
    last = turns[-1] if turns else {}
    ended = last.get("type") == "assistant" and isinstance(last.get("message"), dict) \
        and last["message"].get("stop_reason") == "end_turn"
    if ended:
        entry["state"] = "done"
    elif modified is not None and turns and now - modified <= AGENTS_BUSY_SECONDS:
        entry["state"] = "working"
    else:
        entry["state"] = "idle"
    return entry


def encoded(obj):
    import base64
    return base64.b64encode(json.dumps(obj, ensure_ascii=False).encode("utf-8")).decode("ascii")


def verb_agents(opts, _key, words):
    """agents [--also ID]...: one AGENTS line with the sessions Claude Code runs now, then a TAIL
    line for each session named with --also that has a transcript."""
    also = []
    i = 0
    while i < len(words):
        if words[i] == "--also" and i + 1 < len(words):
            if UUID.match(words[i + 1]):
                also.append(words[i + 1].lower())
            i += 2
        else:
            raise Refused("agents takes only --also and a session id")
    import time
    now = time.time()
    config = claude_config_dir()
    hosted = hosted_sessions()
    files = {session: path for session, path in transcripts(config).items() if session not in hosted}
    # Only sessions a Claude Code process runs now: a transcript alone says nothing of whether
    # its session is still open.
    running = sorted(((s, r) for s, r in live_sessions(config).items() if s not in hosted),
                     key=lambda item: stamp_of(item[1]), reverse=True)
    entries = []
    for session, record in running:
        if len(entries) >= AGENTS_MAX:
            break
        entry = agent_entry(session, record, files.get(session), now)
        if entry:
            entries.append(entry)
    status_line("AGENTS", encoded({"agents": entries}))
    for session in also[:AGENTS_MAX]:
        path = files.get(session)
        if path:
            status_line("TAIL", encoded({"session": session, "config": config, "lines": compact(read_records(path))}))


# ---------------------------------------------------------------------------------------------
# Opening a session in a terminal: the terminal's own argument vector, never a shell line.

JOB = re.compile(r"^[0-9a-fA-F]{8}$")


def terminal_program():
    """The terminal from Velmor's setting (VELMOR_TERMINAL), else the system's default one."""
    chosen = os.environ.get("VELMOR_TERMINAL", "").strip()
    name = chosen or "x-terminal-emulator"
    found = name if os.path.isabs(name) and os.access(name, os.X_OK) else find_program(name)
    if not found:
        raise Refused("no terminal program (" + name[:80] + ") is installed")
    return found


def terminal_options(words):
    """--folder F, at most one of --resume ID or --attach JOB, and optionally --config C."""
    allowed = ("--folder", "--resume", "--attach", "--config")
    values = {}
    i = 0
    while i < len(words):
        if words[i] not in allowed or i + 1 >= len(words) or words[i] in values:
            raise Refused("terminal takes --folder, --resume or --attach, and --config, each once")
        values[words[i]] = words[i + 1]
        i += 2
    return values


def checked_config(config):
    """A Claude Code configuration folder inside the home folder, or nothing when not given."""
    if config is None:
        return None
    home = os.path.realpath(os.path.expanduser("~"))
    real = os.path.realpath(config)
    if not os.path.isabs(config) or not os.path.isdir(real) or not real.startswith(home + os.sep):
        raise Refused("not a Claude Code config folder in the home folder")
    return real


def verb_terminal(opts, _key, words):
    values = terminal_options(words)
    folder = values.get("--folder", "")
    if not os.path.isabs(folder) or not os.path.isdir(folder) or any(ord(c) < 32 for c in folder):
        raise Refused("the session's folder is not an existing absolute folder")
    resume, job = values.get("--resume"), values.get("--attach")
    if resume is not None and job is not None:
        raise Refused("terminal takes one of --resume and --attach")
    config = checked_config(values.get("--config"))
    claude = find_program("claude")
    if not claude:
        raise Refused("claude is not installed")
    if resume is not None:
        if not UUID.match(resume):
            raise Refused("the session id is not a Claude Code session id")
        base = config or claude_config_dir()
        saved = os.path.join(base, "projects")
        if resume.lower() not in transcripts(base):
            raise Refused("no conversation " + resume + " under " + saved)
        command = [claude, "--resume", resume]
    elif job is None:
        # An answer whose session is not known: Claude Code starts afresh in its folder.
        command = [claude]
    else:
        if not JOB.match(job):
            raise Refused("the job id is not a Claude Code background job id")
        command = [claude, "attach", job.lower()]
    argv = [terminal_program(), "-e", "env", "-C", folder]
    if config:
        argv.append("CLAUDE_CONFIG_DIR=" + config)
    argv += command
    # The person's own session: without the mark of Velmor's runs, or its hook would stay silent.
    env = child_env(opts)
    env.pop("TERM_PROGRAM", None)
    try:
        subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=env, close_fds=True, start_new_session=True, cwd=folder)
    except OSError as error:
        sys.stderr.write("the terminal could not be started: " + (error.strerror or str(error)) + "\n")
        raise Ended(127)


def verb_viewer(opts, _key, words):
    """viewer --job JOB [--config C] [--folder F]: where a background job is shown. Nothing on this
    system tells, so no VIEWER line is written and the app attaches to the job instead."""
    i = 0
    seen = set()
    while i < len(words):
        if words[i] not in ("--job", "--config", "--folder") or i + 1 >= len(words) or words[i] in seen:
            raise Refused("viewer takes --job, and --config and --folder, each once")
        seen.add(words[i])
        i += 2
    if "--job" not in seen:
        raise Refused("viewer needs --job")
