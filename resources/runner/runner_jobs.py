"""Scheduled jobs and skills: skill, scheduled, job, summary and cancel."""

import contextlib
import json
import os
import sys

from runner_base import (MAX_INPUT_BYTES, Ended, Refused, answer, claude_page, folder_of, load_engine,
                         load_engine_part, status_line, words_after_dashes)
from runner_chat import skill_accept, skill_file_this, skill_idea, skill_read_back, skill_revisit
from runner_settings import skill_get_to_know_you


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
    "read-back": skill_read_back,
    "accept": skill_accept,
    "revisit": skill_revisit,
    "idea": skill_idea,
    "file-this": skill_file_this,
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


def verb_cancel(opts, _key, words):
    raise Refused("Velmor stops its own runs; the runner has nothing to cancel")
