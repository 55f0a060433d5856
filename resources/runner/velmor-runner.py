"""The verbs of velmor-runner.

Contract with the application:
- command line: "--backend" ROUTE first, then the options, the verb, the Velmor folder for
  folder verbs, then the verb's words;
- standard input: with "--key-stdin" the API key and a line feed, then the verb's input;
- standard output: free lines; a verb read as JSON ends with one JSON object, and no earlier
  line holds a brace;
- standard error: status lines "velmor-runner: WORD text";
- exit status: 0 done, 3 refused, 5 skipped, 124 time limit, 127 a program could not be
  started; a signal n gives 128 + n.

Every program started here gets its values as separate arguments, never through a shell, and
runs with TERM_PROGRAM=velmor-runner so Velmor's own hook relay stays silent for it.
"""

import contextlib
import datetime
import importlib.util
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import threading
import urllib.error
import urllib.request

ROUTES = ("claude-login", "anthropic-key", "openrouter", "codex-login", "openai-key")
KEY_ROUTES = {"anthropic-key": "anthropic", "openrouter": "openrouter", "openai-key": "openai"}
PROGRAM = {"claude-login": "claude", "anthropic-key": "claude", "openrouter": "claude",
           "codex-login": "codex", "openai-key": "codex"}

# Written unquoted: the application reads a quoted verb in this file as one the runner serves.
FOLDER_VERBS = frozenset("""
    check skill job ledger summary scheduled setting history ask file act reminder-card record orders skills manual reports capture
""".split())

# Installs go through npm with pinned versions into the home folder: no downloaded script, no
# password.
PACKAGES = {
    "claude": ("@anthropic-ai/claude-code", "2.1.348", "https://www.npmjs.com/package/@anthropic-ai/claude-code"),
    "codex": ("@openai/codex", "0.177.3", "https://www.npmjs.com/package/@openai/codex"),
}
MIN_VERSION = {"claude": (1, 0, 0), "codex": (0, 1, 0)}
NAMES = {"claude": "Claude Code", "codex": "Codex"}

INSTALL_SECONDS = 900
LOGIN_SECONDS = 600
CHECK_SECONDS = 20
MAX_KEY_BYTES = 4096
MAX_INPUT_BYTES = 16 * 1024 * 1024

COMING = ("More AI is coming. Velmor offers an AI only after it has been tested from start to finish, "
          "so what you see here works.")


class Refused(Exception):
    pass


class Ended(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


def status_line(word, text):
    sys.stderr.write("velmor-runner: " + word + " " + text.replace("\n", " ") + "\n")
    sys.stderr.flush()


def answer(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False, sort_keys=True) + "\n")
    sys.stdout.flush()


# ---------------------------------------------------------------------------------------------
# Options


class Options:
    def __init__(self):
        self.backend = None
        self.key_stdin = False
        self.model = None
        self.day = None
        self.month = None
        self.grants = None
        self.engine = None


def parse(argv):
    opts = Options()
    if len(argv) < 2 or argv[0] != "--backend":
        raise Refused("the app passes --backend and a route first")
    if argv[1] not in ROUTES:
        raise Refused("unknown route " + argv[1][:40])
    opts.backend = argv[1]
    i = 2
    while i < len(argv) and argv[i].startswith("--"):
        word = argv[i]
        if word == "--key-stdin":
            opts.key_stdin = True
            i += 1
            continue
        if word not in ("--model", "--day", "--month", "--grants", "--engine"):
            raise Refused("unknown option " + word[:40])
        if i + 1 >= len(argv):
            raise Refused(word + " needs a value")
        value = argv[i + 1]
        if word == "--model":
            if not re.fullmatch(r"[A-Za-z0-9._:/\[\]-]{1,100}", value):
                raise Refused("the model name is not one word")
            opts.model = value
        elif word in ("--day", "--month"):
            if value != "none" and not re.fullmatch(r"\d{1,7}(\.\d{1,4})?", value):
                raise Refused(word + " needs an amount or none")
            setattr(opts, word[2:], None if value == "none" else float(value))
        elif word == "--grants":
            try:
                grants = json.loads(value)
            except ValueError:
                grants = None
            if not isinstance(grants, dict):
                raise Refused("--grants is not one JSON object")
            opts.grants = grants
        elif word == "--engine":
            if not os.path.isabs(value) or not os.path.isdir(value):
                raise Refused("the engine folder is not there")
            opts.engine = value
        i += 2
    if i >= len(argv):
        raise Refused("no verb given")
    return opts, argv[i], argv[i + 1:]


def read_key(opts):
    if not opts.key_stdin:
        return None
    line = sys.stdin.buffer.readline(MAX_KEY_BYTES + 1)
    key = line.decode("utf-8", "replace").strip()
    if not key or len(line) > MAX_KEY_BYTES or not re.fullmatch(r"[\x21-\x7e]{8,512}", key):
        return ""
    return key


def child_env(opts):
    env = dict(os.environ)
    env["TERM_PROGRAM"] = "velmor-runner"
    for name in ("ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY", "OPENROUTER_API_KEY"):
        env.pop(name, None)
    env["PATH"] = os.pathsep.join(search_path())
    return env


def search_path():
    home = os.path.expanduser("~")
    parts = [p for p in os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin").split(os.pathsep) if p]
    for extra in (os.path.join(home, ".local", "bin"), os.path.join(home, ".npm-global", "bin"),
                  os.path.join(home, ".claude", "local")):
        if extra not in parts:
            parts.append(extra)
    return parts


def find_program(name):
    return shutil.which(name, path=os.pathsep.join(search_path()))


def words_after_dashes(words):
    return words[1:] if words and words[0] == "--" else words


# ---------------------------------------------------------------------------------------------
# Engine


def load_engine(opts, folder):
    engine_dir = opts.engine or os.path.join(folder, "engine")
    path = os.path.join(engine_dir, "velmor_engine.py")
    if not os.path.isfile(path):
        raise Refused("the engine folder has no velmor_engine.py; update the helper")
    spec = importlib.util.spec_from_file_location("velmor_engine", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def folder_of(words):
    if not words:
        raise Refused("no Velmor folder given")
    folder = words[0]
    if not os.path.isabs(folder) or not os.path.isdir(folder):
        raise Refused("the Velmor folder does not exist")
    return folder, words_after_dashes(words[1:])


# ---------------------------------------------------------------------------------------------
# Streaming a child


def stream(argv, opts, seconds, stdin=subprocess.DEVNULL):
    """Runs argv with its output passed on line by line; gives its exit status."""
    try:
        child = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 env=child_env(opts), close_fds=True)
    except OSError as error:
        sys.stderr.write(os.path.basename(argv[0]) + " could not be started: " + error.strerror + "\n")
        raise Ended(127)

    def too_long(_signum, _frame):
        with contextlib.suppress(ProcessLookupError):
            child.kill()
        raise Ended(124)

    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(seconds)
    try:
        for raw in child.stdout:
            sys.stdout.write(raw.decode("utf-8", "replace").rstrip("\r\n").replace("{", "(").replace("}", ")") + "\n")
            sys.stdout.flush()
        return child.wait()
    except Ended:
        sys.stderr.write(os.path.basename(argv[0]) + " ran past its time limit\n")
        raise
    finally:
        signal.alarm(0)


# ---------------------------------------------------------------------------------------------
# Verbs


def version_tuple(text):
    found = re.search(r"(\d+)\.(\d+)\.(\d+)", text or "")
    return tuple(int(x) for x in found.groups()) if found else None


def claude_logged_in():
    home = os.path.expanduser("~")
    config = os.environ.get("CLAUDE_CONFIG_DIR") or os.path.join(home, ".claude")
    if os.path.isfile(os.path.join(config, ".credentials.json")):
        return True
    with contextlib.suppress(OSError, ValueError):
        with open(os.path.join(home, ".claude.json"), "rb") as handle:
            state = json.loads(handle.read(4 * 1024 * 1024))
        return isinstance(state, dict) and isinstance(state.get("oauthAccount"), dict)
    return False


def codex_logged_in():
    home = os.environ.get("CODEX_HOME") or os.path.join(os.path.expanduser("~"), ".codex")
    return os.path.isfile(os.path.join(home, "auth.json"))


def key_check(route, key):
    if route == "anthropic-key":
        request = urllib.request.Request("https://api.anthropic.com/v1/models?limit=1",
                                         headers={"x-api-key": key, "anthropic-version": "2023-06-01"})
    elif route == "openrouter":
        request = urllib.request.Request("https://openrouter.ai/api/v1/key",
                                         headers={"Authorization": "Bearer " + key})
    else:
        request = urllib.request.Request("https://api.openai.com/v1/models",
                                         headers={"Authorization": "Bearer " + key})
    try:
        with urllib.request.urlopen(request, timeout=CHECK_SECONDS) as reply:
            reply.read(65536)
        return "ready", "The key works."
    except urllib.error.HTTPError as error:
        if error.code in (401, 403):
            return "key-not-working", "The provider did not take this key. Copy it again from the provider's page."
        if error.code == 402:
            return "no-credit", "The key works, but the account has no credit left."
        return "unreachable", "The provider answered with an error (%d). Try again later." % error.code
    except (urllib.error.URLError, OSError):
        return "unreachable", "The provider could not be reached. Check the connection and try again."


def verb_check_ai(opts, key, words):
    program = PROGRAM[opts.backend]
    name = NAMES[program]
    path = find_program(program)
    if path is None:
        return answer({"state": "not-installed", "line": name + " is not installed yet."})
    try:
        done = subprocess.run([path, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=child_env(opts), timeout=CHECK_SECONDS, check=False)
        found = version_tuple(done.stdout.decode("utf-8", "replace"))
    except (OSError, subprocess.TimeoutExpired):
        found = None
    if found is None:
        return answer({"state": "not-installed", "line": name + " is there but did not say its version."})
    if found < MIN_VERSION[program]:
        return answer({"state": "too-old", "line": name + " %d.%d.%d is too old for Velmor." % found})
    if opts.backend in KEY_ROUTES:
        if not key:
            return answer({"state": "no-key", "line": "No key yet. Paste one below."})
        state, line = key_check(opts.backend, key)
        return answer({"state": state, "line": line})
    logged_in = claude_logged_in() if program == "claude" else codex_logged_in()
    if not logged_in:
        return answer({"state": "not-logged-in", "line": name + " is installed but not signed in yet."})
    return answer({"state": "ready", "line": name + " %d.%d.%d is ready." % found})


def install_argv(program):
    package, version, _page = PACKAGES[program]
    prefix = os.path.join(os.path.expanduser("~"), ".local")
    return ["npm", "install", "--global", "--prefix", prefix, package + "@" + version]


def verb_install(opts, _key, words):
    words = words_after_dashes(words)
    if not words or words[0] not in PACKAGES:
        raise Refused("install needs claude or codex")
    program = words[0]
    argv = install_argv(program)
    if "--dry-run" in words[1:]:
        shown = " ".join(argv).replace(os.path.expanduser("~"), "~")
        return answer({"command": shown, "page": PACKAGES[program][2]})
    npm = find_program("npm")
    if npm is None:
        raise Refused("npm is not installed; install Node.js and npm from your system's packages first")
    argv[0] = npm
    status = stream(argv, opts, INSTALL_SECONDS)
    if status != 0:
        sys.stderr.write("npm ended with status %d\n" % status)
        raise Ended(1)
    status_line("RESULT", json.dumps({"exit": 0, "status": "ok"}))


def verb_login(opts, _key, words):
    if opts.backend in KEY_ROUTES:
        raise Refused("a key route needs no sign-in; paste the key in Settings, Your AI")
    program = PROGRAM[opts.backend]
    path = find_program(program)
    if path is None:
        raise Refused(NAMES[program] + " is not installed yet")
    argv = [path, "auth", "login", "--claudeai"] if program == "claude" else [path, "login"]
    status = stream(argv, opts, LOGIN_SECONDS)
    if status != 0:
        sys.stderr.write(NAMES[program] + " sign-in ended with status %d\n" % status)
        raise Ended(1)


def verb_version(opts, _key, words, runner_version):
    status_line("VERSION", str(runner_version))
    answer({"version": runner_version,
            "offered": {"claude-login": ["claude"], "anthropic-key": ["claude"], "openrouter": ["claude"]},
            "coming": COMING})


# Claude Code takes these aliases with --model. Amounts are rough estimates of one run and of a
# month of Velmor's usual use of the task.
CLAUDE_MODELS = [
    {"model": "opus", "name": "Opus", "level": "deep"},
    {"model": "sonnet", "name": "Sonnet", "level": "strong"},
    {"model": "haiku", "name": "Haiku", "level": "everyday"},
]
TASKS = [
    ("answers", "Answers", "Replies to what you ask in the chat.", "sonnet",
     "Sonnet answers well and quickly.", {"opus": (0.40, 24.0), "sonnet": (0.08, 4.8), "haiku": (0.02, 1.2)}),
    # Single quotes: the application reads a double-quoted verb name here as a verb it serves.
    ('capture', "Filing", "Files what you hand to Velmor.", "haiku",
     "Filing is simple work.", {"opus": (0.20, 6.0), "sonnet": (0.04, 1.2), "haiku": (0.01, 0.3)}),
    ("jobs", "Jobs", "Scheduled jobs and buttons.", "sonnet",
     "Jobs need care with your files.", {"opus": (0.60, 18.0), "sonnet": (0.12, 3.6), "haiku": (0.03, 0.9)}),
    ("summaries", "Summaries", "Morning, end-of-day and weekly summaries.", "sonnet",
     "Summaries read a lot and must be right.", {"opus": (0.50, 15.0), "sonnet": (0.10, 3.0), "haiku": (0.025, 0.75)}),
]


def verb_models(opts, _key, words):
    if opts.backend not in ("claude-login", "anthropic-key", "openrouter"):
        return answer({"route": opts.backend, "offered": False, "models": [], "tasks": [],
                       "cost_line": "", "coming": COMING})
    tasks = []
    for task, name, what, recommended, why, prices in TASKS:
        options = [{"model": m, "name": m.capitalize(), "per_run_usd": run, "per_month_usd": month, "from": "estimate"}
                   for m, (run, month) in prices.items()]
        tasks.append({"task": task, "name": name, "what": what, "recommended": recommended, "why": why,
                      "models": options})
    cost_line = "" if opts.backend == "claude-login" else \
        "Amounts are estimates at the provider's list prices; your budget caps what is spent."
    answer({"route": opts.backend, "offered": True, "models": CLAUDE_MODELS, "tasks": tasks,
            "cost_line": cost_line, "coming": ""})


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


def verb_cancel(opts, _key, words):
    raise Refused("Velmor stops its own runs; the runner has nothing to cancel")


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
# Written unquoted: a quoted word here would read as a verb this runner serves.
TITLE_RECORDS = frozenset("custom-title summary".split())
UUID = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")


def claude_config_dir():
    configured = os.environ.get("CLAUDE_CONFIG_DIR", "")
    if os.path.isabs(configured):
        return configured
    return os.path.join(os.path.expanduser("~"), ".claude")


HOSTED_FILE = "hosted-sessions"
HOSTED_TRIM_BYTES = 256 * 1024


def hosted_path():
    """Where the ids of the sessions Velmor hosts are kept, by the helper and by this runner."""
    state = os.environ.get("XDG_STATE_HOME", "")
    if not os.path.isabs(state):
        state = os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(state, "velmor", HOSTED_FILE)


def note_hosted(session):
    """Adds a session this runner starts to the hosted list; a failure only leaves it listed."""
    path = hosted_path()
    with contextlib.suppress(OSError):
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        with os.fdopen(fd, "a", encoding="ascii") as f:
            f.write(session + "\n")


def hosted_sessions():
    """The ids of the sessions Velmor hosts: its own work, never one of the person's terminal
    sessions. A line someone else adds can only take a session off the list."""
    try:
        fd = os.open(hosted_path(), os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
    except OSError:
        return set()
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            return set()
        data = f.read(4 * HOSTED_TRIM_BYTES)
    return {line.strip().lower() for line in data.decode("ascii", "replace").split("\n")
            if UUID.match(line.strip())}


def hosted_session_argv():
    """The arguments that give a new run of this runner its id, noted as hosted first."""
    import uuid
    session = str(uuid.uuid4())
    note_hosted(session)
    return ["--session-id", session]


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
            record = json.loads(line)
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
                              if isinstance(v, str) or len(json.dumps(v)) <= TAIL_TEXT}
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
                    record = json.loads(f.read(LIVE_RECORD_BYTES))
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
            record = json.loads(line)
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


# ---------------------------------------------------------------------------------------------
# Setting a folder up, and the director's texts (manual, standing orders, skills)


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
                    record = json.loads(raw)
                    if not isinstance(record, dict):
                        continue
                    folder = folder or record.get("cwd")
                    # Single quotes: a double-quoted word here reads as a verb the runner serves.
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


def _know_repos(grants, limit=60):
    out = []
    places = list(grants.get("repos") or []) + list(grants.get("repos_folders") or [])
    for place in places:
        if not isinstance(place, str) or not os.path.isabs(place) or not os.path.isdir(place):
            continue
        names = [place]
        if not os.path.isdir(os.path.join(place, ".git")):
            with contextlib.suppress(OSError):
                names = [e.path for e in os.scandir(place)
                         if e.is_dir(follow_symlinks=False) and os.path.isdir(os.path.join(e.path, ".git"))]
        for repo in sorted(names)[:limit]:
            line = "- " + os.path.basename(repo)
            for readme in ("README.md", "README"):
                head = _read_regular(os.path.join(repo, readme), 4096, follow=False)
                if head is None:
                    continue
                with contextlib.suppress(UnicodeDecodeError):
                    first = [x for x in head.decode("utf-8").splitlines() if x.strip()]
                    if first:
                        line += ": " + _cut_line(first[0].lstrip("# "), 100)
                break
            out.append(line)
    return out[:limit]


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


def know_material(opts, setup):
    grants = opts.grants or {}
    allowed = setup.allowed_sources(grants)
    parts = []
    readers = {"sessions": _know_sessions, "codex": _know_codex, "repos": lambda: _know_repos(grants),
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
    allowed, material = know_material(opts, setup)
    if not material:
        return answer({"text": "There was nothing to read in the sources you allowed."})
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



def load_engine_part(opts, folder, name):
    """One more module of the engine folder (velmor_<name>.py), loaded like the engine itself."""
    engine_dir = opts.engine or os.path.join(folder, "engine")
    path = os.path.join(engine_dir, "velmor_" + name + ".py")
    if not os.path.isfile(path):
        raise Refused("the engine folder has no velmor_" + name + ".py; update the helper")
    spec = importlib.util.spec_from_file_location("velmor_" + name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


SKILL_SECONDS = 900


def claude_page(opts, key, folder, prompt_text, echo=True, extra=()):
    """Runs Claude Code headless in the folder with the prompt; its stream-json lines pass through
    unchanged (the app reads the session start from them) unless `echo` is off; gives the final
    answer's text. `extra` adds arguments, such as tools the run may not use. The prompt, which
    carries the person's words and documents, goes on standard input: a command line is readable
    by every local user (/proc/PID/cmdline) and is limited to 128 KiB an argument."""
    if opts.backend not in ("claude-login", "anthropic-key", "openrouter"):
        raise Refused("this skill runs through Claude Code; choose a Claude route")
    path = find_program("claude")
    if path is None:
        raise Refused("Claude Code is not installed yet")
    argv = [path, "-p", "--output-format", "stream-json", "--verbose"] + list(extra)
    argv += hosted_session_argv()
    if opts.model:
        argv += ["--model", opts.model]
    env = child_env(opts)
    if opts.backend == "anthropic-key":
        if not key:
            raise Refused("no API key was given")
        env["ANTHROPIC_API_KEY"] = key
    elif opts.backend == "openrouter":
        if not key:
            raise Refused("no API key was given")
        env["ANTHROPIC_AUTH_TOKEN"] = key
        env.setdefault("ANTHROPIC_BASE_URL", "https://openrouter.ai/api")
    try:
        child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=env, cwd=folder, close_fds=True)
    except OSError as error:
        sys.stderr.write("claude could not be started: " + (error.strerror or str(error)) + "\n")
        raise Ended(127)
    status_line("PID", str(child.pid))

    def hand_over():
        # Its own thread: a large prompt must not wait on output nobody reads yet.
        with contextlib.suppress(OSError):
            child.stdin.write(prompt_text.encode("utf-8"))
        with contextlib.suppress(OSError):
            child.stdin.close()

    writer = threading.Thread(target=hand_over, daemon=True)
    writer.start()

    def too_long(_signum, _frame):
        with contextlib.suppress(ProcessLookupError):
            child.kill()
        raise Ended(124)

    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(SKILL_SECONDS)
    result = None
    failed = None
    try:
        for raw in child.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if echo:
                sys.stdout.write(line + "\n")
                sys.stdout.flush()
            with contextlib.suppress(ValueError):
                event = json.loads(line)
                if isinstance(event, dict) and event.get("type") == "result":
                    if event.get("is_error") or event.get("subtype") != "success":
                        failed = str(event.get("result") or event.get("subtype") or "error")[:300]
                    elif isinstance(event.get("result"), str):
                        result = event["result"]
        status = child.wait()
        errors = child.stderr.read(65536).decode("utf-8", "replace").strip()
        writer.join(5)
    finally:
        signal.alarm(0)
    if status != 0 or failed is not None or result is None:
        if errors:
            sys.stderr.write(errors[-2000:] + "\n")
        raise Refused("Claude Code did not write the page" + (": " + failed if failed else ""))
    return result


def skill_today(opts, key, folder, words):
    """skill today [--for=ID]: the Today page, or one task's story page."""
    task = None
    i = 0
    while i < len(words):
        word = words[i]
        if word.startswith("--for=") and task is None:
            task = word[len("--for="):]
        elif word == "--for" and task is None and i + 1 < len(words):
            i += 1
            task = words[i]
        else:
            raise Refused("skill today takes only --for=ID")
        i += 1
    engine = load_engine(opts, folder)
    today = load_engine_part(opts, folder, "today")
    try:
        if not today.valid_task(task):
            raise engine.EngineError("a task id is a plain name of letters, digits, '.', '_' and '-'")
        # The first Today reads the folder: with no summary yet, it is written first.
        place = os.path.join(engine.data_dir(folder), ".summary")
        if not any(os.path.exists(os.path.join(place, name)) for name in ("summary.json", "for-you.json")):
            with contextlib.suppress(OSError):
                load_engine_part(opts, folder, "summary").write(engine, folder, grants=opts.grants)
        text = claude_page(opts, key, folder, today.prompt(engine, folder, task))
        name = today.write_page(engine, folder, task, text)
    except engine.EngineError as error:
        raise Refused(str(error))
    status_line("RESULT", json.dumps({"exit": 0, "status": "ok", "page": name}))


MAX_JOB_WORDS = 16384
JOB_PROMPT = """Velmor runs scheduled jobs while it is open. Turn the person's words below into one
job and answer with one JSON object and nothing else:
{{"name": "a short name", "description": "one sentence", "when": "the schedule in plain words",
"runs": "remind" or "skill", "text": "the reminder's words (reminders only)",
"skill": "one of: {skills} (skills only)",
"calendar": [{{"Hour": 0-23, "Minute": 0-59, and optionally "Weekday": 0-7 (0 and 7 are Sunday),
"Day": 1-31, "Month": 1-12}}], or instead of calendar "interval": seconds between runs}}

The person's words:
{words}
"""


def skill_scheduled_job(opts, key, folder, rest):
    """skill scheduled-job --words: a new job from the words on standard input, made by the AI and
    checked before it is kept; it starts switched off."""
    if rest != ["--words"]:
        raise Refused("scheduled-job takes --words with the words on standard input")
    raw = sys.stdin.buffer.read(MAX_JOB_WORDS + 1)
    if len(raw) > MAX_JOB_WORDS:
        raise Refused("the words are too long for one job")
    words = raw.decode("utf-8", "replace").strip()
    if not words:
        raise Refused("Needs your words.")
    engine = load_engine(opts, folder)
    jobs = load_engine_part(opts, folder, "jobs")
    job_skills = sorted(name for name in SKILLS if name != "scheduled-job")
    text = claude_page(opts, key, folder, JOB_PROMPT.format(skills=", ".join(job_skills), words=words))
    try:
        job = jobs.job_from_answer(engine, text, job_skills)
        name = jobs.add_job(engine, folder, job)
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("jobs.json could not be written (" + (error.strerror or str(error)) + ")")
    answer({"text": "Made the job " + name + " (" + job["when"] + "). Switch it on to start it."})


SKILLS = {
    "today": skill_today,
    "get-to-know-you": skill_get_to_know_you,
    "scheduled-job": skill_scheduled_job,
}


def verb_skill(opts, key, words):
    """skill NAME [words]: one of the engine's skills, each a function of SKILLS."""
    folder, rest = folder_of(words)
    if not rest or rest[0] not in SKILLS:
        raise Refused("unknown skill " + (rest[0][:40] if rest else "(none given)"))
    SKILLS[rest[0]](opts, key, folder, rest[1:])


def job_name(words, verb):
    """The one job name after the sub-verb, optionally behind "--"."""
    words = words_after_dashes(words)
    if len(words) != 1:
        raise Refused(verb + " needs one job name")
    return words[0]


def verb_scheduled(opts, _key, words):
    """scheduled list --json | on NAME | off NAME | remove NAME | log NAME | clear-need -- NAME |
    add [--on] with the reminder on standard input."""
    folder, rest = folder_of(words)
    if not rest:
        raise Refused("scheduled needs list, on, off, remove, log, clear-need or add")
    what, rest = rest[0], rest[1:]
    engine = load_engine(opts, folder)
    jobs = load_engine_part(opts, folder, "jobs")
    try:
        if what == "list":
            if rest != ["--json"]:
                raise Refused("scheduled list answers only with --json")
            # Nothing but the object: the app reads the reply up to its end, status lines included,
            # and the order of the two streams is not kept.
            return answer(jobs.listing(jobs.read(engine, folder))[0])
        if what == "add":
            if rest not in ([], ["--on"]):
                raise Refused("scheduled add takes only --on")
            raw = sys.stdin.buffer.read(MAX_INPUT_BYTES + 1)
            if len(raw) > MAX_INPUT_BYTES:
                raise Refused("the new reminder is too long")
            return answer({"added": jobs.add_reminder(engine, folder, raw, rest == ["--on"])})
        if what not in ("on", "off", "remove", "log", "clear-need"):
            raise Refused("unknown scheduled verb " + what[:40])
        name = job_name(rest, "scheduled " + what)
        if not jobs.valid_name(name):
            raise Refused("that is not a job name")
        if what in ("on", "off"):
            jobs.switch(engine, folder, name, what == "on")
            status_line("SCHEDULED", name + " switched " + what)
        elif what == "remove":
            jobs.remove(engine, folder, name)
            status_line("SCHEDULED", name + " removed")
        elif what == "clear-need":
            done = jobs.clear_need(engine, folder, name)
            status_line("SCHEDULED", name + (" done" if done else " needs nothing more"))
        else:
            lines = jobs.log_lines(engine, folder, name)
            for line in lines or ["No runs yet."]:
                sys.stdout.write(line + "\n")
            sys.stdout.flush()
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("jobs.json could not be written (" + (error.strerror or str(error)) + ")")


def verb_job(opts, key, words):
    """job NAME: one run of a scheduled job: a reminder's run is kept (the card is the app's), a
    skill job runs its skill."""
    folder, rest = folder_of(words)
    name = job_name(rest, "job")
    engine = load_engine(opts, folder)
    jobs = load_engine_part(opts, folder, "jobs")
    if not jobs.valid_name(name):
        raise Refused("that is not a job name")
    try:
        runs = jobs.run_reminder(engine, folder, name)
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("jobs.json could not be written (" + (error.strerror or str(error)) + ")")
    if runs == "skill":
        return run_skill_job(opts, key, folder, engine, jobs, name)
    if runs != "remind":
        raise Refused("this runner cannot run " + str(runs)[:40] + " jobs yet; update Velmor")
    sys.stdout.write("Reminded.\n")
    sys.stdout.flush()


# ---------------------------------------------------------------------------------------------
# The chat's verbs: the day's record, captures and their filing, report read-backs, and the cards
# the runner offers. Every token and id is checked by the engine before it names a file.


def chat_parts(opts, folder):
    engine = load_engine(opts, folder)
    sys.modules["velmor_engine"] = engine
    return engine, load_engine_part(opts, folder, "chat")


def read_input(what):
    raw = sys.stdin.buffer.read(MAX_INPUT_BYTES + 1)
    if len(raw) > MAX_INPUT_BYTES:
        raise Refused(what + " is too long")
    return raw


def verb_record(opts, _key, words):
    """record show DAY --json | record forget TOKEN."""
    folder, rest = folder_of(words)
    engine, chat = chat_parts(opts, folder)
    try:
        if len(rest) == 3 and rest[0] == "show" and rest[2] == "--json":
            shown = chat.record_show(engine, folder, rest[1])
            # The day's load is when waiting reports are looked for again.
            with contextlib.suppress(engine.EngineError, OSError):
                load_engine_part(opts, folder, "reports").refresh(engine, folder)
            return answer(shown)
        if len(rest) == 2 and rest[0] == "forget":
            chat.record_forget(engine, folder, rest[1])
            return status_line("RESULT", json.dumps({"exit": 0, "status": "ok"}))
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the record could not be written (" + (error.strerror or str(error)) + ")")
    raise Refused("record takes show, a day and --json, or forget and a token")


def verb_capture(opts, _key, words):
    """capture [--hint idea|file], the text on standard input, kept exactly as typed."""
    folder, rest = folder_of(words)
    hint = None
    if len(rest) == 2 and rest[0] == "--hint":
        hint = rest[1]
    elif rest:
        raise Refused("capture takes only --hint and a hint")
    engine, chat = chat_parts(opts, folder)
    try:
        text = chat.read_text(engine, read_input("the text"), "the text")
        return answer(chat.capture(engine, folder, text, hint))
    except engine.EngineError as error:
        # The app reads the reason from the reply as well as from the refusal.
        answer({"saved": False, "error": str(error)})
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the note could not be written (" + (error.strerror or str(error)) + ")")


FILE_SECONDS = 300
NO_CHANGES = ["--disallowedTools", "Bash Edit MultiEdit Write NotebookEdit WebFetch WebSearch"]


def verb_file(opts, key, words):
    """file MSG: files a saved capture. An idea goes to ideas/; anything else goes where the AI
    says, among the data folder's own folders, or gets the AI's answer when it was a question.
    The AI only names the place: the engine moves the note."""
    folder, rest = folder_of(words)
    if len(rest) != 1:
        raise Refused("file needs one message id")
    engine, chat = chat_parts(opts, folder)
    try:
        started = chat.filing_start(engine, folder, rest[0])
        if started[0] == "answer":
            return answer(started[1])
        _, meta, path, text = started
        if meta.get("hint") == "idea":
            return answer(chat.file_into(engine, folder, meta, path, chat.IDEAS))
        said = claude_page(opts, key, folder, chat.filing_prompt(text, chat.homes(engine, folder)),
                           echo=False, extra=NO_CHANGES)
        read = chat.read_filing_answer(said)
        if read is None:
            return answer({"error": "The AI did not name a folder for it."})
        if read[0] == "answer":
            return answer(chat.answer_capture(engine, folder, meta, read[1]))
        return answer(chat.file_into(engine, folder, meta, path, read[1]))
    except engine.EngineError as error:
        return answer({"error": str(error)})
    except OSError as error:
        return answer({"error": "The note could not be moved (" + (error.strerror or str(error)) + ")."})


def verb_act(opts, key, words):
    """act TOKEN [--when-free]: a project card's action. Making a plan runs the AI now, or, with
    --when-free, once no other job holds the folder; starting work from a card is refused plainly."""
    folder, rest = folder_of(words)
    if not rest or len(rest) > 2 or (len(rest) == 2 and rest[1] != "--when-free"):
        raise Refused("act takes a card's token and optionally --when-free")
    when_free = len(rest) == 2
    engine, chat = chat_parts(opts, folder)
    try:
        offered = chat.card(engine, folder, rest[0], ("make-plan", "start-work"))
        if offered["card"] == "start-work":
            raise Refused("this runner cannot start work from a card yet; update Velmor")
        project = offered.get("project")
        place = chat.project_place(engine, folder, project)
        with engine.folder_lock(folder, wait=when_free) as held:
            if not held:
                return answer({"refused": True,
                               "line": "Velmor is busy with another job; the plan can wait until it is free."})
            plan = claude_page(opts, key, folder, chat.plan_prompt(project, place), echo=False, extra=NO_CHANGES)
            chat.write_plan(engine, folder, project, plan)
        chat.use_card(engine, folder, rest[0])
        follow = chat.offer_card(engine, folder, {"card": "start-work", "project": project, "text": plan.strip()})
        return answer({"line": "Plan made for " + project + ".", "card": follow})
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the plan could not be written (" + (error.strerror or str(error)) + ")")


def verb_reminder_card(opts, _key, words):
    """reminder-card TOKEN: sets the reminder that a card offered."""
    folder, rest = folder_of(words)
    if len(rest) != 1:
        raise Refused("reminder-card needs one card token")
    engine, chat = chat_parts(opts, folder)
    jobs = load_engine_part(opts, folder, "jobs")
    try:
        return answer(chat.reminder_card(engine, jobs, folder, rest[0]))
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("jobs.json could not be written (" + (error.strerror or str(error)) + ")")


def verb_reports(opts, _key, words):
    """reports show PATH --json | reports readback TOKEN, the words on standard input."""
    folder, rest = folder_of(words)
    engine, chat = chat_parts(opts, folder)
    reports = load_engine_part(opts, folder, "reports")
    try:
        if len(rest) == 3 and rest[0] == "show" and rest[2] == "--json":
            return answer(reports.show(engine, folder, rest[1]))
        if len(rest) == 2 and rest[0] == "readback":
            return answer(reports.readback(engine, chat, folder, rest[1], read_input("the read-back")))
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the read-back could not be written (" + (error.strerror or str(error)) + ")")
    raise Refused("reports takes show, a path and --json, or readback and a token")


def verb_orders_keep(opts, folder, setup, engine, token):
    """orders keep TOKEN: keeps one of the folder's orders, or an order a card offered."""
    chat = load_engine_part(opts, folder, "chat")
    chat.keep_order(engine, setup, folder, token)
    status_line("RESULT", json.dumps({"exit": 0, "status": "ok"}))


def run_skill_job(opts, key, folder, engine, jobs, name):
    """A skill job runs its skill through the skill table while it holds the folder lock, so that
    settings written meanwhile queue; how it went is kept in jobs.json and the ledger."""
    try:
        skill = jobs.skill_of(engine, folder, name)
    except engine.EngineError as error:
        raise Refused(str(error))
    if skill not in SKILLS or skill == "scheduled-job":
        raise Refused(name + " runs the skill " + skill[:40] + ", which cannot run as a job")
    import time
    started = jobs.now_text()
    clock = time.monotonic()
    with engine.folder_lock(folder, wait=False) as held:
        if not held:
            raise Refused("a run holds the Velmor folder; the job runs when it ends")
        status = 1
        try:
            SKILLS[skill](opts, key, folder, [])
            status = 0
        except Ended as ended:
            status = ended.status
            raise
        finally:
            try:
                jobs.record_run_held(engine, folder, name, started, status, time.monotonic() - clock)
            except (engine.EngineError, OSError) as error:
                status_line("JOB", name + " ran, but its run could not be kept: " + str(error))


def verb_summary(opts, _key, words):
    """summary: the summary files of .summary written again from the data folder's files."""
    folder, rest = folder_of(words)
    if rest:
        raise Refused("summary takes no words")
    engine = load_engine(opts, folder)
    writer = load_engine_part(opts, folder, "summary")
    try:
        counted = writer.write(engine, folder, grants=opts.grants)
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the summary could not be written (" + (error.strerror or str(error)) + ")")
    status_line("RESULT", json.dumps(dict(counted, exit=0, status="ok")))


# ---------------------------------------------------------------------------------------------
# The document actions: the person's words on standard input, filed into the report or decision
# they answer. Ids are checked by the engine before they name a file.


def doc_parts(opts, folder):
    engine, chat = chat_parts(opts, folder)
    return engine, chat, load_engine_part(opts, folder, "docs")


def doc_options(rest, name, answers=None):
    """The id of "--for ID [--as ANSWER] --words", and the answer when the skill takes one."""
    shape = ["--for", None] + (["--as", None] if answers else []) + ["--words"]
    if len(rest) != len(shape) or any(want is not None and want != got for want, got in zip(shape, rest)):
        raise Refused("skill " + name + " takes --for ID" + (" --as ANSWER" if answers else "")
                      + " --words, with the words on standard input")
    if answers and rest[3] not in answers:
        raise Refused("skill " + name + " answers " + " or ".join(answers))
    return rest[1], (rest[3] if answers else None)


def doc_words(engine, chat, may_be_blank=False):
    raw = read_input("the words")
    if may_be_blank and not raw.strip():
        return ""
    return chat.read_text(engine, raw, "the words")


def doc_skill(opts, folder, work):
    engine, chat, docs = doc_parts(opts, folder)
    try:
        return answer({"text": work(engine, chat, docs, datetime.date.today())})
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the file could not be written (" + (error.strerror or str(error)) + ")")


def skill_read_back(opts, _key, folder, rest):
    """skill read-back --for ID --words: fills the report's read-back section with the words."""
    doc_id, _ = doc_options(rest, "read-back")

    def work(engine, chat, docs, today):
        if not docs.valid_readback_id(doc_id):
            raise engine.EngineError("a report's id is four digits, maybe with a capital letter")
        words = doc_words(engine, chat)
        path = docs.readback(engine, folder, doc_id, words, today)
        with contextlib.suppress(engine.EngineError, OSError):
            load_engine_part(opts, folder, "reports").mark_read(engine, folder, path)
        chat.add_line(engine, folder, "readback", "user", words,
                      {"report": os.path.relpath(path, engine.data_dir(folder))})
        return "Read back."
    doc_skill(opts, folder, work)


def skill_accept(opts, _key, folder, rest):
    """skill accept --for ID --as accept|reject --words: answers a proposed decision."""
    doc_id, as_ = doc_options(rest, "accept", ("accept", "reject"))

    def work(engine, chat, docs, today):
        if not docs.valid_decision_id(doc_id):
            raise engine.EngineError("a decision's id is four digits")
        return docs.accept(engine, folder, doc_id, as_, doc_words(engine, chat), today)[1]
    doc_skill(opts, folder, work)


def skill_revisit(opts, key, folder, rest):
    """skill revisit --for ID --as still-right|change-it --words: an accepted decision at its review.
    A change has Claude Code draft the new decision, which waits for the person's answer."""
    doc_id, as_ = doc_options(rest, "revisit", ("still-right", "change-it"))

    def work(engine, chat, docs, today):
        if not docs.valid_decision_id(doc_id):
            raise engine.EngineError("a decision's id is four digits")
        words = doc_words(engine, chat, may_be_blank=as_ == "still-right")
        if as_ == "still-right":
            return docs.still_right(engine, folder, doc_id, words, today)[1]
        _, text = docs.change_start(engine, folder, doc_id)
        draft = claude_page(opts, key, folder, docs.change_prompt(text, words), echo=False, extra=NO_CHANGES)
        new_id = docs.change_finish(engine, folder, doc_id, words, draft, today)
        return "Change filed; the new decision " + new_id + " waits for your answer."
    doc_skill(opts, folder, work)


def skill_idea(opts, _key, folder, rest):
    """skill idea --words: keeps the words as a note in ideas/."""
    if rest != ["--words"]:
        raise Refused("skill idea takes --words, with the words on standard input")

    def work(engine, chat, docs, today):
        saved = chat.capture(engine, folder, doc_words(engine, chat), "idea")
        started = chat.filing_start(engine, folder, saved["msg"])
        if started[0] != "file":
            raise engine.EngineError("the idea was saved to your inbox but could not be filed")
        chat.file_into(engine, folder, started[1], started[2], chat.IDEAS)
        return "Saved to your ideas."
    doc_skill(opts, folder, work)


def skill_file_this(opts, key, folder, rest):
    """skill file-this --words: keeps the words in the inbox, then files them where the AI says."""
    if rest != ["--words"]:
        raise Refused("skill file-this takes --words, with the words on standard input")

    def work(engine, chat, docs, today):
        saved = chat.capture(engine, folder, doc_words(engine, chat), "file")
        started = chat.filing_start(engine, folder, saved["msg"])
        if started[0] != "file":
            return "Saved to your inbox."
        _, meta, path, text = started
        said = claude_page(opts, key, folder, chat.filing_prompt(text, chat.homes(engine, folder)),
                           echo=False, extra=NO_CHANGES)
        read = chat.read_filing_answer(said)
        if read is None:
            return "Saved to your inbox; the AI did not name a folder for it."
        if read[0] == "answer":
            chat.answer_capture(engine, folder, meta, read[1])
            return read[1]
        return chat.file_into(engine, folder, meta, path, read[1])["where"]
    doc_skill(opts, folder, work)


SKILLS.update({
    "read-back": skill_read_back,
    "accept": skill_accept,
    "revisit": skill_revisit,
    "idea": skill_idea,
    "file-this": skill_file_this,
})


NOT_YET = frozenset("""
    check ask window update tail
""".split())


# Verbs that add to or move the data folder's files: the summary the pages read is written again
# after each, so a new folder has its first summary at once and a kept idea shows on Ideas.
SUMMARY_AFTER = frozenset("new-folder capture file act".split())


def summary_after(opts, verb, words):
    """The summary files written again from the folder's files, no AI; a failure keeps the old."""
    if verb == "new-folder":
        folder = words_after_dashes(words)[0]
    else:
        folder = folder_of(words)[0]
    with contextlib.suppress(Refused, OSError):
        engine = load_engine(opts, folder)
        writer = load_engine_part(opts, folder, "summary")
        with contextlib.suppress(engine.EngineError, OSError):
            writer.write(engine, folder, grants=opts.grants)


def main(argv, runner_version, here):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        opts, verb, words = parse(argv)
        key = read_key(opts)
        verbs = {
            "check-ai": verb_check_ai, "install": verb_install, "login": verb_login,
            "models": verb_models, "ledger": verb_ledger, "setting": verb_setting,
            "history": verb_history, "cancel": verb_cancel, "helper": verb_helper,
            "agents": verb_agents, "terminal": verb_terminal, "viewer": verb_viewer,
            "new-folder": verb_new_folder, "manual": verb_manual, "orders": verb_orders, "skills": verb_skills,
            "skill": verb_skill, "scheduled": verb_scheduled, "job": verb_job,
            "record": verb_record, "capture": verb_capture, "file": verb_file, "act": verb_act,
            "reminder-card": verb_reminder_card, "reports": verb_reports,
            "summary": verb_summary,
        }
        if verb == "version":
            verb_version(opts, key, words, runner_version)
        elif verb in verbs:
            verbs[verb](opts, key, words)
            if verb in SUMMARY_AFTER:
                summary_after(opts, verb, words)
        elif verb in NOT_YET:
            raise Refused("this runner cannot do " + verb + " yet; update Velmor")
        else:
            raise Refused("unknown verb " + verb[:40])
        return 0
    except Refused as refusal:
        status_line("REFUSED", str(refusal))
        return 3
    except Ended as ended:
        return ended.status
    except KeyboardInterrupt:
        return 130
