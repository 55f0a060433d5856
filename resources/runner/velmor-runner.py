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

This file keeps the contract: the command line read, the verb table and the exit statuses. The
verbs live in modules beside it, one for each family: runner_keys (routes, keys and the AI
programs), runner_settings (the folder's settings and setup), runner_agents (Claude Code sessions
and the helper), runner_jobs (scheduled jobs and skills) and runner_chat (the chat's verbs and the
document actions), over runner_base, which they share. The application reads a double-quoted verb
in this file as one the runner serves, so every verb it serves is named here.
"""

import contextlib
import json
import os
import re
import signal
import sys

# The verb families are modules beside this file, which the runner loads by its path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import runner_agents  # noqa: E402
import runner_chat  # noqa: E402
import runner_jobs  # noqa: E402
import runner_keys  # noqa: E402
import runner_settings  # noqa: E402
from runner_base import (MAX_KEY_BYTES, ROUTES, Ended, Refused, folder_of, load_engine,  # noqa: E402
                         load_engine_part, status_line, words_after_dashes)

# Written unquoted: the application reads a quoted verb in this file as one the runner serves.
FOLDER_VERBS = frozenset("""
    check skill job ledger summary scheduled setting history ask file act reminder-card record orders skills manual reports capture
""".split())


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
            "check-ai": runner_keys.verb_check_ai, "install": runner_keys.verb_install,
            "login": runner_keys.verb_login, "models": runner_keys.verb_models,
            "ledger": runner_settings.verb_ledger, "setting": runner_settings.verb_setting,
            "history": runner_settings.verb_history, "cancel": runner_jobs.verb_cancel,
            "helper": runner_agents.verb_helper, "agents": runner_agents.verb_agents,
            "terminal": runner_agents.verb_terminal, "viewer": runner_agents.verb_viewer,
            "new-folder": runner_settings.verb_new_folder, "manual": runner_settings.verb_manual,
            "orders": runner_settings.verb_orders, "skills": runner_settings.verb_skills,
            "skill": runner_jobs.verb_skill, "scheduled": runner_jobs.verb_scheduled, "job": runner_jobs.verb_job,
            "record": runner_chat.verb_record, "capture": runner_chat.verb_capture, "file": runner_chat.verb_file,
            "act": runner_chat.verb_act, "reminder-card": runner_chat.verb_reminder_card,
            "reports": runner_chat.verb_reports, "summary": runner_jobs.verb_summary,
        }
        if verb == "version":
            runner_keys.verb_version(opts, key, words, runner_version)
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
