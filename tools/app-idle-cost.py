#!/usr/bin/env python3
"""The whole application's idle cost under Xvfb, in the states a person leaves it in and with the
pointer where a person leaves it.

For each state and pointer the built Velmor starts on a private X server with a private home (no
test report, so nothing outside the app wakes it) and is brought to the state. The pointer is
then moved as a mouse moves it (XTest motion, which the desktop reports as raw pointer motion,
unlike a warp), the app is left alone until `--settle` seconds after its launch (and at least
15 s after the last step), and is then watched for `--seconds`.

The app runs in a time zone of its own, chosen at each launch. By default the window lies around
12:00, so it meets no change the app makes at its hour. The character sleeps from 23:00 to 06:00
and draws each change of mood: `--clock bedtime` or `--clock waking` puts 23:00 or 06:00 ten
seconds into the window, so the line counts what falling asleep or waking costs.

The default settle outlasts the one-off timers of the app's start-up, each set for its moment:
Qt's pixmap cache flushes once about 30 s after the first icon is drawn, and the island, shown
small when the pointer passed it, hides a minute after it was left (about 62 s after launch). A
shorter settle counts them in the window; the line's "settled" says when the window began.
Printed per state and pointer, for the app and for the helper it started: wake-ups per minute
(context switches of every thread, from /proc/PID/task/*/status) and CPU milliseconds per minute
(user and system time of every thread). Beside them, the frames drawn on the screen a minute (the
screen's damage reports, each cleared as it comes, read on the tool's own X connection) and the
app's wake-ups beyond them (wake-ups less frames). `--threads` adds each thread's own wake-ups,
which tells where they come from.

States:
  rest            setup finished, defaults (the floating character on)
  floating-off    setup finished, the floating character switched off
  page-closed     a page opened from a velmor: link, then the island closed by a click elsewhere
  first-run       setup not finished: Getting started on screen
  first-run-floating-off
                  Getting started on screen, the floating character switched off

Pointers:
  centre          parked at the screen's centre (inside the island's panel)
  island          parked over the island at the top of the screen
  moving          moving back and forth across the screen's middle row while watched
  moving-low      moving back and forth along the screen's bottom row, below the island's panel
  far             parked in the bottom-right corner, far from the island and the drop

Usage: tools/app-idle-cost.py [--build build] [--seconds 60] [--settle 70] [--threads]
                              [--pointer centre,island,moving,moving-low,far] [--clock midday] [STATE ...]
Prints one JSON line per state and pointer. A benchmark: nothing here passes or fails.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
sys.dont_write_bytecode = True

from app_window import VelmorApp, XServer, XTestMouse, click_at  # noqa: E402
from sessions_e2e_test import install_runner  # noqa: E402

STATES = ("rest", "floating-off", "page-closed", "first-run", "first-run-floating-off")
POINTERS = ("centre", "island", "moving", "moving-low", "far")
# The local time of day the window starts ten seconds before, per --clock.
CLOCKS = {"midday": 12 * 3600, "bedtime": 23 * 3600, "waking": 6 * 3600}
# How far into the window that moment falls.
CLOCK_LEAD = 10
# On the 1280 x 800 screen: more than 120 points beyond the island's 880 x 620 panel and far from
# the drop in the bottom-left corner.
AWAY = (1250, 790)
CENTRE = (640, 400)
# Below the panel's 620 points and above the drop's corner.
LOW_ROW = 700
# Over the small island, which hangs from the middle of the top edge.
ISLAND = (640, 10)
TICKS = os.sysconf("SC_CLK_TCK")
# The pause after each step of bringing the app to its state (opening a page, a click, the
# pointer's glide), so what the step set going is over before the window.
STEP_PAUSE = 15


def zone_at(now, local):
    """A POSIX time zone in which the moment `now` is `local` seconds past midnight (offsets west
    of UTC are positive)."""
    offset = (int(local) - int(now) % 86400) % 86400
    if offset > 12 * 3600:
        offset -= 86400
    sign, size = ("-" if offset >= 0 else "+"), abs(offset)
    return f"VEL{sign}{size // 3600:02d}:{size % 3600 // 60:02d}:{size % 60:02d}"


class Mouse(XTestMouse):
    """The pointer moved as a mouse moves it, in steps of at most `step` points at 60 Hz."""

    def __init__(self, display, step=12):
        super().__init__(display)
        self.step = step
        self.at = None

    def put(self, x, y):
        super().put(x, y)
        self.at = (x, y)

    def glide(self, x, y, stop=None):
        """Moves in a straight line from where it is to (x, y); False when `stop` was set on the way."""
        if self.at is None:
            self.put(x, y)
            return True
        x0, y0 = self.at
        steps = max(1, int(max(abs(x - x0), abs(y - y0)) / self.step))
        for i in range(1, steps + 1):
            if stop is not None and stop.is_set():
                return False
            self.put(x0 + (x - x0) * i / steps, y0 + (y - y0) * i / steps)
            time.sleep(1 / 60)
        return True

    def sweep(self, stop, row=CENTRE[1]):
        """Along the screen's `row` and back until `stop` is set."""
        while not stop.is_set():
            for x in (40, 1240):
                if not self.glide(x, row, stop):
                    return


class Frames:
    """Counts the frames drawn on the screen: the DAMAGE extension reports the root window's damage
    once it is no longer empty, and each report is cleared at once, so each burst of drawing is one
    report. Runs on a thread with its own X connection."""

    XDamageReportNonEmpty = 3
    XDamageNotify = 0

    class XEvent(ctypes.Union):
        _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.damage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                      ctypes.POINTER(ctypes.c_int)]
        self.damage.XDamageCreate.restype = ctypes.c_ulong
        self.damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the display {display}")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.damage.XDamageQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.notify = event_base.value + self.XDamageNotify
        self.handle = self.damage.XDamageCreate(self.display, self.x11.XDefaultRootWindow(self.display),
                                                self.XDamageReportNonEmpty)
        self.x11.XFlush(self.display)
        self.count = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        import select
        fd = self.x11.XConnectionNumber(self.display)
        event = self.XEvent()
        while not self.stop.is_set():
            while self.x11.XPending(self.display):
                self.x11.XNextEvent(self.display, ctypes.byref(event))
                if event.type == self.notify:
                    self.count += 1
                    self.damage.XDamageSubtract(self.display, self.handle, 0, 0)
                    self.x11.XFlush(self.display)
            select.select([fd], [], [], 0.1)

    def close(self):
        self.stop.set()
        self.thread.join()
        self.x11.XCloseDisplay(self.display)


def threads(pid):
    """{thread id: (name, context switches)} of every live thread of `pid`."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            status = Path(f"/proc/{pid}/task/{tid}/status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
        switches = int(fields.get("voluntary_ctxt_switches", 0)) + int(fields.get("nonvoluntary_ctxt_switches", 0))
        out[tid] = (fields.get("Name", "?").strip(), switches)
    return out


def cpu_ticks(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return 0
    rest = stat[stat.rindex(")") + 2:].split()
    return int(rest[11]) + int(rest[12])  # utime, stime


def helper_pid(runtime):
    """The velmor-helper the app started through the runner (it dials the app's socket in the
    app's private runtime folder), or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.basename(os.readlink(f"/proc/{entry}/exe")) != "velmor-helper":
                continue
            words = Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if words[1:2] == [b"run"] and any(str(runtime).encode() in w for w in words):
            return int(entry)
    return None


def watch(pids, seconds):
    """Per pid: wake-ups and CPU ms per minute over `seconds`, and the busiest threads."""
    before = {pid: (threads(pid), cpu_ticks(pid)) for pid in pids if pid}
    start = time.monotonic()
    time.sleep(seconds)
    span = time.monotonic() - start
    result = {}
    for pid, (old, ticks) in before.items():
        new = threads(pid)
        per_thread = {}
        for tid, (name, count) in new.items():
            # A thread born during the watch counts from zero.
            per_thread[tid] = (name, count - old.get(tid, (name, 0))[1])
        wakeups = sum(n for _, n in per_thread.values())
        cpu_ms = (cpu_ticks(pid) - ticks) * 1000 / TICKS
        busiest = sorted(per_thread.values(), key=lambda t: -t[1])[:6]
        result[pid] = {
            "wakeups_per_min": round(wakeups * 60 / span),
            "cpu_ms_per_min": round(cpu_ms * 60 / span, 1),
            "threads": [{"name": name, "per_min": round(n * 60 / span)} for name, n in busiest if n > 0],
        }
    return result


def zone(args):
    """The zone for a launch now: the window, `--settle` seconds on, starts CLOCK_LEAD seconds
    before the --clock's moment (a relaunch a little later moves the moment a little earlier)."""
    return zone_at(time.time() + args.settle + CLOCK_LEAD, CLOCKS[args.clock])


def run_state(state, pointer, args, xserver, work):
    home = work / f"home-{state}-{pointer}"
    runtime = Path(tempfile.mkdtemp(prefix="vidle-"))
    runtime.chmod(0o700)
    # The runner in place, as setup leaves it, so the app starts its helper.
    install_runner(home, str(args.build / "bin" / "velmor-sweep"))
    try:
        if state == "first-run-floating-off":
            conf = home / ".config" / "velmor" / "Velmor.conf"
            conf.parent.mkdir(parents=True, exist_ok=True)
            conf.write_text("[General]\nvelmorFloatingOn=false\n")
        app = VelmorApp(str(args.build / "bin" / "Velmor"), xserver.display, home, str(runtime), None,
                        work / f"{state}-{pointer}.log", setup_done=not state.startswith("first-run"),
                        extra_env={"TZ": zone(args)})
        launched = time.monotonic()
        mouse = Mouse(xserver.display)
        mouse.put(*AWAY)
        with app:
            if state == "floating-off":
                # Switched off as the settings page does: the stored key, read at start.
                app.stop()
                conf = home / ".config" / "velmor" / "Velmor.conf"
                conf.write_text(conf.read_text().replace("[General]\n", "[General]\nvelmorFloatingOn=false\n", 1))
                app = VelmorApp(str(args.build / "bin" / "Velmor"), xserver.display, home, str(runtime), None,
                                work / f"{state}-{pointer}-2.log", extra_env={"TZ": zone(args)})
                launched = time.monotonic()
            if state == "page-closed":
                time.sleep(STEP_PAUSE)
                app.open_link("velmor://today")
                time.sleep(STEP_PAUSE)
                click_at(app, *AWAY)
                mouse.at = AWAY
            # The pointer comes to its place over the island, as a person's often does.
            mouse.glide(*CENTRE)
            mouse.glide(CENTRE[0], 10)
            mouse.glide(*{"far": AWAY, "island": ISLAND, "moving-low": (40, LOW_ROW)}.get(pointer, CENTRE))
            time.sleep(max(STEP_PAUSE, launched + args.settle - time.monotonic()))
            settled = time.monotonic() - launched
            helper = helper_pid(runtime)
            stop = threading.Event()
            rows = {"moving": CENTRE[1], "moving-low": LOW_ROW}
            mover = threading.Thread(target=mouse.sweep, args=(stop, rows[pointer])) if pointer in rows else None
            frames = Frames(xserver.display)
            if mover:
                mover.start()
            try:
                frames.count = 0
                seen = watch([app.proc.pid, helper], args.seconds)
                drawn = frames.count
            finally:
                frames.close()
                stop.set()
                if mover:
                    mover.join()
                mouse.close()
            line = {"state": state, "pointer": pointer, "clock": args.clock, "seconds": args.seconds,
                    "settled": round(settled, 1), "frames_per_min": round(drawn * 60 / args.seconds)}
            for who, pid in (("app", app.proc.pid), ("helper", helper)):
                if pid not in seen:
                    line[who] = None
                    continue
                figures = dict(seen[pid])
                if not args.threads:
                    figures.pop("threads")
                line[who] = figures
            if line["app"]:
                line["app"]["beyond_frames_per_min"] = line["app"]["wakeups_per_min"] - line["frames_per_min"]
            print(json.dumps(line), flush=True)
            app.stop()
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=70,
                        help="seconds after the app's launch before the window (default 70)")
    parser.add_argument("--pointer", default=",".join(POINTERS), help="where the pointer is: " + ", ".join(POINTERS))
    parser.add_argument("--clock", default="midday", choices=CLOCKS,
                        help="the local time ten seconds into the window: midday (12:00, the default), "
                             "bedtime (23:00) or waking (06:00)")
    parser.add_argument("--threads", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs, homes)")
    parser.add_argument("states", nargs="*", metavar="STATE", help=", ".join(STATES) + " (default: all)")
    args = parser.parse_args()
    for state in args.states:
        if state not in STATES:
            parser.error(f"unknown state {state!r}: one of {', '.join(STATES)}")
    args.states = args.states or list(STATES)
    args.pointers = [p for p in args.pointer.split(",") if p]
    for pointer in args.pointers:
        if pointer not in POINTERS:
            parser.error(f"unknown pointer {pointer!r}: one of {', '.join(POINTERS)}")
    args.build = args.build.resolve()
    if not (args.build / "bin" / "Velmor").exists():
        sys.exit(f"app-idle-cost: build {args.build}/bin/Velmor first")
    work = Path(tempfile.mkdtemp(prefix="velmor-idle-"))
    xserver = XServer(open(work / "x.log", "w"), work / "framebuffer")
    try:
        for state in args.states:
            for pointer in args.pointers:
                run_state(state, pointer, args, xserver, work)
    finally:
        xserver.stop()
        if args.keep:
            print(f"work folder: {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
