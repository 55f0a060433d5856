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
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib
from collections import Counter
from contextlib import contextmanager
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from claude_session import E2eError  # noqa: E402
from relay_e2e_test import check  # noqa: E402,F401  (the app tests' one check)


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
    starts, as on most desktops: the app's tray icon is an XEmbed client of it."""

    def __init__(self, log, fbdir, tray=True):
        self.tray = None
        for tool in ("Xvfb", "xdotool") + (("trayer",) if tray else ()):
            if not shutil.which(tool):
                raise E2eError(f"{tool} is needed")
        self.fbdir = Path(fbdir)
        self.fbdir.mkdir(parents=True, exist_ok=True)
        read, write = os.pipe()
        # -noreset: by default the server resets as its last client leaves, and a client that
        # connects during the reset is turned away. A test's quick look (connect, read, close)
        # before the app or a compositing manager has connected would do that.
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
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
        keep = ("PATH", "LANG", "USER", "LOGNAME")
        env = {k: v for k, v in os.environ.items() if k in keep}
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
        env.update(extra_env or {})
        self.env = env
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
            return json.loads((self.report / "island.json").read_text())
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
                    return texts["windows"]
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


def xdotool(app, *words, timeout=10):
    subprocess.run(["xdotool", *words], env=app.env, check=True, timeout=timeout)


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


def scroll_to(app, text=None, name=None, room=0, step=5):
    """Scrolls the panel down, as a person would (`step` wheel clicks at a time), until the button (by
    its text or name) shows with `room` pixels of the panel still below it; gives the button."""
    for _ in range(50 // step):
        b = app.wait_button(text=text, name=name)
        panel = (app.state() or {}).get("panel", {})
        if b["y"] + b["h"] + room <= panel.get("y", 0) + panel.get("h", 0):
            return b
        nudge(app, panel["x"] + panel["w"] // 2, panel["y"] + panel["h"] // 2)
        xdotool(app, "click", "--repeat", str(step), "5")
        time.sleep(0.5)
    raise E2eError(f"{text or name!r} stayed below the panel")


def click_below(app, text=None, name=None):
    """Clicks a button (by its text or name) that may sit below the panel's visible part, scrolling to
    it first."""
    app.click(scroll_to(app, text=text, name=name))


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
    """Polls `test()` until it holds; the app's report is read through `app.state()`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if test():
            return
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
