"""What the runner's verb families share: the refusal and the ending, the status lines and the
answer, the environment of the programs started, the engine's modules, a child's output streamed,
the sessions Velmor hosts and Claude Code run headless."""

import contextlib
import fcntl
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


ROUTES = ("claude-login", "anthropic-key", "openrouter", "codex-login", "openai-key")
KEY_ROUTES = {"anthropic-key": "anthropic", "openrouter": "openrouter", "openai-key": "openai"}
PROGRAM = {"claude-login": "claude", "anthropic-key": "claude", "openrouter": "claude",
           "codex-login": "codex", "openai-key": "codex"}


MAX_KEY_BYTES = 4096
MAX_INPUT_BYTES = 16 * 1024 * 1024


class Refused(Exception):
    pass


class Ended(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


def json_of(data):
    """json.loads for text others may have written (transcripts, records, state files): a text
    nested too deeply for the parser is no JSON, as a broken one is, and never ends the verb."""
    try:
        return json.loads(data)
    except RecursionError:
        raise ValueError("nested too deeply") from None


def status_line(word, text):
    sys.stderr.write("velmor-runner: " + word + " " + text.replace("\n", " ") + "\n")
    sys.stderr.flush()


def answer(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False, sort_keys=True) + "\n")
    sys.stdout.flush()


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
# The engine's modules, from the folder's engine or the one --engine names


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


# ---------------------------------------------------------------------------------------------
# Programs run for a verb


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
# The sessions Velmor hosts: its own work, left out of the person's sessions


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
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW | os.O_CLOEXEC
                     | os.O_NONBLOCK, 0o600)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                return
            # The same lock and the same rule as the helper's appends: the whole line or nothing,
            # and never glued onto a line an earlier run left torn.
            fcntl.flock(fd, fcntl.LOCK_EX)
            size = os.fstat(fd).st_size
            line = (session + "\n").encode("ascii")
            if size > 0 and os.pread(fd, 1, size - 1) != b"\n":
                line = b"\n" + line
            try:
                done = 0
                while done < len(line):
                    done += os.write(fd, line[done:])
            except OSError:
                os.ftruncate(fd, size)
                raise
        finally:
            os.close(fd)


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


# ---------------------------------------------------------------------------------------------
# Claude Code run headless for a page, an answer or a plan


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
                event = json_of(line)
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
