"""Desktops the machine does not run, for the tests that prove the app on them: their programs are
fetched as Debian packages (`apt-get download`, unpacked with `dpkg -x` into a folder of the test's
build tree, never installed), so they change nothing for the machine's other programs.

- `fetched(folder, packages)`: the unpacked tree holding `packages` and what they need beyond what
  the machine has; `Unavailable` where they cannot be had (no apt, no network), so the test skips.
- `Weston`: a headless Weston (pixman, no GPU) with Xwayland, from such a tree: `display` is its
  Xwayland's X display, `socket` its Wayland socket, `screenshot(dest)` a PNG of its output.
- `read_png(path)`: a PNG's (width, height, rows of (r, g, b)).
"""

import json
import os
import re
import shutil
import struct
import subprocess
import time
import zlib
from pathlib import Path

from claude_session import E2eError

MULTIARCH = "usr/lib/x86_64-linux-gnu"


class Unavailable(Exception):
    """The desktop's programs cannot be had here; the reason says why."""


def _missing(packages):
    """`packages` and everything they depend on that the machine lacks, as apt would install them."""
    plan = subprocess.run(["apt-get", "install", "-s", "--no-install-recommends", *packages], capture_output=True,
                          text=True, timeout=120, env={"PATH": "/usr/bin:/bin", "LANG": "C"})
    if plan.returncode != 0:
        raise Unavailable(f"apt cannot plan {' '.join(packages)}: {plan.stderr.strip()[-300:]}")
    return [line.split()[1] for line in plan.stdout.splitlines() if line.startswith("Inst ")]


def fetched(folder, packages):
    """The root of a tree in `folder` holding `packages` unpacked (fetched once; a stamp names them)."""
    folder = Path(folder)
    root, stamp = folder / "root", folder / "root.packages"
    wanted = " ".join(sorted(packages))
    if stamp.exists() and stamp.read_text() == wanted:
        return root
    if not shutil.which("apt-get") or not shutil.which("dpkg"):
        raise Unavailable("apt-get and dpkg are needed to fetch the desktop's programs")
    debs = folder / "debs"
    shutil.rmtree(root, ignore_errors=True)
    debs.mkdir(parents=True, exist_ok=True)
    # The named packages always, so their files are in the tree whether or not the machine has them
    # too (the tests run them from the tree); of what they need, only what the machine lacks.
    names = sorted(set(_missing(packages)) | set(packages))
    done = subprocess.run(["apt-get", "download", *names], cwd=debs, capture_output=True, text=True, timeout=1200,
                          env={"PATH": "/usr/bin:/bin", "LANG": "C"})
    if done.returncode != 0:
        raise Unavailable(f"apt-get download failed: {done.stderr.strip()[-300:]}")
    for deb in sorted(debs.glob("*.deb")):
        subprocess.run(["dpkg", "-x", str(deb), str(root)], check=True, timeout=300)
    stamp.write_text(wanted)
    return root


def library_path(root, *more):
    return ":".join(str(Path(root, MULTIARCH, part)) for part in ("", *more))


class Weston:
    """A headless Weston with its desktop shell and Xwayland on a runtime folder of the test's own,
    drawing into memory with pixman; `--debug` lets weston-screenshooter read its output."""

    def __init__(self, root, runtime, log_path, size=(1280, 800)):
        self.root, self.runtime = Path(root), Path(runtime)
        lib = self.root / MULTIARCH
        config = self.runtime / "weston.ini"
        config.write_text(f"[core]\nxwayland=true\n[xwayland]\npath={self.root}/usr/bin/Xwayland\n"
                          f"[shell]\nclient={lib}/weston-desktop-shell\npanel-position=none\n"
                          "background-color=0xffffffff\n")
        modules = {"headless-backend.so": lib / "libweston-10/headless-backend.so",
                   "xwayland.so": lib / "libweston-10/xwayland.so",
                   "desktop-shell.so": lib / "weston/desktop-shell.so"}
        self.env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": str(self.runtime),
                    "LD_LIBRARY_PATH": library_path(self.root, "weston"),
                    # The programs look for their modules and pictures where a package puts them.
                    "WESTON_MODULE_MAP": ";".join(f"{name}={path}" for name, path in modules.items()),
                    "WESTON_DATA_DIR": str(self.root / "usr/share/weston")}
        for key in ("FONTCONFIG_FILE", "LANG"):
            if key in os.environ:
                self.env[key] = os.environ[key]
        self.socket = self.runtime / "wayland-velmor"
        self.log_path = Path(log_path)
        self._log = open(self.log_path, "w")
        self.proc = subprocess.Popen([str(self.root / "usr/bin/weston"), f"--config={config}",
                                      "--backend=headless-backend.so", "--use-pixman", "--debug",
                                      f"--width={size[0]}", f"--height={size[1]}", f"--socket={self.socket.name}"],
                                     env=self.env, stdout=self._log, stderr=subprocess.STDOUT, cwd=self.runtime)
        self.display = None
        deadline = time.monotonic() + 30
        while self.display is None:
            found = re.search(r"xserver listening on display (:\d+)", self.log_path.read_text(errors="replace"))
            self.display = found.group(1) if found else None
            if self.display is None:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise E2eError(f"weston did not start: {self.log_path.read_text(errors='replace')[-600:]}")
                time.sleep(0.1)
        # Xwayland starts at the first X client: wait until one can talk to it.
        while subprocess.run(["xdpyinfo"], env={"DISPLAY": self.display, "PATH": "/usr/bin:/bin"},
                             capture_output=True, timeout=20).returncode != 0:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise E2eError(f"weston's Xwayland did not start: {self.log_path.read_text(errors='replace')[-600:]}")
            time.sleep(0.2)

    def screenshot(self, dest):
        """A PNG of what Weston's output shows now, kept at `dest`; gives (width, height, rows)."""
        shots = self.runtime / "shots"
        shutil.rmtree(shots, ignore_errors=True)
        shots.mkdir()
        env = dict(self.env, WAYLAND_DISPLAY=self.socket.name, LD_LIBRARY_PATH=library_path(self.root))
        done = subprocess.run([str(self.root / "usr/bin/weston-screenshooter")], env=env, cwd=shots,
                              capture_output=True, text=True, timeout=30)
        taken = sorted(shots.glob("*.png"))
        if done.returncode != 0 or not taken:
            raise E2eError(f"weston-screenshooter took no picture: {done.stderr.strip()}")
        Path(dest).parent.mkdir(parents=True, exist_ok=True)
        shutil.move(str(taken[-1]), dest)
        return read_png(dest)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG that is not interlaced."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise E2eError(f"{path} is not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise E2eError(f"{path}: a PNG of depth {depth}, colour type {colour}, interlace {interlace}")
    step = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                pa, pb, pc = abs(guess - left), abs(guess - up), abs(guess - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows


class GnomeShell:
    """GNOME Shell headless on a virtual monitor (`--headless --virtual-monitor`, software drawing),
    as a Wayland compositor with Xwayland, from a tree holding `gnome-shell` and `xwayland`.

    Mutter starts Xwayland from /usr/bin only: where the machine has none, the shell runs in a mount
    namespace of its own (needs root) in which the tree's Xwayland is laid over /usr/bin, so the
    machine's own /usr/bin stays as it was. Its session bus is its own; a second private bus stands in
    for the system bus. `--unsafe-mode` opens its Eval and Screenshot calls to the test.
    """

    def __init__(self, root, runtime, log_path, size=(1280, 800)):
        self.root, self.runtime = Path(root), Path(runtime)
        lib = self.root / MULTIARCH
        overlay = not Path("/usr/bin/Xwayland").exists()
        if overlay and (os.geteuid() != 0 or not shutil.which("unshare")):
            raise Unavailable("mutter runs Xwayland from /usr/bin, which has none, and only root can lay one "
                              "over it in a mount namespace")
        schemas = self.runtime / "schemas"
        schemas.mkdir()
        for folder in (Path("/usr/share/glib-2.0/schemas"), self.root / "usr/share/glib-2.0/schemas"):
            for item in list(folder.glob("*.xml")) + list(folder.glob("*.override")):
                shutil.copy(item, schemas)
        subprocess.run(["glib-compile-schemas", str(schemas)], check=True, timeout=60)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": str(self.runtime), "XDG_RUNTIME_DIR": str(self.runtime),
                    "LD_LIBRARY_PATH": library_path(self.root, "mutter-11") + f":{self.root}/usr/lib/gnome-shell",
                    "GI_TYPELIB_PATH": ":".join(str(p) for p in (
                        lib / "girepository-1.0", lib / "mutter-11", lib / "gjs/girepository-1.0",
                        self.root / "usr/lib/gnome-shell", self.root / "usr/lib/gnome-shell/girepository-1.0")),
                    "GSETTINGS_SCHEMA_DIR": str(schemas), "XDG_DATA_DIRS": f"{self.root}/usr/share:/usr/share",
                    "GNOME_SHELL_DATADIR": str(self.root / "usr/share/gnome-shell"),
                    "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.runtime}/system_bus"}
        for key in ("FONTCONFIG_FILE", "LANG"):
            if key in os.environ:
                self.env[key] = os.environ[key]
        self.socket = self.runtime / "wayland-gnome"
        script = self.runtime / "session.sh"
        lay = (f"mkdir -p '{self.runtime}/bin' '{self.runtime}/bin.work'\n"
               f"cp '{self.root}/usr/bin/Xwayland' '{self.runtime}/bin/'\n"
               f"mount -t overlay overlay -o lowerdir=/usr/bin,upperdir='{self.runtime}/bin',"
               f"workdir='{self.runtime}/bin.work' /usr/bin || exit 3\n") if overlay else ""
        script.write_text(
            "set -u\n" + lay +
            f"dbus-daemon --session --address=unix:path='{self.runtime}/system_bus' --nofork & system=$!\n"
            f"while [ ! -S '{self.runtime}/system_bus' ]; do sleep 0.1; done\n"
            f"dbus-run-session -- sh -c 'echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"{self.runtime}/session_bus\"; "
            f"exec \"{self.root}/usr/bin/gnome-shell\" --headless --unsafe-mode --virtual-monitor {size[0]}x{size[1]} "
            f"--wayland --wayland-display {self.socket.name}'\n"
            "kill $system\n")
        self.log_path = Path(log_path)
        self._log = open(self.log_path, "w")
        words = (["unshare", "-m", "--propagation", "private"] if overlay else []) + ["sh", str(script)]
        self.proc = subprocess.Popen(words, env=self.env, stdout=self._log, stderr=subprocess.STDOUT, cwd=self.runtime,
                                     start_new_session=True)
        self.display = self.xauthority = None
        deadline = time.monotonic() + 90
        while True:
            text = self.log_path.read_text(errors="replace")
            found = re.search(r"Using public X11 display (:\d+)", text)
            auth = sorted(self.runtime.glob(".mutter-Xwaylandauth.*"))
            if found and auth and "GNOME Shell started" in text and (self.runtime / "session_bus").exists():
                self.display, self.xauthority = found.group(1), str(auth[0])
                break
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise E2eError(f"GNOME Shell did not start: {text[-1500:]}")
            time.sleep(0.2)
        self.bus = (self.runtime / "session_bus").read_text().strip()

    def eval(self, script):
        """The value of `script` run in the shell (its Eval call), decoded from JSON."""
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                               "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", script],
                              env={"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": self.bus},
                              capture_output=True, text=True, timeout=30)
        found = re.fullmatch(r"\((true|false), '(.*)'\)\s*", done.stdout, re.S)
        if done.returncode != 0 or not found or found.group(1) != "true":
            raise E2eError(f"the shell's Eval of {script[:80]!r} failed: {done.stdout.strip()} {done.stderr.strip()}")
        return json.loads(found.group(2).replace("\\'", "'")) if found.group(2) else None

    def screenshot(self, dest):
        """A PNG of the monitor as the shell shows it, kept at `dest`; gives (width, height, rows)."""
        Path(dest).parent.mkdir(parents=True, exist_ok=True)
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell.Screenshot", "--object-path",
                               "/org/gnome/Shell/Screenshot", "--method", "org.gnome.Shell.Screenshot.Screenshot",
                               "false", "false", str(Path(dest).resolve())],
                              env={"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": self.bus},
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0 or not done.stdout.startswith("(true"):
            raise E2eError(f"the shell took no picture: {done.stdout.strip()} {done.stderr.strip()}")
        return read_png(dest)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()
        self._log.close()
