#!/usr/bin/env python3
"""End-to-end test of the calendar: the real Velmor under Xvfb reads a real evolution-data-server
started on a private session bus over a private home.

The calendars: "Personal" holds a meeting now, one in 9 minutes, an all-day event, a cancelled
one, one the person declined (as an attendee with their own address), one that takes no time
(transparent) and a floating lunch; "Team" holds a daily stand-up whose occurrence falls in 7
minutes; "Old team", switched off, holds a meeting in 3 minutes. The task list holds a task due in
20 minutes, one due today without a time, one overdue, a completed one, one due tomorrow and one
without a due date. The test runs in a time zone with a half-hour offset where it is day now.

1. No calendar service on the bus: switching reading on in Settings shows that no calendar service
   answered, and no day file is written.
2. The real services: the stage hears of the meeting now (it keeps quiet) and of exactly the
   stand-up, the meeting in 9 minutes and the task due in 20 minutes; Settings says the calendar
   is allowed; showing Today writes day.json with today's events and open reminders, and lists the
   meeting now, the stand-up and the meeting in 9 minutes under "Today, by time".
3. Without the meeting now (services started again): the stage plays the meeting's hourglass,
   then the deadline's flame.
4. The calendar factory stopped mid-run (SIGSTOP): showing Today gives up on the read after its
   5 s bound, writes nothing, and the application keeps answering meanwhile.

Usage: calendar_e2e_test.py --app PATH [--work DIR] [--shots DIR] [--window-manager openbox] [--keep]
"""

import json
import os
import subprocess
import shutil
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path
from zoneinfo import ZoneInfo

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError, run_e2e  # noqa: E402
from app_window import (VelmorApp, XServer, app_log, check, clear_work, click_below, plain_folder,  # noqa: E402
                        scroll_to, wait_until)
from private_calendar import ALLOWED, PrivateCalendar, SLOW, event, utc, vcalendar  # noqa: E402

# Zones whose offsets are not whole hours, spread so that one of them is always between 8:00 and
# 16:00: the test's events then fall today, whatever the hour the test runs at.
ZONES = ["Pacific/Marquesas", "America/St_Johns", "Asia/Tehran", "Asia/Kabul", "Asia/Kolkata", "Asia/Kathmandu",
         "Asia/Yangon", "Australia/Darwin", "Australia/Lord_Howe", "Pacific/Chatham"]
ME = "me@example.com"
NO_SERVICE = ("No calendar service answered, so Velmor has nothing to read for Today. Velmor reads the calendars "
              "and task lists of evolution-data-server, where GNOME Calendar and Evolution keep them.")


def pick_zone():
    now = datetime.now(timezone.utc)
    for name in ZONES:
        if 8 <= now.astimezone(ZoneInfo(name)).hour < 16:
            return name
    raise E2eError("no zone of the list is at day now")


def task(uid, summary, *extra):
    return ("BEGIN:VTODO\r\n" + "".join(line + "\r\n" for line in [f"UID:{uid}", f"SUMMARY:{summary}", *extra])
            + "END:VTODO\r\n")


class Day:
    """The test's calendar at one moment `t` (a whole minute) in `zone`, and what Velmor should make of it."""

    def __init__(self, zone, with_now):
        self.zone = ZoneInfo(zone)
        self.t = datetime.now(timezone.utc).replace(second=0, microsecond=0)
        self.with_now = with_now
        self.local = self.t.astimezone(self.zone)
        self.midnight = self.local.replace(hour=0, minute=0, second=0, microsecond=0)
        self.tomorrow = (self.midnight + timedelta(days=1, hours=3)).replace(hour=0)

    def at(self, minutes):
        return self.t + timedelta(minutes=minutes)

    def write(self, cal):
        t, at, date = self.t, self.at, lambda d: d.strftime("%Y%m%d")
        lunch = (self.local + timedelta(hours=2)).replace(minute=0)
        personal = [
            event("budget-call", "Budget call", at(9), at(39)),
            event("office-closed", "Office closed", None, None, f"DTSTART;VALUE=DATE:{date(self.midnight)}",
                  f"DTEND;VALUE=DATE:{date(self.tomorrow)}"),
            event("cancelled-sync", "Cancelled sync", at(5), at(35), "STATUS:CANCELLED"),
            event("vendor-pitch", "Vendor pitch", at(6), at(36), "ORGANIZER:mailto:boss@example.com",
                  "ATTENDEE;PARTSTAT=ACCEPTED:mailto:boss@example.com", f"ATTENDEE;PARTSTAT=DECLINED:mailto:{ME.upper()}"),
            event("focus-block", "Focus block", at(4), at(64), "TRANSP:TRANSPARENT"),
            event("lunch-sam", "Lunch with Sam", None, None, f"DTSTART:{lunch.strftime('%Y%m%dT%H%M%S')}",
                  f"DTEND:{(lunch + timedelta(hours=1)).strftime('%Y%m%dT%H%M%S')}"),
        ]
        if self.with_now:
            personal.append(event("design-review", "Design review", at(-10), at(50)))
        cal.write_system_calendar(vcalendar(*personal))
        start = at(7) - timedelta(days=3)
        cal.add_calendar("velmor-team", "Team", vcalendar(
            "BEGIN:VEVENT\r\nUID:daily-standup\r\nSUMMARY:Daily stand-up\r\n"
            f"DTSTAMP:{utc(start)}\r\nDTSTART:{utc(start)}\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY;COUNT=10\r\n"
            "END:VEVENT\r\n"))
        cal.add_calendar("velmor-old-team", "Old team", vcalendar(event("old-planning", "Old planning", at(3), at(33))),
                         enabled=False)
        cal.write_system_tasks(vcalendar(
            task("invoice", "Send the invoice", f"DUE:{utc(at(20))}"),
            task("plants", "Water the plants", f"DUE;VALUE=DATE:{date(self.midnight)}"),
            task("passport", "Renew passport", f"DUE:{utc(t - timedelta(days=3))}"),
            task("flights", "Book flights", f"DUE:{utc(at(10))}", "STATUS:COMPLETED", f"COMPLETED:{utc(t)}"),
            task("bank", "Call the bank", f"DUE;VALUE=DATE:{date(self.tomorrow)}"),
            task("someday", "Someday"),
        ))
        cal.add_identity(ME)
        self.lunch = lunch

    def key(self, kind, uid, moment):
        return [f"{kind} {uid} {int(moment.timestamp())}", "meeting" if kind == "meeting" else "deadline"]

    def soon(self):
        return {"inMeeting": self.with_now,
                "starting": [self.key("meeting", "daily-standup", self.at(7)), self.key("meeting", "budget-call", self.at(9)),
                             self.key("reminder", "invoice", self.at(20))]}

    def stamp(self, moment):
        return moment.astimezone(self.zone).isoformat(timespec="seconds")

    def events(self):
        def e(title, start, end, calendar="Personal", all_day=False):
            return {"all_day": all_day, "calendar": calendar, "end": self.stamp(end), "side": "personal",
                    "start": self.stamp(start), "title": title}
        listed = [e("Office closed", self.midnight, self.tomorrow, all_day=True)]
        if self.with_now:
            listed.append(e("Design review", self.at(-10), self.at(50)))
        listed += [e("Focus block", self.at(4), self.at(64)), e("Vendor pitch", self.at(6), self.at(36)),
                   e("Daily stand-up", self.at(7), self.at(22), calendar="Team"),
                   e("Budget call", self.at(9), self.at(39)),
                   e("Lunch with Sam", self.lunch, self.lunch + timedelta(hours=1))]
        return listed

    def reminders(self):
        def r(title, due, has_time):
            return {"due": self.stamp(due), "has_time": has_time, "list": "Personal", "title": title}
        return [r("Renew passport", self.t - timedelta(days=3), True), r("Water the plants", self.midnight, False),
                r("Send the invoice", self.at(20), True)]


def read_json(path):
    try:
        return json.loads(Path(path).read_text())
    except (OSError, ValueError):
        return None


def heard(report, day):
    """What the stage heard from the calendar, as the day says; a first answer may be empty when the
    services start slowly, and the stage asks again a minute later."""
    last = {}

    def same():
        last["soon"] = read_json(report / "soon.json")
        return last["soon"] and {k: last["soon"][k] for k in ("inMeeting", "starting")} == day.soon()
    try:
        wait_until(same, "the stage to hear of today's meetings", SLOW)
    except E2eError:
        raise E2eError(f"the stage heard {last.get('soon')!r}, not {day.soon()!r}") from None


def screen_shot(xserver, dest):
    picture = xserver.screen()
    picture.save_png(dest, (0, 0, picture.width, picture.height))


def run(args):
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-calendar-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    runtime = tempfile.mkdtemp(prefix="vcal-")
    os.chmod(runtime, 0o700)
    zone = pick_zone()
    print(f"calendar e2e: in {zone}", flush=True)
    folder = plain_folder(work / "Velmor", '{"name": "calendar"}\n')
    home = work / "home"
    velmor_log = app_log(home)
    conf = home / ".config" / "velmor" / "Velmor.conf"
    conf.parent.mkdir(parents=True, mode=0o700)
    os.chmod(home, 0o700)
    conf.write_text(f"[General]\nvelmorFolderBookmark={folder}\nvelmorFolderPath={folder}\n")
    day_file = folder / "data" / ".summary" / "day.json"
    report = work / "report"
    cal = PrivateCalendar(home, runtime, zone)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    manager = None
    if args.window_manager:
        manager = subprocess.Popen([args.window_manager, "--sm-disable"], stdout=xlog, stderr=xlog,
                                   env={**os.environ, "DISPLAY": xserver.display, "HOME": str(work)})

    def launch(name):
        for stale in ("soon.json", "stage.json"):
            (report / stale).unlink(missing_ok=True)
        return VelmorApp(args.app, xserver.display, home, runtime, report, work / f"app-{name}.log",
                         extra_env=cal.environment())

    try:
        print("step 1: no calendar service answers", flush=True)
        Day(zone, with_now=True).write(cal)
        with cal.bus(services=False), launch("bare") as app:
            app.open_link("velmor://settings")
            app.wait_button(name="readCalendar")
            check(NO_SERVICE not in (app.state() or {}).get("texts", []), "a calendar line while reading is off")
            click_below(app, name="readCalendar")
            app.wait_for(lambda st: NO_SERVICE in st.get("texts", []), "the line saying no service answered",
                         timeout=60)
            scroll_to(app, name="readCalendar", room=200, step=2)
            app.shot(shots / "1-no-service.png")
            check(not day_file.exists(), "a day file was written with no calendar service")
            wait_until(lambda: "Velmor calendar: no calendar service answered" in velmor_log(),
                       "the log to say no service answered", 30)

        print("step 2: a meeting now; what is coming and today's file", flush=True)
        day = Day(zone, with_now=True)
        day.write(cal)
        with cal.bus(), launch("now") as app:
            heard(report, day)
            stage = wait_until(lambda: (s := read_json(report / "stage.json")) and s["quiet"] and s,
                               "the stage quiet in the meeting", 30)
            check("hourglass" not in stage["forms"], f"a moment played during the meeting: {stage!r}")

            app.open_link("velmor://settings")
            app.wait_for(lambda st: ALLOWED in st.get("texts", []), "the calendar allowed", timeout=SLOW)
            scroll_to(app, name="readCalendar", room=200, step=2)
            app.shot(shots / "2-allowed.png")

            # Each showing of Today writes the file; a read past its bound under load leaves a side out.
            shown = [0.0]

            def whole_day():
                got = read_json(day_file)
                if got and got.get("calendar_allowed") and got.get("reminders_allowed"):
                    return got
                if time.monotonic() - shown[0] > 10:
                    app.open_link("velmor://today")
                    shown[0] = time.monotonic()
                return None
            written = wait_until(whole_day, "today's whole day file", SLOW)
            order = json.loads(day_file.read_text(), object_pairs_hook=lambda pairs: [k for k, _ in pairs])
            check(order == sorted(order), f"the day file's keys are not sorted: {order!r}")
            today = day.local.strftime("%Y-%m-%d")
            check(written["source"] == "velmor-app" and written["date"] == today, f"day file head: {written!r}")
            check(written["calendar_allowed"] and written["reminders_allowed"], f"day file: {written!r}")
            generated = datetime.fromisoformat(written["generated_at"])
            check(generated.utcoffset() == day.local.utcoffset() and abs(generated - day.t) < timedelta(minutes=10),
                  f"generated_at {written['generated_at']!r} is not now in {zone}")
            check(written["events"] == day.events(),
                  "the day's events differ:\n" + json.dumps(written["events"], indent=1) + "\nwanted\n"
                  + json.dumps(day.events(), indent=1))
            check(written["reminders"] == day.reminders(),
                  "the day's reminders differ:\n" + json.dumps(written["reminders"], indent=1) + "\nwanted\n"
                  + json.dumps(day.reminders(), indent=1))
            # The log is written on a thread of its own, a moment after the file.
            written_line = f"Velmor calendar: day.json written ({len(day.events())} events, 3 reminders)"
            wait_until(lambda: written_line in velmor_log(), f"{written_line!r} in the log", 30)

            # Today lists the day's meetings under "Today, by time": the one under way and those
            # starting soon, never the ones that take no time, were declined or cancelled.
            app.open_link("velmor://today")
            wanted = ("Design review", "Daily stand-up", "Budget call")
            page = app.wait_for(lambda st: all(w in st.get("texts", []) for w in wanted),
                                "today's meetings on Today", timeout=SLOW)
            check("Today, by time" in page.get("texts", []), "no \"Today, by time\" over the meetings")
            for left_out in ("Office closed", "Cancelled sync", "Vendor pitch", "Focus block", "Old planning"):
                check(left_out not in page.get("texts", []), f"{left_out!r} shows on Today")
            time.sleep(1.5)  # the picture after the pages' cross-fade, which the report does not wait for
            app.shot(shots / "2-today-meetings.png")

        print("step 3: no meeting now; the stage announces what comes", flush=True)
        day = Day(zone, with_now=False)
        day.write(cal)
        with cal.bus(), launch("soon") as app:
            heard(report, day)
            wait_until(lambda: "hourglass" in ((read_json(report / "stage.json") or {}).get("forms") or []),
                       "the meeting's hourglass", 60)
            # The picture once the drop has had time to take the form (the beat lasts 8.2 s).
            time.sleep(2.5)
            screen_shot(xserver, shots / "3-hourglass-screen.png")
            stage = wait_until(lambda: (s := read_json(report / "stage.json")) and "flame" in s["forms"] and s,
                               "the deadline's flame after it", 60)
            forms = stage["forms"]
            check(forms.index("hourglass") < forms.index("flame") and forms.count("hourglass") == 1,
                  f"the stage's forms: {forms!r}")
            check(not stage["quiet"], f"the stage is quiet with no meeting: {stage!r}")

            print("step 4: a calendar service that hangs holds nothing up", flush=True)
            factories = cal.processes("evolution-calendar-factory")
            check(factories, "no calendar factory runs on the private bus")
            day_file.unlink()
            with cal.stopped(factories):
                app.open_link("velmor://today")
                wait_until(lambda: "a calendar read took longer than 5 s" in velmor_log(), "the read to give up", 60)
                app.open_link("velmor://settings")
                app.wait_for(lambda st: ALLOWED in st.get("texts", []), "the settings page while the service hangs")
                check(not day_file.exists(), "a day file was written from a service that did not answer")
    finally:
        if manager:
            manager.terminate()
            manager.wait(10)
        xserver.stop()
        xlog.close()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"calendar e2e: passed; pictures in {shots}", flush=True)
    if not args.keep:
        clear_work(work, keep=shots)


def main():
    return run_e2e(
        "calendar e2e",
        "End-to-end test of the calendar over a real evolution-data-server on a private bus.",
        run,
        [("--app", "the built Velmor")],
        [("--shots", "where the pictures go (default: WORK/shots)"),
         ("--window-manager", "a window manager to run on the display (openbox), for pictures under one")],
    )


if __name__ == "__main__":
    sys.exit(main())
