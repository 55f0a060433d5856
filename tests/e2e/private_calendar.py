"""A real evolution-data-server for one end-to-end test: a D-Bus session bus of its own on which the
desktop's calendar services start on demand (source registry, calendar factory), reading the
calendars, task lists and mail identities this fixture writes under the test's home. Nothing of the
person's own session or home is reached.

    cal = PrivateCalendar(home, runtime, zone="Asia/Kolkata")
    cal.add_calendar("team", "Team", events_text)        # a local calendar (VEVENTs)
    cal.write_system_calendar(events_text)               # the built-in "Personal" calendar
    cal.write_system_tasks(tasks_text)                   # the built-in "Personal" task list
    cal.add_identity("me@example.com")
    with cal.bus():                                      # the services run while the bus lives
        app = VelmorApp(..., extra_env=cal.environment())

With `display`, a service that opens a window (a file manager asked to show a file) shows it there.
`bus(services=False)` starts a bus on which no service can start: the desktop without a calendar.
`processes(name)` finds a service the bus started, `stopped(pids)` holds some still (a hung service).
Stopping a bus ends every process it started (they share its process group), and waits for them.
"""

import os
import shutil
import signal
import subprocess
import time
from contextlib import contextmanager
from datetime import datetime, timezone
from pathlib import Path

from claude_session import E2eError

NO_SERVICES_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def vcalendar(*parts):
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmor tests//EN\r\n" + "".join(parts) + "END:VCALENDAR\r\n"


class PrivateCalendar:
    def __init__(self, home, runtime, zone, display=None):
        for tool in ("dbus-daemon", "dbus-send"):
            if not shutil.which(tool):
                raise E2eError(f"{tool} is needed (tools/install-deps.sh installs it)")
        if not Path("/usr/share/dbus-1/services/org.gnome.evolution.dataserver.Sources5.service").exists():
            raise E2eError("evolution-data-server is needed (tools/install-deps.sh installs it)")
        self.home = Path(home)
        self.runtime = Path(runtime)
        self.zone = zone
        self.data = self.home / ".local" / "share" / "evolution"
        self.sources = self.home / ".config" / "evolution" / "sources"
        self.sources.mkdir(parents=True, exist_ok=True)
        self.address = None
        self._group = None
        self._env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "GSETTINGS_BACKEND": "memory",
            "TZ": zone,
            "LANG": "C.UTF-8",
        }
        if display:
            self._env.update({"DISPLAY": display, "NO_AT_BRIDGE": "1"})

    def environment(self):
        """What a program needs to reach this bus (and no other), in the test's time zone."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "TZ": self.zone}

    def write_system_calendar(self, text):
        self._write(self.data / "calendar" / "system" / "calendar.ics", text)

    def write_system_tasks(self, text):
        self._write(self.data / "tasks" / "system" / "tasks.ics", text)

    def add_calendar(self, uid, name, text, enabled=True):
        """A local calendar of its own, enabled or not."""
        (self.sources / f"{uid}.source").write_text(
            f"[Data Source]\nDisplayName={name}\nEnabled={'true' if enabled else 'false'}\nParent=local-stub\n\n"
            "[Calendar]\nBackendName=local\n")
        self._write(self.data / "calendar" / uid / "calendar.ics", text)

    def add_identity(self, address):
        """A mail identity: one of the person's own addresses."""
        uid = "identity-" + address.replace("@", "-at-")
        (self.sources / f"{uid}.source").write_text(
            f"[Data Source]\nDisplayName={address}\nEnabled=true\nParent=\n\n"
            f"[Mail Identity]\nAddress={address}\nName=Velmor Test\n")

    @staticmethod
    def _write(path, text):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    @contextmanager
    def bus(self, services=True):
        socket = self.runtime / ("calendar-bus" if services else "bare-bus")
        self.address = f"unix:path={socket}"
        if services:
            command = ["dbus-daemon", "--session", f"--address={self.address}"]
        else:
            config = self.runtime / "bare-bus.conf"
            config.write_text(NO_SERVICES_CONFIG.format(path=socket))
            command = ["dbus-daemon", f"--config-file={config}"]
        # Its own session, so that the services it starts share its process group and go with it.
        proc = subprocess.Popen(command + ["--nofork", "--nopidfile", "--print-address=1"], env=self._env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self._group = proc.pid
        try:
            if not proc.stdout.readline().strip():
                raise E2eError("the private session bus did not start")
            yield self
        finally:
            self._stop(proc)
            self.address = None

    def processes(self, name):
        """The pids of the running bus's services whose program is `name`."""
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if os.getpgid(int(entry.name)) != self._group:
                    continue
                if Path((entry / "cmdline").read_bytes().split(b"\0")[0].decode()).name.startswith(name):
                    found.append(int(entry.name))
            except (OSError, IndexError, UnicodeDecodeError):
                continue
        return found

    @contextmanager
    def stopped(self, pids):
        """The processes held still (SIGSTOP) for a while: a service that hangs."""
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        try:
            yield
        finally:
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass

    @staticmethod
    def _stop(proc):
        group = proc.pid
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        proc.stdout.close()
        # The services it started: asked to end, then made to.
        deadline = time.monotonic() + 20
        sent = signal.SIGTERM
        while True:
            try:
                os.killpg(group, sent)
            except ProcessLookupError:
                return
            if time.monotonic() > deadline:
                if sent == signal.SIGKILL:
                    raise E2eError("the calendar services outlived their bus")
                sent, deadline = signal.SIGKILL, time.monotonic() + 10
            time.sleep(0.1)


ALLOWED = "Calendar allowed. Today shows your day."


SLOW = 150  # a first read may pass its 5 s bound under load; the stage asks again a minute later


def utc(t):
    return t.astimezone(timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def event(uid, summary, start, end, *extra):
    lines = [f"UID:{uid}", f"SUMMARY:{summary}", f"DTSTAMP:{utc(datetime.now(timezone.utc))}", *extra]
    if start is not None:
        lines += [f"DTSTART:{utc(start)}", f"DTEND:{utc(end)}"]
    return "BEGIN:VEVENT\r\n" + "".join(line + "\r\n" for line in lines) + "END:VEVENT\r\n"
