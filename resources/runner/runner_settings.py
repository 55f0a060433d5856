"""The Velmor folder's settings and setup: ledger, setting, history, new-folder, manual, orders,
skills, and getting to know the person."""

import contextlib
import importlib.util
import json
import os
import stat
import subprocess
import sys

from runner_agents import transcripts
from runner_base import (MAX_INPUT_BYTES, PROGRAM, Ended, Refused, answer, child_env, claude_config_dir, find_program,
                         folder_of, hosted_session_argv, json_of, load_engine, load_engine_part, status_line,
                         words_after_dashes)


def verb_ledger(opts, _key, words):
    folder, rest = folder_of(words)
    if "--json" not in rest:
        raise Refused("ledger answers only with --json")
    engine = load_engine(opts, folder)
    try:
        answer(engine.ledger(folder, opts.backend in ("claude-login", "codex-login")))
    except engine.EngineError as error:
        raise Refused(str(error))


def verb_setting(opts, _key, words):
    folder, rest = folder_of(words)
    if len(rest) != 1:
        raise Refused("setting needs one file name")
    name = rest[0]
    engine = load_engine(opts, folder)
    raw = sys.stdin.buffer.read(MAX_INPUT_BYTES + 1)
    try:
        outcome = engine.write_setting(folder, name, raw)
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused(name + " could not be written (" + (error.strerror or str(error)) + ")")
    if outcome == "queued":
        status_line("QUEUED", name + " is written when the current run ends")
    else:
        status_line("SETTING", name + " written")


def verb_history(opts, _key, words):
    folder, rest = folder_of(words)
    if len(rest) != 1 or rest[0] not in ("status", "on", "off"):
        raise Refused("history needs status, on or off")
    engine = load_engine(opts, folder)
    try:
        if rest[0] == "status":
            return answer(engine.history_status(folder))
        engine.history_switch(folder, rest[0] == "on")
    except engine.EngineError as error:
        raise Refused(str(error))
    except FileNotFoundError:
        raise Refused("git is not installed, so no history can be kept")
    status_line("RESULT", json.dumps({"exit": 0, "status": "ok"}))


def load_setup(engine_module, engine_dir):
    """The engine's setup module, beside the engine it works with."""
    path = os.path.join(engine_dir, "velmor_setup.py")
    if not os.path.isfile(path):
        raise Refused("the engine folder has no velmor_setup.py; update the helper")
    sys.modules["velmor_engine"] = engine_module
    spec = importlib.util.spec_from_file_location("velmor_setup", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def setup_of(opts, folder):
    engine = load_engine(opts, folder)
    return load_setup(engine, os.path.dirname(engine.__file__)), engine


def verb_new_folder(opts, _key, words):
    """new-folder PATH --engine DIR: a new Velmor folder with a copy of that engine."""
    words = words_after_dashes(words)
    if len(words) != 3 or words[1] != "--engine":
        raise Refused("new-folder needs a path, then --engine and the engine folder")
    path, engine_dir = words[0], words[2]
    if not os.path.isabs(path) or not os.path.isabs(engine_dir):
        raise Refused("new-folder needs absolute paths")
    if not os.path.isfile(os.path.join(engine_dir, "velmor_engine.py")):
        raise Refused("the engine folder has no velmor_engine.py")
    spec = importlib.util.spec_from_file_location("velmor_engine", os.path.join(engine_dir, "velmor_engine.py"))
    engine = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(engine)
    setup = load_setup(engine, engine_dir)
    try:
        made = setup.new_folder(path, engine_dir)
    except engine.EngineError as error:
        raise Refused(str(error))
    status_line("FOLDER", made)


def verb_manual(opts, _key, words):
    folder, rest = folder_of(words)
    setup, engine = setup_of(opts, folder)
    try:
        if rest == ["show", "--json"]:
            return answer(setup.manual_show(folder))
        if len(rest) == 2 and rest[0] == "accept":
            setup.manual_accept(folder, rest[1])
            return status_line("RESULT", json.dumps({"exit": 0, "status": "ok"}))
    except engine.EngineError as error:
        raise Refused(str(error))
    raise Refused("manual takes show --json, or accept and a digest")


def verb_orders(opts, _key, words):
    folder, rest = folder_of(words)
    setup, engine = setup_of(opts, folder)
    try:
        if rest == ["list", "--json"]:
            return answer(setup.orders_list(folder))
        if len(rest) == 2 and rest[0] in ("use", "leave", "remove"):
            setup.orders_change(folder, rest[0], rest[1])
            return status_line("RESULT", json.dumps({"exit": 0, "status": "ok"}))
        if len(rest) == 2 and rest[0] == "keep":
            return verb_orders_keep(opts, folder, setup, engine, rest[1])
    except engine.EngineError as error:
        raise Refused(str(error))
    raise Refused("orders takes list --json, or use, leave, remove or keep and a token")


def verb_skills(opts, _key, words):
    folder, rest = folder_of(words)
    setup, engine = setup_of(opts, folder)
    try:
        if rest == ["list", "--json"]:
            sys.stdout.write(json.dumps(setup.skills_list(folder), ensure_ascii=False) + "\n")
            return sys.stdout.flush()
        if rest == ["import"]:
            raw = sys.stdin.buffer.read(setup.MAX_SKILL_BYTES + 1)
            return answer(setup.skills_import(folder, raw))
        if len(rest) == 2 and rest[0] == "show":
            # Shown by the import's token, so the text read is the text brought in.
            text = setup.skills_show(folder, rest[1])
            sys.stdout.write(text if text.endswith("\n") else text + "\n")
            return sys.stdout.flush()
        if len(rest) == 2 and rest[0] == "bring":
            name = setup.skills_bring(folder, rest[1])
            return status_line("RESULT", json.dumps({"exit": 0, "status": "ok", "skill": name}))
        if len(rest) == 2 and rest[0] == "remove":
            setup.skills_remove(folder, rest[1])
            return status_line("RESULT", json.dumps({"exit": 0, "status": "ok"}))
    except engine.EngineError as error:
        raise Refused(str(error))
    raise Refused("skills takes list --json, import, show, bring or remove")


def verb_orders_keep(opts, folder, setup, engine, token):
    """orders keep TOKEN: keeps one of the folder's orders, or an order a card offered."""
    chat = load_engine_part(opts, folder, "chat")
    chat.keep_order(engine, setup, folder, token)
    status_line("RESULT", json.dumps({"exit": 0, "status": "ok"}))


KNOW_SECONDS = 600
KNOW_PROMPT = """You help Velmor, a desktop companion, get to know the person who uses this computer.
Below is what Velmor was allowed to read: {sources}.
Draft what you can fairly say about them, as numbered lines under these headings:
## Who you are
## How you work
## Active projects
Each line is: a number, a full stop, a space, one short sentence, then "(from SOURCE)" naming where
it came from ({sources}). Say nothing about health, money or family. Write only the draft.

{material}
"""


def _cut_line(text, n=120):
    text = " ".join(str(text).split())
    return text[:n]


def _read_regular(path, limit, follow=True):
    """The first `limit` bytes of a regular file, or None. Opened without blocking, so a FIFO or a
    device planted under a known name cannot hold the run; anything but a plain file is not read."""
    flags = os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK | (0 if follow else os.O_NOFOLLOW)
    try:
        fd = os.open(path, flags)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as handle:
        try:
            if not stat.S_ISREG(os.fstat(handle.fileno()).st_mode):
                return None
            return handle.read(limit)
        except OSError:
            return None


def _know_sessions(limit=40):
    out = []
    found = transcripts(claude_config_dir())
    paths = sorted(found.values(), key=lambda p: os.stat(p).st_mtime if os.path.exists(p) else 0, reverse=True)
    for path in paths[:limit]:
        title, folder = None, None
        with contextlib.suppress(OSError):
            for raw in (_read_regular(path, 256 * 1024) or b"").splitlines()[:200]:
                with contextlib.suppress(ValueError):
                    record = json_of(raw)
                    if not isinstance(record, dict):
                        continue
                    folder = folder or record.get("cwd")
                    if record.get("type") == 'summary' and record.get('summary'):
                        title = record['summary']
                    if not title and record.get("type") == "user":
                        content = (record.get("message") or {}).get("content")
                        if isinstance(content, str):
                            title = content
                if title and folder:
                    break
        day = ""
        with contextlib.suppress(OSError):
            import time
            day = time.strftime("%Y-%m-%d", time.localtime(os.stat(path).st_mtime))
        if title or folder:
            out.append("- " + day + " in " + _cut_line(os.path.basename(folder or "?"), 60) + ": " +
                       _cut_line(title or "(no title)"))
    return out


def _know_codex(limit=40):
    home = os.environ.get("CODEX_HOME") or os.path.join(os.path.expanduser("~"), ".codex")
    out = []
    base = os.path.join(home, "sessions")
    for root, dirs, files in os.walk(base):
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(root, d))]
        for name in sorted(files, reverse=True):
            if name.endswith(".jsonl") and len(out) < limit:
                out.append("- " + _cut_line(name[:-6], 80))
    return out


def _know_repos(places, limit=60):
    """A line for each project, with the first line of its README when it has one."""
    out = []
    for name, path in places[:limit]:
        line = "- " + name
        for readme in ("README.md", "README"):
            head = _read_regular(os.path.join(path, readme), 4096, follow=False)
            if head is None:
                continue
            with contextlib.suppress(UnicodeDecodeError):
                first = [x for x in head.decode("utf-8").splitlines() if x.strip()]
                if first:
                    line += ": " + _cut_line(first[0].lstrip("# "), 100)
            break
        out.append(line)
    return out


def _know_github(opts):
    gh = find_program("gh")
    if not gh:
        return []
    try:
        done = subprocess.run([gh, "api", "user", "--jq", ".login + \" \" + (.name // \"\")"], env=child_env(opts),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=20, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return []
    if done.returncode != 0:
        return []
    return ["- logged in as " + _cut_line(done.stdout.decode("utf-8", "replace"), 80)]


def know_material(opts, setup, places):
    grants = opts.grants or {}
    allowed = setup.allowed_sources(grants)
    parts = []
    readers = {"sessions": _know_sessions, "codex": _know_codex, "repos": lambda: _know_repos(places),
               "github": lambda: _know_github(opts)}
    for source in allowed:
        lines = readers[source]()
        if lines:
            parts.append("### " + source + "\n" + "\n".join(lines))
    return allowed, "\n\n".join(parts)


def claude_env(opts, key):
    env = child_env(opts)
    if opts.backend == "anthropic-key" and key:
        env["ANTHROPIC_API_KEY"] = key
    elif opts.backend == "openrouter" and key:
        env["ANTHROPIC_BASE_URL"] = "https://openrouter.ai/api"
        env["ANTHROPIC_AUTH_TOKEN"] = key
    for name in ("ANTHROPIC_BASE_URL",):
        if name in os.environ and name not in env:
            env[name] = os.environ[name]
    return env


def skill_get_to_know_you(opts, key, folder, rest):
    setup, engine = setup_of(opts, folder)
    if rest == ["--words"]:
        words = sys.stdin.buffer.read(4096).decode("utf-8", "replace")
        try:
            kept = setup.keep_draft(folder, words)
        except engine.EngineError as error:
            raise Refused(str(error))
        return answer({"text": "Kept " + str(kept) + " line" + ("" if kept == 1 else "s") + " in your manual."})
    if rest:
        raise Refused("get-to-know-you takes nothing, or --words with the words on standard input")
    if PROGRAM[opts.backend] != "claude":
        raise Refused("Getting to know you runs on Claude Code; pick a Claude route first")
    claude = find_program("claude")
    if not claude:
        raise Refused("Claude Code is not installed (step 4)")
    # The projects as the summary and the Projects page count them, so a folder of projects whose
    # projects have no history of their own is read too.
    places = load_engine_part(opts, folder, "summary").project_places(opts.grants or {}, folder)
    allowed, material = know_material(opts, setup, places)
    if not material:
        text = "There was nothing to read in the sources you allowed."
        if "repos" in allowed and not places:
            text += " No projects are in the folders Velmor sees; add their folder on the Folders page."
        return answer({"text": text})
    prompt = KNOW_PROMPT.format(sources=", ".join(allowed), material=material)
    argv = [claude, "-p", "--output-format", "text"] + hosted_session_argv()
    if opts.model:
        argv += ["--model", opts.model]
    import tempfile
    with tempfile.TemporaryDirectory(prefix="velmor-know-") as empty:
        try:
            done = subprocess.run(argv, input=prompt.encode("utf-8"), capture_output=True, cwd=empty,
                                  env=claude_env(opts, key), timeout=KNOW_SECONDS, check=False)
        except subprocess.TimeoutExpired:
            raise Ended(124)
        except OSError as error:
            sys.stderr.write("claude could not be started: " + (error.strerror or str(error)) + "\n")
            raise Ended(127)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode("utf-8", "replace")[-2000:])
        raise Ended(done.returncode if 0 < done.returncode < 256 else 1)
    try:
        count = setup.write_draft(folder, done.stdout.decode("utf-8", "replace"))
    except engine.EngineError as error:
        raise Refused(str(error))
    if not count:
        return answer({"text": "Claude Code answered without numbered lines."})
    return answer({"text": "Drafted " + str(count) + " line" + ("" if count == 1 else "s") + "."})
