"""The built Velmor on a private X server, driven as a person would: the shared window, click and
report helpers of the application's end-to-end tests.

- `XServer`: a private Xvfb with a white desktop whose frame buffer the test reads (`screen()`),
  with a system tray (trayer, an XEmbed tray as most X11 desktops have) unless asked for none;
  `selection_owned` answers whether a manager (tray, compositor) holds its selection.
- `VelmorApp`: the built application with a home and runtime folder of its own; it reads the
  application's opt-in test report (`VELMOR_TEST_ISLAND_REPORT`: `island.json`, `island.png`) and
  waits on it (`wait_for`, `wait_button`), clicks a button of the report (`click`), hands it a
  velmor: link (`open_link`) and keeps the panel's picture (`shot`).
- Functions on a running app: `click_at`, `click_text`, `scroll_to` and `click_below` (scrolls the
  panel to a button below its visible part first), `click_until` (clicks again while a redrawn step lost it), `wait_text`, `wait_link`, `wait_window` (a dialog of the
  app's own, given the keys), `press` (keys), `type_text`, `wait_field` (a named field, steady);
  and `wait_until` for any other state.
- Start-ups: `chat_stage` (the chat page with its own helper, runner and Claude Code) with
  `chat_services` (its scripted API and X server), and `session_stage` (the app beside a real
  Claude Code session); `plain_folder` (a Velmor folder made by hand); `install_runner` and
  `install_scripts` (the runner files where the app runs them), `new_folder` (a Velmor folder the
  runner made), `installed_layout` (the programs as a package lays them out), `stand_in_terminal`.
- The chat page: `open_chat`, `type_in`, `field`, `words`, `click`, `click_steady`, `xdo`, the work
  card's helpers, and `end_runs_left` (every process left in the test's home ended).
- `ContrastWalk` and `check_scrolling`: the words on the rendered screen measured against their
  contrast limit.
- `App`: the built app on the offscreen platform; `Desktop`: dunst on a private session bus, for
  the desktop's notices.
"""

import ctypes
import contextlib
import ctypes.util
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from collections import Counter
from contextlib import contextmanager
from pathlib import Path
from types import SimpleNamespace

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import (E2eError, PrivateHome,  # noqa: E402,F401  (check: the app tests' one check)
                            TOKEN, api_environment, check, install_claude_code, prepare_run)
from scripted_api_server import ScriptedApiServer  # noqa: E402

# What every program under test takes from the test's own environment: besides the account's
# basics, the tests' font set and desktop (tests/support/private-home.sh), so that text measures
# and files open alike on every machine.
KEPT_ENVIRONMENT = ("PATH", "LANG", "USER", "LOGNAME", "FONTCONFIG_FILE", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                    "MAILCAPS", "BROWSER")


def kept_environment():
    return {k: v for k, v in os.environ.items() if k in KEPT_ENVIRONMENT}


def selection_owned(display, selection):
    """Whether some client owns the X selection named `selection` (b"_NET_WM_CM_S0") on `display`."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise E2eError(f"cannot open the display {display}")
    try:
        return x11.XGetSelectionOwner(connection, x11.XInternAtom(connection, selection, 0)) != 0
    finally:
        x11.XCloseDisplay(connection)


class XServer:
    """A private Xvfb with a white desktop; its display number comes back through -displayfd, and
    its frame buffer is kept as an XWD file in `fbdir`, so the test reads what is on screen. With
    `tray` (the default) a system tray runs in the bottom-right corner before anything else
    starts, as on most desktops: the app's tray icon is an XEmbed client of it. `size` is the
    screen's (width, height) in pixels."""

    def __init__(self, log, fbdir, tray=True, size=(1280, 800)):
        self.tray = None
        self.size = tuple(size)
        for tool in ("Xvfb", "xdotool") + (("trayer",) if tray else ()):
            if not shutil.which(tool):
                raise E2eError(f"{tool} is needed")
        self.fbdir = Path(fbdir)
        self.fbdir.mkdir(parents=True, exist_ok=True)
        read, write = os.pipe()
        # -noreset: by default the server resets as its last client leaves, and a client that
        # connects during the reset is turned away. A test's quick look (connect, read, close)
        # before the app or a compositing manager has connected would do that.
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{size[0]}x{size[1]}x24",
                                      "-wr", "-fbdir", str(self.fbdir), "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write,), stdout=log, stderr=log)
        os.close(write)
        data = b""
        deadline = time.monotonic() + 30
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 64)
            if not chunk:
                break
            data += chunk
        os.close(read)
        if not data.strip():
            self.stop()
            raise E2eError("Xvfb did not start")
        self.display = ":" + data.decode().strip()
        if tray:
            self.tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                          "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "true"],
                                         env={"DISPLAY": self.display, "PATH": "/usr/bin:/bin"},
                                         stdout=log, stderr=log)
            deadline = time.monotonic() + 30
            while not selection_owned(self.display, b"_NET_SYSTEM_TRAY_S0"):
                if self.tray.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise E2eError("the system tray (trayer) did not start")
                time.sleep(0.1)

    def screen(self):
        """The screen now, as a ScreenPicture."""
        return ScreenPicture((self.fbdir / "Xvfb_screen0").read_bytes())

    def stop(self):
        if self.tray and self.tray.poll() is None:
            self.tray.terminate()
            self.tray.wait(10)
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class _Rows:
    """The rows of an XWD frame buffer as lists of (r, g, b), each read the first time it is asked for."""

    def __init__(self, data, start, width, height, bytes_per_line, byte_order, masks):
        self.data, self.start, self.width, self.height, self.stride = data, start, width, height, bytes_per_line
        self.fmt = ("<" if byte_order == 0 else ">") + f"{width}I"
        self.shifts = [(m, (m & -m).bit_length() - 1) for m in masks]
        self.read = {}

    def __len__(self):
        return self.height

    def counts(self, y0, y1, x0, w):
        """How often each colour shows in rows y0..y1 from x0, w wide: {(r, g, b): count}."""
        pixels = Counter()
        for y in range(y0, y1):
            at = self.start + y * self.stride + x0 * 4
            pixels.update(self.data[at + i:at + i + 4] for i in range(0, w * 4, 4))
        (r, rs), (g, gs), (b, bs) = self.shifts
        order = "little" if self.fmt[0] == "<" else "big"
        out = Counter()
        for raw, n in pixels.items():
            p = int.from_bytes(raw, order)
            out[((p & r) >> rs, (p & g) >> gs, (p & b) >> bs)] += n
        return out

    def rgb(self, y, x0, w):
        """Row y from x0, w pixels wide, as packed r, g, b bytes."""
        masks = [m for m, _ in self.shifts]
        if masks == [0xFF0000, 0xFF00, 0xFF] and self.fmt[0] == "<":
            at = self.start + y * self.stride + x0 * 4
            raw = self.data[at:at + w * 4]
            out = bytearray(w * 3)
            out[0::3], out[1::3], out[2::3] = raw[2::4], raw[1::4], raw[0::4]
            return bytes(out)
        return bytes(c for px in self[y][x0:x0 + w] for c in px)

    def __getitem__(self, y):
        if y < 0 or y >= self.height:
            raise IndexError(y)
        row = self.read.get(y)
        if row is None:
            at = self.start + y * self.stride
            (r, rs), (g, gs), (b, bs) = self.shifts
            row = [((p & r) >> rs, (p & g) >> gs, (p & b) >> bs)
                   for p in struct.unpack(self.fmt, self.data[at:at + self.width * 4])]
            self.read[y] = row
        return row


class ScreenPicture:
    """One XWD frame buffer of a 24-bit TrueColor screen, read as rows of (r, g, b)."""

    def __init__(self, data):
        fields = struct.unpack(">25I", data[:100])
        header_size, version = fields[0], fields[1]
        if version != 7:
            raise E2eError(f"not an XWD frame buffer (version {version})")
        self.width, self.height = fields[4], fields[5]
        byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
        red_mask, green_mask, blue_mask, ncolors = fields[14], fields[15], fields[16], fields[19]
        if bits_per_pixel != 32:
            raise E2eError(f"{bits_per_pixel} bits a pixel; the test reads 32")
        self.rows = _Rows(data, header_size + ncolors * 12, self.width, self.height, bytes_per_line, byte_order,
                          (red_mask, green_mask, blue_mask))

    def dark(self, x, y):
        return max(self.rows[y][x]) < 48

    def save_png(self, dest, box):
        """Keeps the part `box` = (x, y, w, h) of the screen as a PNG."""
        x0, y0, w, h = box
        raw = b"".join(b"\0" + self.rows.rgb(y, x0, w) for y in range(y0, y0 + h))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        Path(dest).parent.mkdir(parents=True, exist_ok=True)
        Path(dest).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class XTestMouse:
    """The pointer moved as a mouse moves it: XTest motion, which the desktop reports as raw pointer
    motion, as a device's (a warp, as `xdotool mousemove` makes, is not)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        check(bool(self.display), f"cannot open the display {display}")

    def put(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def home_on_folder(work, folder):
    """A private home under `work` whose settings have chosen `folder` as the person's Velmor folder."""
    home = Path(work) / "home"
    conf = home / ".config" / "velmor" / "Velmor.conf"
    conf.parent.mkdir(parents=True, mode=0o700)
    os.chmod(home, 0o700)
    conf.write_text(f"[General]\nvelmorFolderBookmark={folder}\nvelmorFolderPath={folder}\n")
    return home


def mark_setup_finished(conf):
    """A first launch opens setup over everything; tests of other things start past it."""
    for folder in (conf.parent.parent, conf.parent):
        folder.mkdir(mode=0o700, exist_ok=True)
    text = conf.read_text() if conf.exists() else ""
    if "velmorSetupFinished=" in text:
        return
    if "[General]\n" in text:
        text = text.replace("[General]\n", "[General]\nvelmorSetupFinished=true\n", 1)
    else:
        text = "[General]\nvelmorSetupFinished=true\n" + ("\n" + text if text else "")
    conf.write_text(text)
    os.chmod(conf, 0o600)


class VelmorApp:
    """The built application on the private display, with a home and runtime folder of its own."""

    def __init__(self, binary, display, home, runtime, report, log_path, extra_env=None, setup_done=True):
        # report None: no test report, so nothing but the app itself wakes it (the idle benchmark).
        self.report = Path(report) if report is not None else None
        if self.report:
            self.report.mkdir(parents=True, exist_ok=True)
        self.home = Path(home)
        self.home.mkdir(parents=True, exist_ok=True)
        os.chmod(self.home, 0o700)
        # The app takes the account's home from the user database unless this marked folder
        # stands in for it: without it, folder panels and the scratch folder reach the real home.
        (self.home / ".velmor-test-home").touch()
        if setup_done:
            mark_setup_finished(self.home / ".config" / "velmor" / "Velmor.conf")
        env = kept_environment()
        env.update({
            "HOME": str(self.home),
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "VELMOR_RESOURCES": str(SOURCE / "resources"),
            "VELMOR_TEST_ACCOUNT_HOME": str(self.home),
        })
        if self.report:
            env["VELMOR_TEST_ISLAND_REPORT"] = str(self.report)
        # A value of None takes the variable away (a start where the person set none).
        for key, value in (extra_env or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        self.env = env
        # Under QT_SCALE_FACTOR the app reports logical points; the reports are read in the screen's
        # pixels, as xdotool and the frame buffer count.
        self.scale = float(env.get("QT_SCALE_FACTOR") or 1)
        self._log = open(log_path, "w")
        self.binary = binary
        self.proc = subprocess.Popen([binary], env=env, stdout=self._log, stderr=subprocess.STDOUT)
        socket_path = Path(runtime, "velmor", "velmor.sock")
        deadline = time.monotonic() + 30
        while not socket_path.exists():
            if self.proc.poll() is not None:
                raise E2eError(f"Velmor ended at start with status {self.proc.returncode}")
            if time.monotonic() > deadline:
                raise E2eError("Velmor's hook socket never appeared")
            time.sleep(0.1)

    def state(self):
        try:
            return in_pixels(json.loads((self.report / "island.json").read_text()), self.scale)
        except (OSError, ValueError):
            return None

    def report_after(self, moment, timeout=30):
        """The first report the app made after `moment` (time.monotonic(), the clock of its "at")."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            state = self.state()
            if state and state.get("at", 0) > moment:
                return state
            time.sleep(0.05)
        raise E2eError(f"the app made no report after {moment:.2f}; last: {self.state()!r}")

    def windows(self, timeout=120):
        """Every shown window of the app with the words of its widgets ("texts.json"), from the
        report the app makes for this call's ask."""
        self._asks = getattr(self, "_asks", 0) + 1
        token = f"ask-{os.getpid()}-{self._asks}"
        ask = self.report / "ask-texts"
        ask.with_suffix(".new").write_text(token)
        ask.with_suffix(".new").rename(ask)  # whole, never half written
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                texts = json.loads((self.report / "texts.json").read_text())
                if texts["ask"] == token:
                    return in_pixels(texts["windows"], self.scale)
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.05)
        raise E2eError("the app never wrote the words of its windows")

    def button(self, state, name=None, text=None):
        for b in (state or {}).get("buttons", []):
            if (name is not None and b["name"] == name) or (text is not None and b["text"] == text):
                return b
        return None

    def wait_button(self, name=None, text=None, timeout=60):
        """The island open and settled, with the button shown and its place steady for half a second."""
        deadline = time.monotonic() + timeout
        last = None
        steady_since = None
        while time.monotonic() < deadline:
            state = self.state()
            open_ = state and state.get("mode") == "expanded" and state.get("settled")
            b = self.button(state, name, text) if open_ else None
            if b and b.get("enabled", True):
                if b == last:
                    if time.monotonic() - steady_since >= 0.5:
                        return b
                else:
                    last, steady_since = b, time.monotonic()
            else:
                last = None
            time.sleep(0.1)
        raise E2eError(f"the island never showed {name or text!r}; last report: {self.state()!r}")

    def wait_for(self, test, what, timeout=30):
        """The island open and settled with `test(state)` true."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            state = self.state()
            if state and state.get("mode") == "expanded" and state.get("settled") and test(state):
                return state
            time.sleep(0.1)
        raise E2eError(f"the island never showed {what}; last report: {self.state()!r}")

    def open_link(self, link):
        """Hands a velmor: link to the running application, as the desktop does."""
        subprocess.run([self.binary, link], env=self.env, check=True, timeout=30)

    def click(self, b):
        click_at(self, b["x"] + b["w"] // 2, b["y"] + b["h"] // 2)

    def click_shown(self, b):
        """Clicks the button `b`, first scrolled into the panel where it stands below its edge, as on
        a short screen: a click past the panel's edge lands on the desktop and folds the island."""
        panel = (self.state() or {}).get("panel") or {}
        if panel and b["y"] + b["h"] > panel["y"] + panel["h"]:
            b = scroll_to(self, name=b["name"]) if b.get("name") else scroll_to(self, text=b["text"])
        self.click(b)

    def move_away(self):
        """Takes the pointer off the island (a card the pointer rests on stays)."""
        nudge(self, 640, 780)

    def shot(self, dest):
        """Keeps the panel's current picture as `dest`."""
        dest = Path(dest)
        dest.parent.mkdir(parents=True, exist_ok=True)
        src = self.report / "island.png"
        if src.exists():
            shutil.copyfile(src, dest)

    # As a context: on a failure inside, the app's report is printed before it is stopped.
    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            print(f"---- report ----\n{self.state()!r}", flush=True)
        self.stop()
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


def in_pixels(report, scale):
    """A report's rectangles (x, y, w, h) from logical points to the screen's pixels at `scale`."""
    if scale == 1:
        return report
    if isinstance(report, list):
        return [in_pixels(item, scale) for item in report]
    if isinstance(report, dict):
        return {key: round(value * scale) if key in ("x", "y", "w", "h") and isinstance(value, (int, float))
                and not isinstance(value, bool) else in_pixels(value, scale) for key, value in report.items()}
    return report


def xdotool(app, *words, timeout=10):
    subprocess.run(["xdotool", *words], env=app.env, check=True, timeout=timeout)


def window_under_pointer(app):
    """The id (a decimal string, as xdotool takes it) of the top window under the pointer on the app's
    display (the root's where none is), from `xdotool getmouselocation --shell`."""
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=app.env, capture_output=True, text=True,
                         timeout=10)
    check(out.returncode == 0, f"xdotool getmouselocation failed: {out.stderr.strip()}")
    fields = dict(line.split("=", 1) for line in out.stdout.splitlines() if "=" in line)
    check(fields.get("WINDOW", "").isdigit(), f"xdotool getmouselocation gave no window: {out.stdout!r}")
    return fields["WINDOW"]


def windows_under_pointer(app):
    """The ids (decimal strings) of the windows under the pointer on the app's display, from the
    root's child down to the deepest, as the server reads them (XQueryPointer). xdotool's
    getmouselocation looks for a client window below and gives 0 when a window without one has
    children of its own."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    ulong, c_int = ctypes.c_ulong, ctypes.c_int
    x11.XQueryPointer.argtypes = [ctypes.c_void_p, ulong, ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                                  ctypes.POINTER(c_int), ctypes.POINTER(c_int), ctypes.POINTER(c_int),
                                  ctypes.POINTER(c_int), ctypes.POINTER(ctypes.c_uint)]
    display = x11.XOpenDisplay(app.env["DISPLAY"].encode())
    check(bool(display), f"cannot open the display {app.env['DISPLAY']}")
    try:
        path, window = [], x11.XDefaultRootWindow(display)
        while True:
            root, child = ulong(), ulong()
            rx, ry, wx, wy, mask = c_int(), c_int(), c_int(), c_int(), ctypes.c_uint()
            if not x11.XQueryPointer(display, window, ctypes.byref(root), ctypes.byref(child), ctypes.byref(rx),
                                     ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask)):
                break
            if not child.value:
                break
            path.append(str(child.value))
            window = child.value
        return path
    finally:
        x11.XCloseDisplay(display)


def nudge(app, x, y):
    """Moves the pointer and lets the hover settle. Not `mousemove --sync`: it never returns when the
    pointer is there already, as it is for a second click on a button drawn again in its place."""
    xdotool(app, "mousemove", str(x), str(y))
    time.sleep(0.2)  # real time: the hover is drawn on the app's own timers


def click_at(app, x, y):
    """Moves the pointer to (x, y) on the app's display, lets the hover settle, and clicks."""
    nudge(app, x, y)
    xdotool(app, "click", "1")


def click_text(app, text):
    app.click(app.wait_button(text=text))


def scroll_to(app, text=None, name=None, room=0, step=5, left=None):
    """Scrolls the panel, as a person would (`step` wheel clicks at a time), until the button (by its
    text or name) shows below the island's header strip with `room` pixels of the panel still below
    it; gives the button. A button scrolled up past the page's top is scrolled back down to. The
    wheel turns at the panel's middle, or `left` points in from its left edge (pixels at the app's
    scale), clear of a box in the page that would take the turns itself (the installer's diff)."""
    for _ in range(50 // step):
        b = app.wait_button(text=text, name=name)
        panel = (app.state() or {}).get("panel", {})
        top = panel.get("y", 0) + round(44 * app.scale)
        above = b["y"] < top
        if not above and b["y"] + b["h"] + room <= panel.get("y", 0) + panel.get("h", 0):
            return b
        x = panel["x"] + (round(left * app.scale) if left is not None else panel["w"] // 2)
        nudge(app, x, panel["y"] + panel["h"] // 2)
        xdotool(app, "click", "--repeat", str(step), "4" if above else "5")
        time.sleep(0.5)
    raise E2eError(f"{text or name!r} stayed outside the panel")


def open_home(app):
    """The island's home view, opened with a click on the folded island."""
    with contextlib.suppress(E2eError):
        app.click(app.wait_button(name="closeButton", timeout=5))
    app.move_away()
    for _ in range(5):
        deadline = time.monotonic() + 60
        while (app.state() or {}).get("mode") in (None, "expanded"):
            check(time.monotonic() < deadline, "the island never folded")
            time.sleep(0.1)
        island = app.state()["island"]
        app.click({"x": int(island["x"] + island["w"] / 2) - 2, "y": int(island["y"]), "w": 4,
                   "h": int(island["h"])})
        with contextlib.suppress(E2eError):
            return app.wait_for(lambda st: st.get("view") == "home", "the home view", 15)
    raise E2eError(f"the home view never opened; last report: {app.state()!r}")


def click_below(app, text=None, name=None, left=None):
    """Clicks a button (by its text or name) that may sit below the panel's visible part, scrolling to
    it first (the wheel `left` points in from the panel's edge, as scroll_to)."""
    app.click(scroll_to(app, text=text, name=name, left=left))


# Over the page's left margin, past the rail and beside the installer's diff, in points: where the
# wheel scrolls the page.
PAGE_MARGIN = 185


def click_until(app, text, test, what, attempts=3, timeout=15):
    """Clicks the button `text` (scrolled to if need be) until the report passes `test`. A step drawn
    again as an answer arrives replaces its buttons, and a click on a button being replaced is lost,
    so the click is made again while the button still shows."""
    for _ in range(attempts):
        click_below(app, text)
        try:
            return app.wait_for(test, what, timeout)
        except E2eError:
            if app.button(app.state(), text=text) is None:  # the click took; what follows is slow
                return app.wait_for(test, what, timeout)
    raise E2eError(f"{text!r} never led to {what}: {(app.state() or {}).get('texts')}")


def press(app, *keys):
    """Key presses (xdotool names: "Return", "ctrl+a") to the window that has the keys."""
    xdotool(app, "key", *keys)


def type_text(app, text, timeout=60):
    xdotool(app, "type", "--delay", "20", text, timeout=timeout)


def wait_text(app, text, timeout=30):
    return app.wait_for(lambda st: text in st.get("texts", []), f"the text {text!r}", timeout)


def wait_link(app, href):
    """A link shown in a document on the panel, with its place on the screen."""
    state = app.wait_for(lambda st: any(l["href"] == href for l in st.get("links", [])), f"the link {href!r}")
    return next(l for l in state["links"] if l["href"] == href)


def wait_window(app, title):
    """Waits for a window of the app's own, a dialog, to be mapped, and gives it the keys."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title], env=app.env,
                           stdout=subprocess.PIPE, text=True, timeout=60)
    check(found.returncode == 0 and found.stdout.split(), f"the window {title!r} never showed")
    window = found.stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=app.env, check=False, timeout=10)
    time.sleep(0.3)  # the dialog lays out its fields after mapping


def wait_field(app, name, timeout=30):
    """A field of the report (a words box, a time picker) by name, its place steady for half a second:
    a row that opens lays out again after its field first shows."""
    deadline = time.monotonic() + timeout
    last, steady_since = None, None
    while time.monotonic() < deadline:
        state = app.state()
        ready = state and state.get("mode") == "expanded" and state.get("settled")
        found = next((f for f in state.get("fields", []) if f["name"] == name), None) if ready else None
        place = found and (found["x"], found["y"], found["w"], found["h"])
        if place and place == last:
            if time.monotonic() - steady_since >= 0.5:
                return found
        else:
            last, steady_since = place, time.monotonic()
        time.sleep(0.1)
    raise E2eError(f"the field {name!r} never held still; last report: {app.state()!r}")


@contextmanager
def session_bus(runtime, display, home):
    """A session bus of the test's own whose services start on demand on the test's display (a file
    manager's window for ShowItems, say); gives its address for DBUS_SESSION_BUS_ADDRESS. The bus runs
    in a process group of its own, and every service it started goes with it at the end."""
    if not shutil.which("dbus-daemon"):
        raise E2eError("dbus-daemon is needed (tools/install-deps.sh installs it)")
    address = f"unix:path={Path(runtime) / 'session-bus'}"
    home = Path(home)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "DISPLAY": display, "XDG_RUNTIME_DIR": str(runtime),
           "XDG_CONFIG_HOME": str(home / ".config"), "XDG_DATA_HOME": str(home / ".local/share"),
           "XDG_CACHE_HOME": str(home / ".cache"), "GSETTINGS_BACKEND": "memory", "LANG": "C.UTF-8",
           "NO_AT_BRIDGE": "1"}
    proc = subprocess.Popen(["dbus-daemon", "--session", f"--address={address}", "--nofork", "--nopidfile",
                             "--print-address=1"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        if not proc.stdout.readline().strip():
            raise E2eError("the private session bus did not start")
        yield address
    finally:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(proc.pid, sig)
            except OSError:
                break
            try:
                proc.wait(5)
                break
            except subprocess.TimeoutExpired:
                continue
        proc.stdout.close()


def window_named(app, name):
    """The ids of shown windows on the app's display whose title is `name` (anyone's, not only the app's)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env=app.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=10)
    return found.stdout.split()


def wait_until(test, what, timeout=60):
    """Polls `test()` until it holds and gives what it gave; the app's report is read through `app.state()`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = test()
        if got:
            return got
        time.sleep(0.1)
    raise E2eError(f"never happened: {what}")


def clear_work(work, keep):
    """Empties a passed run's work folder but for `keep`, the run's pictures (its artefacts)."""
    for child in Path(work).iterdir():
        if child == keep:
            continue
        if child.is_dir():
            shutil.rmtree(child, ignore_errors=True)
        else:
            child.unlink()


# ---------------------------------------------------------------------------------------------
# Start-ups: the runner's files, the folders and programs a run of the app starts from


def install_runner(home, sweep):
    """The runner files in the scripts folder, as the application places them: the runner, its
    guard, tools and Python companions copied with their modes, velmor-sweep a link to the program."""
    scripts = Path(home, ".local", "share", "velmor", "scripts")
    scripts.mkdir(parents=True)
    for p in (scripts.parent, scripts):
        os.chmod(p, 0o700)
    runner = SOURCE / "resources" / "runner"
    for name in ["velmor-runner", "velmor-guard", "velmor-tools"] + sorted(
            p.name for p in runner.glob("*.py")):
        shutil.copy2(runner / name, scripts / name)
    if sweep:
        os.symlink(sweep, scripts / "velmor-sweep")
    return scripts


def install_scripts(resources, app_binary, data_home):
    """The runner files where Velmor runs them from, as its helper install places them: from the
    copy beside the program when there is one, since that is what Velmor holds them against."""
    scripts = data_home / "velmor" / "scripts"
    scripts.mkdir(parents=True, mode=0o700)
    runner = Path(app_binary).parent.parent / "share" / "velmor" / "runner"
    if not runner.is_dir():
        runner = Path(resources) / "runner"
    for entry in runner.iterdir():
        if entry.name in ("velmor-runner", "velmor-guard", "velmor-tools") or entry.name.endswith(".py"):
            shutil.copy2(entry, scripts / entry.name)
    (scripts / "velmor-sweep").symlink_to(Path(app_binary).parent / "velmor-sweep")


def runner_env(home):
    env = kept_environment()
    env.update({"HOME": str(home), "TZ": "UTC"})
    return env


def plain_folder(folder, config_text, parts=()):
    """A Velmor folder made by hand at `folder`: an empty engine/, data/ with the folders `parts`
    below it, and data/config.json holding `config_text`; the folder, engine/ and data/ 0755, as
    the person's own. Gives the folder."""
    for part in ("engine", "data", *(f"data/{p}" for p in parts)):
        (folder / part).mkdir(parents=True, exist_ok=True)
    for p in (folder, folder / "engine", folder / "data"):
        os.chmod(p, 0o755)
    (folder / "data" / "config.json").write_text(config_text)
    return folder


def new_folder(args, home):
    """A Velmor folder made by the runner in `home`, with the runner files where the app runs them."""
    folder = home / "Velmor"
    made = subprocess.run([sys.executable, "-IB", str(Path(args.resources) / "runner" / "velmor-runner"),
                           "--backend", "claude-login", "new-folder", str(folder),
                           "--engine", str(Path(args.resources) / "engine")],
                          env=runner_env(home), capture_output=True, text=True, timeout=60)
    check(made.returncode == 0, f"new-folder: {made.stderr}")
    install_scripts(args.resources, args.app, home / ".local" / "share")
    return folder


def stand_in_terminal(folder):
    """A terminal program that only records the argument vector it was given."""
    record = folder / "terminal-argv.json"
    program = folder / "stand-in-terminal"
    # Written aside and renamed, so a walk that sees the record never reads it half written.
    program.write_text("#!/usr/bin/python3 -I\n"
                       "import json, os, sys\n"
                       f"open({str(record) + '.part'!r}, 'w').write(json.dumps(sys.argv[1:]))\n"
                       f"os.replace({str(record) + '.part'!r}, {str(record)!r})\n")
    program.chmod(0o755)
    return program, record


def installed_layout(app, work):
    """The programs as a package lays them out, so the app finds the helper files it installs:
    bin/ holds hard links to the built programs (the app reads its own path, which a hard link
    keeps), share/velmor the resources."""
    prefix = work / "prefix"
    (prefix / "bin").mkdir(parents=True)
    (prefix / "share").mkdir()
    for program in Path(app).parent.iterdir():
        if program.is_file() and os.access(program, os.X_OK):
            os.link(program, prefix / "bin" / program.name)
    os.symlink(SOURCE / "resources", prefix / "share" / "velmor")
    return str(prefix / "bin" / Path(app).name)


def read_config(data):
    with contextlib.suppress(OSError, ValueError):
        return json.loads((data / "config.json").read_text())
    return {}


def chat_stage(args, name):
    """The start of a run of the chat page: a fresh work folder; a home with the runner installed
    and the pinned Claude Code on its PATH; the app, helper and sweep linked side by side, since the
    app starts the helper beside it and the helper's acting runs the sweep beside it; and a copy of
    the demo folder with the engine the runner's chat verbs use, chosen in the app's settings.
    Gives work, shots, runtime, home, bin_dir, binary and folder."""
    work = Path(args.work or tempfile.mkdtemp(prefix=f"velmor-{name}-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    runtime = tempfile.mkdtemp(prefix=f"velmor-{name}-run-")
    os.chmod(runtime, 0o700)
    # The helper's sockets live under the home: a home deep in a build tree makes their paths
    # longer than a socket path may be.
    home = Path(runtime) / "h"
    home.mkdir(mode=0o700)
    (home / ".velmor-test-home").write_text("")
    install_runner(home, args.sweep)
    bin_dir = home / ".local" / "bin"
    bin_dir.mkdir(parents=True)
    os.symlink(install_claude_code(Path(args.install)), bin_dir / "claude")
    app_dir = work / "programs"
    app_dir.mkdir()
    for program in (args.app, args.helper, args.sweep):
        os.link(program, app_dir / Path(program).name)
    folder = work / "Zazo"
    shutil.copytree(SOURCE / "resources" / "demo" / "zazo-ready", folder)
    for part in (SOURCE / "resources" / "engine").glob("velmor_*.py"):
        shutil.copy2(part, folder / "engine" / part.name)
    conf = home / ".config" / "velmor" / "Velmor.conf"
    conf.parent.mkdir(parents=True)
    conf.write_text(f"[General]\nvelmorFolderBookmark={folder}\nvelmorFolderPath={folder}\n")
    return SimpleNamespace(work=work, shots=shots, runtime=runtime, home=home, bin_dir=bin_dir,
                           binary=str(app_dir / Path(args.app).name), folder=folder)


def chat_services(stage, **env):
    """What a chat stage's app talks to, started: the scripted API (its requests in api.jsonl of
    the work folder) and a private X server (its log in xvfb.log), with the app's environment:
    Claude Code on that API with a login token and no key, the stage's home as the account's, and
    `env` on top. Gives api, env, xlog and xserver; the caller stops them."""
    api = ScriptedApiServer(stage.work / "api.jsonl")
    api.start()
    environment = {"PATH": f"{stage.bin_dir}:/usr/bin:/bin", **api_environment(api.port),
                   "CLAUDE_CODE_OAUTH_TOKEN": TOKEN, "VELMOR_TEST_ACCOUNT_HOME": str(stage.home), **env}
    environment.pop("ANTHROPIC_API_KEY")
    xlog = open(stage.work / "xvfb.log", "w")
    xserver = XServer(xlog, stage.work / "framebuffer")
    return SimpleNamespace(api=api, env=environment, xlog=xlog, xserver=xserver)


def session_stage(args, prefix, home_name, settings, asks=False):
    """The start of a run of the app beside a real Claude Code session: the run's folders and
    Claude Code (prepare_run), the folder for its pictures, the scripted API, a Claude Code home
    named `home_name` with `settings` (asking before it acts with `asks`), a private X server, and the session's environment. Gives
    work, binary, project, runtime, shots, api, home, xlog, xserver and env."""
    work, binary, project, runtime = prepare_run(args, prefix)
    shots = Path(args.shots).resolve() if args.shots else work / "shots"
    api = ScriptedApiServer(str(work / "api-requests.jsonl"))
    port = api.start()
    home = PrivateHome(work / home_name, project)
    home.write_settings(settings, asks)
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    env = {**api_environment(port), "XDG_RUNTIME_DIR": runtime}
    return SimpleNamespace(work=work, binary=binary, project=project, runtime=runtime, shots=shots, api=api,
                           home=home, xlog=xlog, xserver=xserver, env=env)


# ---------------------------------------------------------------------------------------------
# The chat page


HELLO = "Hello from the scripted server."


def xdo(app, *words):
    subprocess.run(["xdotool", *words], env=app.env, check=True, timeout=30)


def field(state):
    """The composer's field: the one named field of the chat page."""
    for f in (state or {}).get("fields", []):
        if f["name"] == "chatField":
            return f
    return None


def inside_panel(state, box, margin):
    """True when `box` lies within the panel with at least `margin` points to spare on the left and
    on the right."""
    panel = state.get("panel") or {}
    left = box["x"] - panel.get("x", 0)
    right = panel.get("x", 0) + panel.get("w", 0) - (box["x"] + box["w"])
    return left >= margin and right >= margin


def words(state):
    return "\n".join(w["text"] for w in (state or {}).get("words", []))


def point(app, x, y):
    """Moves the pointer; unlike --sync this returns when the pointer already stands there."""
    xdo(app, "mousemove", str(int(x)), str(int(y)))
    time.sleep(0.3)  # real time: the hover is drawn on the app's own timers


def click(app, b, button="1"):
    point(app, b["x"] + b["w"] // 2, b["y"] + b["h"] // 2)
    xdo(app, "click", button)


def type_in(app, text):
    """Types into the composer's field and waits for the words to stand in it; keys that went
    nowhere under load are typed once more."""
    for attempt in range(2):
        f = app.wait_for(lambda st: field(st) is not None, "the composer's field")
        click(app, field(f))
        xdo(app, "type", "--delay", "30", text)
        try:
            app.wait_for(lambda st: field(st) is not None and field(st)["text"] == text, "the typed words",
                         timeout=15)
            return
        except E2eError:
            if attempt:
                raise
            click(app, field(app.state()))
            xdo(app, "key", "ctrl+a", "BackSpace")


def click_steady(app, find, what, timeout=30):
    """Clicks the button `find(state)` names once a report made after the pointer came to it still
    shows it there: a view still moving (a wheel step on its way, a turn settling) is read again
    rather than clicked where the button no longer stands."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        b = find(app.wait_for(lambda st: find(st) is not None, what, timeout=max(1, deadline - time.monotonic())))
        point(app, b["x"] + b["w"] // 2, b["y"] + b["h"] // 2)
        again = find(app.report_after(time.monotonic()))
        if again and (again["x"], again["y"], again["w"], again["h"]) == (b["x"], b["y"], b["w"], b["h"]):
            xdo(app, "click", "1")
            return
    raise E2eError(f"{what} never stood still to be clicked; last report: {app.state()!r}")


def click_steady_until(app, find, done, what, again=None, timeout=15):
    """click_until for a button found by any rule and clicked as click_steady clicks: until
    `done(state)`. A page that is laid out again as it opens can lose a click on a button on its
    way, so the click is made again, up to three times, while `again(state)` (by default: the
    button still shows); once it no longer does, the click was taken and `done` is waited for at
    full length."""
    again = again or (lambda st: find(st) is not None)
    for attempt in range(3):
        click_steady(app, find, what)
        try:
            return app.wait_for(done, f"what {what} brings", timeout=timeout)
        except E2eError:
            if attempt == 2:
                raise
            if not again(app.state() or {}):
                return app.wait_for(done, f"what {what} brings")


def end_runs_left(home):
    """The held filing still waits when the app stops, and its runner outlives the app: every
    process left that runs in the test's private home is ended, so none outlives the test."""
    mark = f"HOME={home}".encode()

    def left():
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                if mark in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except OSError:
                pass  # gone meanwhile, or not ours to read
        return found

    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in left():
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + 10
        while left() and time.monotonic() < deadline:
            time.sleep(0.1)
        if not left():
            return


def open_chat(app):
    """Opens the island on its Chat page from wherever it stands."""
    state = app.state() or {}
    if field(state) is not None and "Chat" in state.get("texts", []):
        return
    def on_chat(st):
        return field(st) is not None and "Chat" in st.get("texts", [])

    # A click before the island settles after launch can go unseen, and on a loaded machine one on
    # the chip was once lost with the island folding back: each is clicked again.
    for attempt in range(3):
        chip = None
        for _ in range(5):
            chip = app.button(app.state() or {}, name="option:Chat")
            if chip:
                break
            island = app.state()["island"]
            click(app, {"x": int(island["x"] + island["w"] / 2) - 2, "y": int(island["y"]), "w": 4,
                        "h": int(island["h"])})
            try:
                chip = app.wait_button(name="option:Chat", timeout=15)
                break
            except E2eError:
                continue
        check(chip is not None, "the island never opened on its home view")
        click(app, chip)
        try:
            app.wait_for(on_chat, "the Chat page", timeout=15 if attempt < 2 else 30)
            return
        except E2eError:
            if attempt == 2:
                raise


FOLDER_PANEL = "A Folder for Your AI"


def folder_panel_words(app):
    """The words of the app's folder panel while it shows (its field's among them), else None."""
    return next(([b["text"] for b in w["boxes"]] for w in app.windows() if w["title"] == FOLDER_PANEL), None)


def pick_folder(app, folder):
    """The card's folder link opens the folder panel; the folder is typed into it and taken. The
    panel's field reads the folders of the path as it is typed (a crowded /tmp among them): on two
    loaded cores its keys took over 15 s to land, and a Return pressed meanwhile left the panel up
    (its completion list can take the key). So Return goes once the field holds the whole path
    (typed again if its keys went elsewhere), and again while the panel still shows."""
    click(app, app.wait_button(name="workFolderLink"))
    wait_window(app, FOLDER_PANEL)
    shown = " ".join(str(folder).split())[:80]  # as the report gives a field's words
    for _ in range(2):
        xdo(app, "key", "ctrl+a")
        xdo(app, "type", "--delay", "20", str(folder))
        with contextlib.suppress(E2eError):
            wait_until(lambda: shown in (folder_panel_words(app) or [shown]), "the folder typed", 60)
            break
        print(f"  the folder panel's field never held the folder; it shows {folder_panel_words(app)!r}", flush=True)
        wait_window(app, FOLDER_PANEL)
    for attempt in range(3):
        if not window_named(app, FOLDER_PANEL):
            return
        if attempt:
            print(f"  the folder panel stayed after Return; it shows {folder_panel_words(app)!r}", flush=True)
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{FOLDER_PANEL}$", "windowfocus", "--sync"],
                       env=app.env, stdout=subprocess.DEVNULL, check=False, timeout=10)
        xdo(app, "key", "Return")
        with contextlib.suppress(E2eError):
            wait_until(lambda: not window_named(app, FOLDER_PANEL), "the folder panel closed", 20)
            return
    raise E2eError(f"the folder panel never closed; it shows {folder_panel_words(app)!r}")


def open_work_card(app):
    """The work card, from the Chat page's More menu: "Start a piece of work in the background…"."""
    for _ in range(4):
        open_chat(app)
        try:
            more = app.wait_button(name="option:More: work in a folder, or start work in the background", timeout=15)
        except E2eError:
            continue
        click(app, more)
        # The keys go once the menu shows: a blind pause was too short on two loaded cores.
        try:
            wait_until(lambda: any(w["class"] == "QMenu" for w in app.windows()), "the More menu", timeout=15)
        except E2eError:
            continue
        xdo(app, "key", "Down", "Down", "Return")
        try:
            app.wait_button(name="workFolderLink", timeout=15)
            return
        except E2eError:
            xdo(app, "key", "Escape")
    raise E2eError("the More menu never opened the work card")


def work_box(state):
    return next((f for f in (state or {}).get("fields", []) if f["name"] == "workField"), None)


def type_in_work_field(app, words):
    """Types `words` into the work card's field. Keys typed while the island still comes back from the
    folder panel can go nowhere: the words are waited for in the field, and typed once more into an
    emptied field if they never came."""
    for attempt in range(3):
        click(app, work_box(app.wait_for(lambda st: work_box(st) is not None, "the work field")))
        xdo(app, "type", "--delay", "20", words)
        try:
            app.wait_for(lambda st: work_box(st) is not None and work_box(st)["text"] == words,
                         "the words in the work field", timeout=15)
            return
        except E2eError:
            if attempt == 2:
                raise
            click(app, work_box(app.state()))
            # The keys may still go to where the closed panel left them: to the window under the pointer.
            window = window_under_pointer(app)
            if window:
                subprocess.run(["xdotool", "windowfocus", "--sync", window], env=app.env, check=False, timeout=10)
            xdo(app, "key", "ctrl+a", "BackSpace")


# ---------------------------------------------------------------------------------------------
# The screen: a compositing manager, and the words' contrast


def compositing(display):
    """Whether a compositing manager owns screen 0's _NET_WM_CM_S0 selection on `display`."""
    return selection_owned(display, b"_NET_WM_CM_S0")


def wait_compositing(display, running, timeout=30):
    deadline = time.monotonic() + timeout
    while compositing(display) != running:
        if time.monotonic() > deadline:
            raise E2eError("the compositing manager never " + ("came" if running else "left"))
        time.sleep(0.1)


PAGES = ["today", "needs", "sessions", "decisions", "files", "projects", "ideas", "folders", "scheduled",
         "ledger", "settings", "chat"]


SETUP_HEADINGS = {
    "welcome": "Welcome to Velmor", "zazo": "Try Zazo first", "helper": "Install the helper",
    "claude": "Install Claude Code first", "folder": "Your Velmor folder",
    "projects": "The folders that hold your projects", "you": "Three questions",
    "know": "Getting to know you", "today": "Your first Today",
}


def on_setup_step(state, step):
    """Whether the report shows setup's `step`, by its heading. The AI step asks for Claude Code
    until a route's check says ready, then its heading reads "Your AI", as its title in the step
    list does: with Claude Code installed and signed in, the check may answer before the step is
    first read, on a loaded machine most of all."""
    texts = (state or {}).get("texts", [])
    return SETUP_HEADINGS[step] in texts or (step == "claude" and texts.count("Your AI") >= 2)


def channel(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def measure(picture, box):
    """(ground, ink, ratio) of the words in `box` on the screen picture."""
    x0, y0 = max(0, box["x"]), max(0, box["y"])
    x1, y1 = min(picture.width, box["x"] + box["w"]), min(picture.height, box["y"] + box["h"])
    if x1 <= x0 or y1 <= y0:
        return None
    pixels = picture.rows.counts(y0, y1, x0, x1 - x0)
    ground = pixels.most_common(1)[0][0]
    ratios = {colour: contrast(colour, ground) for colour in pixels}
    ink = max(ratios, key=ratios.get)
    return ground, ink, ratios[ink]


def needed(box):
    large = box["px"] >= 24 or (box["bold"] and box["px"] >= 19)
    return 3.0 if large else 4.5


class ContrastWalk:
    def __init__(self, app, xserver, shots):
        self.app, self.xserver, self.shots = app, xserver, shots
        self.faults = []
        self.stops = 0

    def check(self, name, windows=lambda w: True, timeout=30):
        """Reads the screen while the words stand still (the same before and after the picture) and
        checks every box of the windows `windows` accepts. A settled view's last paint may still be
        on its way to the screen, so a stop that falls short is read again until the deadline."""
        deadline = time.monotonic() + timeout
        self.stops += 1
        shot = self.shots / f"{self.stops:02d}-{name}.png"
        while True:
            before = self.app.windows()
            picture = self.xserver.screen()
            after = self.app.windows()
            if before != after:
                if time.monotonic() > deadline:
                    raise E2eError(f"{name}: the windows never stood still")
                continue
            checked, faults, lowest = self.faults_on(picture, after, windows, name, self.app.scale)
            if not faults or time.monotonic() > deadline:
                break
            time.sleep(0.3)
        picture.save_png(shot, (0, 0, picture.width, picture.height))
        self.faults += faults
        check(checked > 0, f"{name}: no words on the screen to check")
        # The lowest ratio shows how much room the palette leaves in this font.
        print(f"  {name}: {checked} boxes, lowest {lowest:.2f}:1", flush=True)
        return after

    @staticmethod
    def faults_on(picture, shown, windows, name, scale=1):
        """Boxes are in the screen's pixels, their font sizes in points at `scale` pixels each."""
        checked, faults, lowest = 0, [], float("inf")
        for window in shown:
            if not windows(window):
                continue
            for box in window["boxes"]:
                # Marks and separators ("·", "›") are decoration, not words to read.
                if not any(c.isalnum() for c in box["text"]):
                    continue
                # A sliver left at a scrolled edge holds no readable line.
                if box["h"] < max(4, box["px"] * scale * 0.6) or box["w"] < 4:
                    continue
                got = measure(picture, box)
                if got is None:
                    continue
                checked += 1
                ground, ink, ratio = got
                if needed(box) == 4.5:
                    lowest = min(lowest, ratio)
                if ratio < needed(box):
                    faults.append(f"{name}: {box['class']} {box['name'] or ''} {box['text']!r} at "
                                  f"{box['x']},{box['y']} {box['w']}x{box['h']}: {ratio:.2f}:1 "
                                  f"(ink {ink}, ground {ground}, {box['px']} px)")
        return checked, faults, lowest


def check_scrolling(app, walk, name, windows):
    """Checks the page as it stands, then scrolled down a wheel's turn at a time until it moves no more."""
    shown = walk.check(name, windows)
    panel = (app.state() or {}).get("panel") or {}
    for part in range(2, 12):
        nudge(app, panel.get("x", 0) + panel.get("w", 880) * 2 // 3, panel.get("y", 0) + panel.get("h", 620) // 2)
        xdotool(app, "click", "--repeat", "5", "5")
        moved = app.windows()
        if moved == shown:
            return
        shown = walk.check(f"{name}-{part}", windows)


def island_window(window):
    return window["class"] == "velmor::IslandPanel"


# ---------------------------------------------------------------------------------------------
# The app on the offscreen platform


class App:
    """The built Velmor on the offscreen platform with its own home, runtime and settings."""

    def __init__(self, binary, work, resources, args=(), settings=None, report=None):
        self.home = work / "home"
        self.runtime = Path(tempfile.mkdtemp(prefix="velmor-app-run-"))
        os.chmod(self.runtime, 0o700)
        self.xdg = {n: self.home / d for n, d in (("CONFIG", ".config"), ("DATA", ".local/share"),
                                                  ("STATE", ".local/state"), ("CACHE", ".cache"))}
        for folder in (self.home, *self.xdg.values()):
            folder.mkdir(parents=True, exist_ok=True)
            os.chmod(folder, 0o700)
        self.settings_file = self.xdg["CONFIG"] / "velmor" / "Velmor.conf"
        if settings is not None:
            self.settings_file.parent.mkdir(mode=0o700, exist_ok=True)
            self.settings_file.write_text(settings)
        self.log = App.log_path(work)
        env = kept_environment()
        env.update({"HOME": str(self.home), "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": str(self.runtime),
                    "VELMOR_RESOURCES": str(resources),
                    **({"VELMOR_TEST_ISLAND_REPORT": str(report)} if report else {}),
                    **{f"XDG_{n}_HOME": str(p) for n, p in self.xdg.items()}})
        self.output = open(work / "app-output.txt", "w")
        self.binary, self.env, self.report = binary, env, report
        self.proc = subprocess.Popen([binary, *args], env=env, stdout=self.output, stderr=subprocess.STDOUT)
        self.wait_log("Velmor folder", "the start-up to reach the folder")

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def wait_log(self, needle, what, timeout=30):
        deadline = time.monotonic() + timeout
        while needle not in self.log_text():
            check(self.proc.poll() is None, f"Velmor ended with status {self.proc.returncode} waiting for {what}")
            check(time.monotonic() < deadline, f"timed out waiting for {what}; log:\n{self.log_text()[-3000:]}")
            time.sleep(0.1)

    @staticmethod
    def log_path(work):
        """Where the application started in `work` keeps its log."""
        return work / "home" / ".local/state" / "velmor" / "logs" / "qd.log"

    def open_link(self, link):
        """Hands a velmor: link to the running application, as the desktop does."""
        subprocess.run([self.binary, link], env=self.env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def island(self):
        """What the island's test report says now (the app must be started with `report`)."""
        try:
            return json.loads((Path(self.report) / "island.json").read_text())
        except (OSError, ValueError):
            return None

    def wait_island(self, test, what, timeout=30):
        """The island open and settled with `test(report)` true."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.island()
            if state and state.get("mode") == "expanded" and state.get("settled") and test(state):
                return state
            check(self.proc.poll() is None, f"Velmor ended with status {self.proc.returncode} waiting for {what}")
            check(time.monotonic() < deadline, f"the island never showed {what}; last report: {state!r}")
            time.sleep(0.1)

    def still_up(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            check(self.proc.poll() is None, f"Velmor ended with status {self.proc.returncode}")
            time.sleep(0.1)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.output.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# The desktop's notices: dunst on a private session bus


class Bus:
    def __init__(self, log):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=log, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise E2eError("dbus-daemon did not start")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def dunstctl(env, *words):
    out = subprocess.run(["dunstctl", *words], env=env, capture_output=True, text=True, timeout=20)
    return out.returncode, out.stdout


def history(env):
    code, out = dunstctl(env, "history")
    if code != 0:
        return []
    items = json.loads(out).get("data", [[]])[0]
    return [{k: v.get("data") for k, v in item.items()} for item in items]


def wait_for(what, test, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = test()
        if got:
            return got
        time.sleep(0.2)
    raise E2eError(f"timed out waiting for {what}")


def ini_quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Desktop:
    """A private X server, session bus and dunst under `work`, and a private runtime folder.

    `dunst_config` is the text of a dunstrc; dunst's own defaults without one."""

    def __init__(self, work, dunst_config=None):
        self.runtime = Path(tempfile.mkdtemp(prefix="vr-"))
        self.runtime.chmod(0o700)
        self.xlog = open(work / "xvfb.log", "w")
        self.xserver = XServer(self.xlog, work / "framebuffer")
        self.bus = Bus(self.xlog)
        self.env = self.env_for(work / "dunst-home")
        command = ["dunst"]
        if dunst_config is not None:
            (work / "dunstrc").write_text(dunst_config)
            command += ["-config", str(work / "dunstrc")]
        self.dunst_log = open(work / "dunst.log", "w")
        self.dunst = subprocess.Popen(command, env=self.env, stdout=self.dunst_log, stderr=subprocess.STDOUT)
        try:
            wait_for("dunst", lambda: dunstctl(self.env, "is-paused")[0] == 0, 20)
        except E2eError:
            self.stop()
            raise

    def env_for(self, home):
        """The environment of a Velmor run whose private home is `home` (made here when absent)."""
        (home / ".config/velmor").mkdir(parents=True, exist_ok=True)
        home.chmod(0o700)
        env = kept_environment()
        env.update({
            "HOME": str(home),
            "DISPLAY": self.xserver.display,
            "QT_QPA_PLATFORM": "xcb",
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_STATE_HOME": str(home / ".local/state"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "VELMOR_RESOURCES": str(SOURCE / "resources"),
            "TZ": "UTC",
        })
        return env

    def stop(self):
        stop(self.dunst, self.dunst_log)
        self.bus.stop()
        self.xserver.stop()
        self.xlog.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def write_laters(home, records):
    """Velmor.conf with setup done, the floating character off and `records` (id -> snooze) stored."""
    data = json.dumps(records, separators=(",", ":"))
    conf = home / ".config/velmor/Velmor.conf"
    conf.write_text("[General]\nvelmorSetupFinished=true\nvelmorFloatingOn=false\nvelmorReminderLaters="
                    + ini_quoted("@ByteArray(" + data + ")") + "\n")
    conf.chmod(0o600)


def app_log(home):
    """A function that reads the app's log of the run whose home is `home`."""
    qd = home / ".local/state/velmor/logs/qd.log"
    return lambda: qd.read_text(errors="replace") if qd.exists() else ""


def launch(binary, env, log_path):
    log = open(log_path, "w")
    return subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT), log


def stop(proc, log=None):
    """Ends `proc` (asked first, killed when it lingers) and closes its log when it has one of its own."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if log:
        log.close()


def name_has_owner(env, name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                         env=env, capture_output=True, text=True, timeout=10)
    return out.returncode == 0 and "boolean true" in out.stdout
