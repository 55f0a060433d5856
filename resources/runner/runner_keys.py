"""The routes, their keys and the AI programs: check-ai, install, login, version and models."""

import contextlib
import json
import os
import re
import subprocess
import sys
import urllib.error
import urllib.request

from runner_base import (KEY_ROUTES, PROGRAM, Ended, Refused, answer, child_env, find_program, json_of, status_line,
                         stream, words_after_dashes)


# Installs go through npm with pinned versions into the home folder: no downloaded script, no
# password.
PACKAGES = {
    "claude": ("@anthropic-ai/claude-code", "2.1.358", "https://www.npmjs.com/package/@anthropic-ai/claude-code"),
    "codex": ("@openai/codex", "0.177.3", "https://www.npmjs.com/package/@openai/codex"),
}
MIN_VERSION = {"claude": (1, 0, 0), "codex": (0, 1, 0)}
NAMES = {"claude": "Claude Code", "codex": "Codex"}

INSTALL_SECONDS = 900
LOGIN_SECONDS = 600
CHECK_SECONDS = 20


COMING = ("More AI is coming. Velmor offers an AI only after it has been tested from start to finish, "
          "so what you see here works.")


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
            state = json_of(handle.read(4 * 1024 * 1024))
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
