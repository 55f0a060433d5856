#!/usr/bin/env python3
"""The engine's scheduled-job module on its own: when a reminder's clock time falls, and two
reminders for the same minute kept apart.

Usage: jobs_engine_test.py --engine DIR
Exit status 0 when every case passed.
"""

import argparse
import datetime
import importlib.util
import json
import os
import sys
import tempfile


def load(engine_dir, name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(engine_dir, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True)
    args = parser.parse_args()
    engine = load(args.engine, "velmor_engine")
    jobs = load(args.engine, "velmor_jobs")
    failures = []

    zone = datetime.timezone(datetime.timedelta(hours=2))
    now = datetime.datetime(2026, 3, 10, 14, 20, 30, tzinfo=zone)
    # (clock words, expected day of month, hour, minute) or None when refused.
    cases = [
        ("5pm", (10, 17, 0)), ("at 5:30 pm", (10, 17, 30)), ("17.45", (10, 17, 45)),
        ("12am", (11, 0, 0)), ("12pm", (11, 12, 0)), ("12:30 p.m.", (11, 12, 30)),
        ("14:20", (11, 14, 20)), ("14:21", (10, 14, 21)), ("0:05", (11, 0, 5)),
        ("13pm", None), ("24:00", None), ("7:60", None), ("tomorrow", None), ("", None),
    ]
    for words, want in cases:
        try:
            got = jobs.reminder_time(engine, {"at": words}, now)
            got = (got.day, got.hour, got.minute, got.utcoffset())
        except engine.EngineError:
            got = None
        expected = None if want is None else want + (zone.utcoffset(None),)
        if got != expected:
            failures.append("at %r: got %r, expected %r" % (words, got, expected))

    for spec in ({"in_minutes": 0}, {"in_minutes": True}, {"in_minutes": 366 * 24 * 60 + 1}, {}):
        try:
            jobs.reminder_time(engine, spec, now)
            failures.append("%r was taken" % spec)
        except engine.EngineError:
            pass

    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "data"))
        raw = b'{"spec": {"text": "tea", "in_minutes": 5}}'
        first = jobs.add_reminder(engine, root, raw, True, now=now)
        second = jobs.add_reminder(engine, root, raw, False, now=now)
        listed = jobs.listing(jobs.read(engine, root))[0]["jobs"]
        if first == second or [j["name"] for j in listed] != [first, second]:
            failures.append("two reminders for one minute: %r, %r, %r" % (first, second, listed))
        if [j.get("on") for j in listed] != [True, False]:
            failures.append("the on switch of new reminders: %r" % listed)
        if listed and listed[0].get("at") != "2026-03-10T14:25:30+02:00":
            failures.append("the time of a reminder in 5 minutes: %r" % listed[0].get("at"))

    # A jobs.json edited by hand, or by an agent in the folder, nested too deeply for the parser is
    # refused as any broken file is, not a crash of the verb that reads it.
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "data"))
        with open(os.path.join(root, "data", "jobs.json"), "w") as out:
            out.write('{"jobs": ' + "[" * 5000 + "]" * 5000 + "}")
        try:
            jobs.read(engine, root)
            failures.append("a too deeply nested jobs.json was read")
        except engine.EngineError as error:
            if "not valid JSON" not in str(error):
                failures.append("a too deeply nested jobs.json: %s" % error)
    try:
        jobs.job_from_answer(engine, '{"when": ' + "[" * 5000 + "]" * 5000 + "}", [])
        failures.append("a too deeply nested answer was taken for a job")
    except engine.EngineError as error:
        if "did not describe a job" not in str(error):
            failures.append("a too deeply nested answer: %s" % error)

    failures += queued_times_keep_the_run(engine, jobs)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


def queued_times_keep_the_run(engine, jobs):
    """A time override written while a job's run holds the folder is queued with the whole list as
    the application read it; when the run ends, the override lands and the run's own record stays."""
    failures = []
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "data"))
        path = os.path.join(root, "data", "jobs.json")
        listed = {"jobs": [{"name": "digest", "description": "d", "when": "daily", "runs": "skill", "on": True,
                            "calendar": [{"Hour": 7}]}]}
        with open(path, "w") as out:
            json.dump(listed, out)
        with engine.folder_lock(root) as held:
            wanted = dict(listed, settings={"digest": {"on": True, "calendar": [{"Hour": 9, "Minute": 30}]}})
            outcome = engine.write_setting(root, "jobs.json", json.dumps(wanted).encode())
            jobs.record_run_held(engine, root, "digest", "2026-03-10T07:00:00+02:00", 0, 42)
        with open(path) as kept:
            now = json.load(kept)
        job = now["jobs"][0]
        if not held or outcome != "queued":
            failures.append("the write during the run was not queued: %r %r" % (held, outcome))
        if now.get("settings") != wanted["settings"]:
            failures.append("the queued override did not land: %r" % now)
        if (job.get("last_run"), job.get("exit"), job.get("seconds")) != ("2026-03-10T07:00:00+02:00", 0, 42):
            failures.append("the queued list overwrote the run's record: %r" % job)
    return failures


if __name__ == "__main__":
    sys.exit(main())
