#!/usr/bin/env python3
"""The desktop's file dialog and the request's sentence beside it: xdg-desktop-portal with its GTK
backend, unpacked from their packages, on a private session bus under Xvfb and openbox. The probe
asks for a folder as the app does; the GTK dialog opens with the short title, the note of ours with
the sentence stands beside it without covering it, and goes when the dialog is cancelled."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from claude_session import check, run_e2e  # noqa: E402
from app_window import XServer, wait_until  # noqa: E402
from desktop_programs import Unavailable, fetched, library_path  # noqa: E402

SKIPPED = 77
PACKAGES = ["xdg-desktop-portal", "xdg-desktop-portal-gtk", "libpipewire-0.3-0"]
TITLE = "Allow a Folder"
MESSAGE = "Allow Velmor to see ~/code. Click Allow without changing folders."


def bus_config(work, root):
    """A session bus whose services are the unpacked portal's, started from the unpacked tree."""
    services = work / "services"
    services.mkdir()
    for f in (root / "usr/share/dbus-1/services").glob("*.service"):
        text = f.read_text().replace("Exec=/", f"Exec={root}/")
        (services / f.name).write_text(text)
    conf = work / "bus.conf"
    conf.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir={work}</listen><servicedir>{services}</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
""")
    return conf


def window(display, name):
    """(x, y, w, h) of the newest top-level window titled `name` with its frame, or None."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                         capture_output=True, text=True, timeout=20).stdout
    found = None
    for line in out.splitlines():
        if f'"{name}"' not in line:
            continue
        # ... "name": ("class" "Class")  WxH+x+y  +X+Y
        parts = line.split()
        size = next((p for p in parts if "x" in p and "+" in p and p[0].isdigit()), None)
        if not size:
            continue
        wh, _, _ = size.partition("+")
        w, h = (int(v) for v in wh.split("x"))
        x, y = (int(v) for v in parts[-1].lstrip("+").split("+"))
        found = (x, y, w, h)
    return found


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def run(args):
    for tool in ("xdotool", "xwininfo", "openbox", "dbus-daemon"):
        check(shutil.which(tool), f"{tool} is needed (tools/install-deps.sh installs it)")
    try:
        root = fetched(args.programs, PACKAGES)
    except Unavailable as why:
        print(f"panel note e2e: skipped: {why}", flush=True)
        sys.exit(SKIPPED)
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-panel-note-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    home = work / "home"
    (home / "code").mkdir(parents=True)
    runtime = work / "run"
    runtime.mkdir(mode=0o700)
    log = open(work / "desktop.log", "w")
    # GTK's dialog opens at about 1100x780: a laptop's screen leaves room beside it.
    xserver = XServer(log, work / "framebuffer", tray=False, size=(1920, 1080))
    display = xserver.display
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "HOME": str(home), "XDG_RUNTIME_DIR": str(runtime),
           "LD_LIBRARY_PATH": library_path(root), "XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "memory",
           "XDG_DESKTOP_PORTAL_DIR": str(root / "usr/share/xdg-desktop-portal/portals"), "NO_AT_BRIDGE": "1",
           "GTK_USE_PORTAL": "0", "QT_QPA_PLATFORM": "xcb"}
    procs = []
    try:
        procs.append(subprocess.Popen(["openbox"], env=env, stdout=log, stderr=log))
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={bus_config(work, root)}", "--nofork",
                                "--print-address=1"], env=env, stdout=subprocess.PIPE, stderr=log, text=True)
        procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        check(env["DBUS_SESSION_BUS_ADDRESS"], "the private session bus did not start")

        print("step 1: the desktop's dialog opens with the short title, the sentence beside it", flush=True)
        probe = subprocess.Popen([args.probe, TITLE, MESSAGE, str(home / "code")], env=env,
                                 stdout=subprocess.PIPE, stderr=log, text=True)
        procs.append(probe)
        wait_until(lambda: window(display, TITLE) or probe.poll() is not None, "the portal's dialog", 90)
        check(probe.poll() is None, "the probe ended before the desktop's dialog showed")
        wait_until(lambda: window(display, MESSAGE) or probe.poll() is not None, "the note with the sentence", 30)
        check(probe.poll() is None, f"the probe ended with {probe.poll()} while the dialog was up")
        # The note follows the dialog as the window manager places it.
        wait_until(lambda: not overlaps(window(display, TITLE), window(display, MESSAGE)),
                   "the note to stand clear of the dialog", 30)
        dialog, note = window(display, TITLE), window(display, MESSAGE)
        print(f"dialog {dialog}, note {note}", flush=True)
        screen = xserver.screen()
        screen.save_png(work / "dialog-and-note.png", (0, 0, screen.width, screen.height))
        check(note[2] > 100 and note[3] > 10, f"the note is {note[2]}x{note[3]}")

        print("step 2: cancelled, the note goes and nothing is chosen", flush=True)
        # GTK's Cancel stands at the dialog's bottom right, left of the accept button.
        x, y, w, h = dialog
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + w - 140), str(y + h - 24), "click", "1"],
                       env=env, timeout=20)
        wait_until(lambda: probe.poll() is not None, "the probe to end", 30)
        answer = probe.stdout.read().strip()
        check(answer == "nothing", f"a cancelled dialog answered {answer!r}")
        check(window(display, MESSAGE) is None, "the note outlived the dialog")
        print("panel note e2e: all steps passed", flush=True)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        xserver.stop()


if __name__ == "__main__":
    sys.exit(run_e2e("panel_note_e2e", __doc__, run,
                     [("--probe", "the built panel_note_probe")],
                     options=[("--programs", "where the portal's packages are unpacked")]))
