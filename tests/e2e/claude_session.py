#!/usr/bin/env python3
"""Drives the real Claude Code in a terminal, for end-to-end tests.

Pieces, each usable alone:

- install_claude_code(dest): installs @anthropic-ai/claude-code at CLAUDE_CODE_VERSION with npm into
  dest/node_modules (once; later calls reuse it) and returns the path of the native binary. Install
  scripts are not run: the platform package's binary is used directly, and runs offline.
- PrivateHome(root, project, api_key): a throw-away HOME whose ~/.claude.json has onboarding done,
  the dummy API key approved and the project folder trusted, and whose ~/.claude/settings.json holds
  what the test passes (write_settings; asks=True for a Claude Code that asks before it acts).
- ClaudeSession(binary, home, project, env): `claude` running under a private tmux server, with the
  test's environment only. send_prompt(), screen(), wait_for(regex), press(key), close().
- check(condition, message): the tests' one check; hook_settings(hook): the settings that send every
  hook event Velmor reads through the relay; TOKEN: a login token the scripted API takes.
- RunnerPlace(work, resources): the source tree's runner run directly, as the application runs it,
  in a home of its own; runner_main(name, prefix, place_type, steps): a runner test's command line
  and its steps on one place.
- work_run(args, prefix, home_name): the background work tests' opening (the helper link probe on
  the scripted API); hosted_under(folder): the Claude Code runs left over a folder.

Typical use, with the scripted API server beside it:

    api = ScriptedApiServer(log).start()
    home = PrivateHome(work / "home", project, DUMMY_KEY)
    home.write_settings({"hooks": {...}}, asks=True)
    with ClaudeSession(install_claude_code(cache), home, project,
                       env={**api_environment(api), "XDG_RUNTIME_DIR": run_dir}) as claude:
        claude.wait_ready()
        claude.send_prompt("Please run `echo hi > hi.txt`")
        claude.wait_for(r"Finished")
"""

import argparse
import contextlib
import fcntl
import json
import os
import platform
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace
from scripted_api_server import ScriptedApiServer  # noqa: E402

DUMMY_KEY = "sk-ant-api03-velmor-e2e-dummy-key-000000000000"
READY_PATTERN = r"(?m)^\s*❯\s*$"
# Claude Code's offer, at the start of a session in the mode "default", to make auto mode the default.
AUTO_MODE_OFFER = "Make auto mode your default permission mode?"


class E2eError(AssertionError):
    pass


def _pinned_claude_code_version():
    """The one pinned Claude Code version: the one the runner installs for users."""
    runner = Path(__file__).resolve().parents[2] / "resources" / "runner" / "runner_keys.py"
    found = re.search(r'"claude":\s*\("@anthropic-ai/claude-code",\s*"([0-9]+(?:\.[0-9]+)*)"', runner.read_text())
    if not found:
        raise E2eError(f"no pinned Claude Code version in {runner}")
    return found.group(1)


# tools/check-claude-code.sh runs the suite against another release, installed in a scratch folder.
CLAUDE_CODE_VERSION = os.environ.get("VELMOR_CLAUDE_CODE_VERSION") or _pinned_claude_code_version()


def _platform_package():
    machine = platform.machine().lower()
    arch = {"x86_64": "x64", "amd64": "x64", "aarch64": "arm64", "arm64": "arm64"}.get(machine)
    if not arch or platform.system() != "Linux":
        raise E2eError(f"no Claude Code build for {platform.system()} {machine}")
    libc, _ = platform.libc_ver()
    return f"@anthropic-ai/claude-code-linux-{arch}" + ("" if libc == "glibc" else "-musl")


def install_claude_code(dest):
    """Installs Claude Code into dest/node_modules unless that version is already there;
    $VELMOR_CLAUDE_CODE_INSTALL, when set, stands in for dest."""
    dest = Path(os.environ.get("VELMOR_CLAUDE_CODE_INSTALL") or dest)
    dest.mkdir(parents=True, exist_ok=True)
    package_dir = dest / "node_modules" / _platform_package()
    binary = package_dir / "claude"

    def installed():
        try:
            meta = json.loads((package_dir / "package.json").read_text())
        except (OSError, ValueError):
            return False
        return meta.get("version") == CLAUDE_CODE_VERSION and os.access(binary, os.X_OK)

    # One install at a time, should several tests start together.
    (dest / "node_modules").mkdir(exist_ok=True)
    with open(dest / "node_modules" / ".velmor-install.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not installed():
            npm = shutil.which("npm")
            if not npm:
                raise E2eError("npm is needed to install Claude Code")
            cmd = [npm, "install", "--prefix", str(dest), "--no-save", "--no-package-lock", "--ignore-scripts",
                   "--no-audit", "--no-fund", "--loglevel=error", f"@anthropic-ai/claude-code@{CLAUDE_CODE_VERSION}"]
            done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=480)
            if done.returncode != 0 or not installed():
                raise E2eError(f"npm install failed ({done.returncode}):\n{done.stdout[-4000:]}")
    return str(binary)


def api_environment(port, api_key=DUMMY_KEY):
    """The variables that point Claude Code at a local scripted Messages API."""
    return {
        "ANTHROPIC_BASE_URL": f"http://127.0.0.1:{port}",
        "ANTHROPIC_API_KEY": api_key,
        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
        "DISABLE_AUTOUPDATER": "1",
    }


class PrivateHome:
    def __init__(self, root, project, api_key=DUMMY_KEY):
        self.root = Path(root)
        self.claude_dir = self.root / ".claude"
        self.claude_dir.mkdir(parents=True, exist_ok=True)
        os.chmod(self.root, 0o700)
        project = str(Path(project).resolve())
        config = {
            "hasCompletedOnboarding": True,
            "theme": "dark",
            # Claude Code remembers an approved key by its last 20 characters.
            "customApiKeyResponses": {"approved": [api_key[-20:]], "rejected": []},
            "projects": {project: {"hasTrustDialogAccepted": True, "hasCompletedProjectOnboarding": True,
                                   "allowedTools": []}},
        }
        (self.root / ".claude.json").write_text(json.dumps(config, indent=2))

    def write_settings(self, settings, asks=False):
        """~/.claude/settings.json holding `settings`, and nothing else: Claude Code starts in its own
        default mode, auto, which decides each tool call itself and raises no PermissionRequest.
        With `asks` it holds what the installer's "Ask me first" writes, "defaultMode": "default",
        so that Claude Code asks before it acts."""
        settings = dict(settings)
        if asks:
            settings["permissions"] = {**settings.get("permissions", {}), "defaultMode": "default"}
        (self.claude_dir / "settings.json").write_text(json.dumps(settings, indent=2))


class ClaudeSession:
    """`claude` in a detached pane of a tmux server of its own."""

    def __init__(self, binary, home, project, env=None, args=(), width=160, height=48):
        self._dir = tempfile.mkdtemp(prefix="velmor-tmux-")  # short: tmux's socket path must fit
        self._socket = os.path.join(self._dir, "tmux.sock")
        conf = os.path.join(self._dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g remain-on-exit on\nset -g history-limit 10000\nset -g status off\n")
        child_env = {
            "HOME": str(home.root),
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "SHELL": shutil.which("bash") or "/bin/sh",
            "TERM": "xterm-256color",
            "LANG": "C.UTF-8",
            "USER": os.environ.get("USER", "velmor"),
        }
        child_env.update(env or {})
        argv = ["env", "-i"] + [f"{k}={v}" for k, v in child_env.items()] + [str(binary), *args]
        self._tmux(["-f", conf, "new-session", "-d", "-s", "claude", "-x", str(width), "-y", str(height),
                    "-c", str(project), "--", *argv])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _tmux(self, args, check=True):
        # UTF-8 whatever the caller's locale: the prompt mark and box lines are not ASCII.
        env = {**os.environ, "LC_ALL": "C.UTF-8"}
        done = subprocess.run(["tmux", "-u", "-S", self._socket, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, encoding="utf-8", errors="replace", env=env,
                              timeout=30)
        if check and done.returncode != 0:
            raise E2eError(f"tmux {' '.join(args[:3])} failed: {done.stderr.strip()}")
        return done.stdout

    def screen(self, history=0):
        """The pane's text; with `history`, that many lines of scrollback too."""
        args = ["capture-pane", "-p", "-J", "-t", "claude"]
        if history:
            args += ["-S", f"-{history}"]
        return self._tmux(args)

    def wait_for(self, pattern, timeout=60, history=200):
        """Waits until the screen matches `pattern`; returns the match. Fails with the screen."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        text = ""
        while time.monotonic() < deadline:
            text = self.screen(history)
            found = regex.search(text)
            if found:
                return found
            time.sleep(0.2)
        raise E2eError(f"timed out after {timeout}s waiting for {pattern!r}; screen:\n{text}")

    def wait_ready(self, timeout=90):
        """Waits for the empty prompt line. Started in the mode "default", Claude Code may first offer
        to make auto mode the default, "Yes" chosen; that is declined, as the person who chose to be
        asked would."""
        regex = re.compile(READY_PATTERN)
        deadline = time.monotonic() + timeout
        screen = ""
        while time.monotonic() < deadline:
            screen = self.screen()
            found = regex.search(screen)
            if found:
                return found
            if AUTO_MODE_OFFER in screen:
                self.press("Escape")
                time.sleep(0.5)  # real time: the offer is drawn away on Claude Code's own clock
            time.sleep(0.2)
        raise E2eError(f"timed out after {timeout}s waiting for {READY_PATTERN!r}; screen:\n{screen}")

    def press(self, *keys):
        self._tmux(["send-keys", "-t", "claude", *keys])

    def input_line(self):
        """The text of the prompt box: the lowest line of the screen that starts with the
        prompt mark."""
        lines = [line.strip() for line in self.screen().splitlines() if line.strip().startswith("❯")]
        return lines[-1][1:].strip() if lines else ""

    def send_prompt(self, text, timeout=30):
        """Types `text` and submits it. A key sent while Claude Code is still busy with the typed
        text can be lost, so Enter is pressed again until the prompt box no longer holds it."""
        self._tmux(["send-keys", "-t", "claude", "-l", text])
        deadline = time.monotonic() + timeout
        while text not in self.input_line():
            if time.monotonic() > deadline:
                raise E2eError(f"the prompt never showed {text!r}; screen:\n{self.screen()}")
            time.sleep(0.1)
        while time.monotonic() < deadline:
            time.sleep(0.3)
            self.press("Enter")
            settle = time.monotonic() + 5
            while time.monotonic() < settle:
                if text not in self.input_line():
                    return
                time.sleep(0.1)
        raise E2eError(f"the prompt {text!r} was not submitted; screen:\n{self.screen()}")

    def close(self):
        self._tmux(["kill-server"], check=False)
        shutil.rmtree(self._dir, ignore_errors=True)


def run_e2e(name, description, run, programs, options=()):
    """The command line every end-to-end test shares: the built programs it needs (required,
    made absolute), --work, --install, --keep and its own `options`, each a (flag, help) pair.
    Runs `run(args)`; a failed check becomes exit status 1 with one line on standard error."""
    parser = argparse.ArgumentParser(description=description)
    for flag, help_text in programs:
        parser.add_argument(flag, required=True, help=help_text)
    parser.add_argument("--work", help="a folder for the run (made afresh)")
    for flag, help_text in options:
        parser.add_argument(flag, help=help_text)
    parser.add_argument("--install", default=str(Path(__file__).resolve().parent),
                        help="where node_modules with Claude Code goes")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    for flag, _ in programs:
        dest = flag.lstrip("-").replace("-", "_")
        setattr(args, dest, str(Path(getattr(args, dest)).resolve()))
    try:
        run(args)
    except E2eError as e:
        print(f"{name}: FAILED: {e}", file=sys.stderr, flush=True)
        return 1
    return 0


def prepare_run(args, prefix="velmor-e2e-"):
    """The start every end-to-end test shares: a fresh work folder (--work, else a temporary one),
    Claude Code installed, a project folder inside the work folder and a private runtime folder
    for the hook socket (its own short path, as a socket path must stay under 108 bytes).
    Gives (work, claude binary, project path, runtime path)."""
    work = Path(args.work or tempfile.mkdtemp(prefix=prefix)).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    binary = install_claude_code(args.install)
    print(f"claude: {binary}", flush=True)
    project = work / "project"
    project.mkdir()
    runtime = tempfile.mkdtemp(prefix=prefix + "run-")
    os.chmod(runtime, 0o700)
    return work, binary, str(project.resolve()), runtime


def check(condition, message):
    """The end-to-end tests' one check: a failed one ends the test with its message."""
    if not condition:
        raise E2eError(message)


def message_requests(log):
    """The bodies of the Messages API requests in the scripted server's log, in order."""
    entries = [json.loads(line) for line in Path(log).read_text().splitlines() if line.strip()]
    return [e["body"] for e in entries
            if e["method"] == "POST" and e["path"].split("?")[0].endswith("/v1/messages") and e.get("body")]


def jobs_of(folder):
    """The Velmor folder's scheduled jobs by name, as jobs.json holds them."""
    return {j["name"]: j for j in json.loads((folder / "data" / "jobs.json").read_text())["jobs"]}


def hook_settings(hook):
    """Claude Code settings that send every hook event Velmor reads through the relay `hook`."""
    quoted = "'" + hook.replace("'", "'\\''") + "'"

    def entry(matcher, command, timeout):
        return [{"matcher": matcher, "hooks": [{"type": "command", "command": command, "timeout": timeout}]}]

    return {
        "hooks": {
            "PermissionRequest": entry("*", quoted, 120),
            "PreToolUse": entry("AskUserQuestion", quoted + " --ask", 130),
            "PostToolUse": entry("*", quoted, 10),
            "UserPromptSubmit": entry("", quoted, 10),
            "SessionStart": entry("", quoted, 10),
            "Stop": entry("", quoted, 10),
        }
    }


# The login token Claude Code is given where a run stands on a subscription: the scripted API takes any.
TOKEN = "sk-ant-oat01-velmor-e2e-dummy-token"


def hosted_under(folder):
    """Process ids of Claude Code runs whose command line names the folder (their run files live
    in the helper folder below it)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            words = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if words and words[0].endswith(b"/claude") and any(folder.encode() in w for w in words):
            found.append(int(entry.name))
    return found


# The pieces' folders live in the account's scratch folder, not under the test's home.
SCRATCH = Path(pwd.getpwuid(os.getuid()).pw_dir) / "Velmor Scratch" / "Background work"


PROGRAMS = [("--probe", "the built helper_link_probe"), ("--helper", "the built velmor-helper"),
            ("--sweep", "the built velmor-sweep"), ("--resources", "the resources folder")]


@contextlib.contextmanager
def work_run(args, prefix, home_name):
    """The opening both background work tests share: a fresh work folder with Claude Code, the
    scripted Messages API logging to api.jsonl there, the probe's environment (Claude Code on a
    login token, no key) and its command line up to the step flag, with its home in the private
    runtime folder. The API stops on leaving."""
    work, binary, _project, runtime = prepare_run(args, prefix=prefix)
    api_log = work / "api.jsonl"
    api = ScriptedApiServer(api_log)
    api.start()
    try:
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **api_environment(api.port),
               "CLAUDE_CODE_OAUTH_TOKEN": TOKEN}
        env.pop("ANTHROPIC_API_KEY")
        home = runtime + "/" + home_name
        probe = [args.probe, "--work", home, "--helper", args.helper, "--sweep", args.sweep,
                 "--resources", args.resources, "--claude", str(binary)]
        yield SimpleNamespace(work=work, api_log=api_log, home=home, env=env, probe=probe)
    finally:
        api.stop()


class RunnerPlace:
    """The source tree's runner run as the application runs it, in a home of its own (`home`), with
    `bin` first on its PATH for stand-ins; `folder` is where its Velmor folder goes. `run` gives the
    exit status and both outputs; `ok` checks the run ended well and gives its output, `refused`
    checks the runner refused it and gives the refusal."""

    def __init__(self, work, resources):
        self.work = work
        self.home = work / "home"
        self.bin = work / "bin"
        self.engine = resources / "engine"
        self.runner = resources / "runner" / "velmor-runner"
        for path in (self.home, self.bin):
            path.mkdir(parents=True)
        os.chmod(self.home, 0o700)
        self.folder = self.home / "Velmor"

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "ANTHROPIC_", "CLAUDE_"))}
        env.update({"HOME": str(self.home), "PATH": f"{self.bin}:/usr/bin:/bin"})
        return env

    def start(self, *words, stdin=b"", grants=None):
        argv = [sys.executable, "-IB", str(self.runner), "--backend", "claude-login"]
        if grants is not None:
            argv += ["--grants", json.dumps(grants)]
        argv += list(words)
        return subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.env())

    def run(self, *words, stdin=b"", grants=None):
        child = self.start(*words, grants=grants)
        out, err = child.communicate(stdin, timeout=60)
        return child.returncode, out.decode(), err.decode()

    def ok(self, *words, stdin=b"", grants=None):
        code, out, err = self.run(*words, stdin=stdin, grants=grants)
        check(code == 0, f"{words} failed ({code}): {err}")
        return out

    def refused(self, *words, stdin=b"", contains=""):
        code, out, err = self.run(*words, stdin=stdin)
        check(code == 3 and "velmor-runner: REFUSED" in err, f"{words} should be refused: {code} {err}")
        check(contains in err, f"{words}: refusal {err!r} lacks {contains!r}")
        return err


def runner_main(name, prefix, place_type, steps):
    """The command line of a test of the runner's verbs: --resources, and --work (made afresh) and
    --keep. Runs each step on one place_type(work, resources) in turn, saying which passed; the work
    folder goes unless kept. A failed check becomes exit status 1 with one line on standard error."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--resources", required=True, type=Path)
    parser.add_argument("--work", type=Path)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    work = args.work or Path(tempfile.mkdtemp(prefix=prefix))
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    place = place_type(work, args.resources.resolve())
    try:
        for step in steps:
            step(place)
            print("ok", step.__name__, flush=True)
    except E2eError as failure:
        print(f"{name}: FAILED: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0
