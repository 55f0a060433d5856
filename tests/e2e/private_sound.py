"""A PulseAudio server of the test's own, for voice input: `PrivateSound(folder)` starts
`pulseaudio --daemonize=no -n` on a private runtime folder and home with a null sink and, as the
default input, a source that hears the sink (Qt lists no monitor as an input). `environment()` is
what the application needs to reach it (and only it); `speak(text)` has espeak-ng say a sentence
into the sink, after a second of silence, as a person pauses after pressing; `recording()` tells
whether some program records from the input. A context manager that stops the server and removes
its folder. Needs pulseaudio, pulseaudio-utils and espeak-ng (tools/install-deps.sh).
"""

import os
import shutil
import struct
import subprocess
import time
from pathlib import Path

from claude_session import E2eError

SINK = "velmor_test"
INPUT = "velmor_test_input"


class PrivateSound:
    def __init__(self, folder):
        for tool in ("pulseaudio", "pactl", "paplay", "espeak-ng"):
            if not shutil.which(tool):
                raise E2eError(f"{tool} is needed")
        self.folder = Path(folder)
        self.runtime = self.folder / "run"
        self.home = self.folder / "home"
        self.runtime.mkdir(parents=True, mode=0o700)
        self.home.mkdir(parents=True, mode=0o700)
        self.socket = self.runtime / "native"
        self.env = {"PATH": "/usr/bin:/bin", "HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.runtime),
                    "XDG_CONFIG_HOME": str(self.home / ".config"),
                    # No session bus to start, and no display to start one from.
                    "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.runtime}/no-bus",
                    **self.environment()}
        self.log = open(self.folder / "pulseaudio.log", "w")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
             "--log-target=stderr", "--log-level=error",
             "-L", f"module-null-sink sink_name={SINK}",
             "-L", f"module-remap-source source_name={INPUT} master={SINK}.monitor",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while self._pactl("info").returncode != 0:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise E2eError("pulseaudio never answered")
            time.sleep(0.1)
        if self._pactl("set-default-source", INPUT).returncode != 0:
            self.stop()
            raise E2eError("the test's input could not be made the default")

    def environment(self):
        """What a program needs to use this server, and no other."""
        return {"PULSE_SERVER": f"unix:{self.socket}", "PULSE_COOKIE": str(self.home / "cookie")}

    def _pactl(self, *words):
        return subprocess.run(["pactl", *words], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, timeout=30)

    def recording(self):
        """Some program records from the input now (the remapped input's own stream on the sink's
        monitor does not count)."""
        sources = self._pactl("list", "short", "sources")
        index = next((line.split("\t")[0] for line in sources.stdout.splitlines()
                      if line.split("\t")[1:2] == [INPUT]), None)
        outputs = self._pactl("list", "short", "source-outputs")
        return index is not None and any(line.split("\t")[1:2] == [index] for line in outputs.stdout.splitlines())

    def speak(self, text, voice="en-us+klatt"):
        """Plays the sentence into the sink and returns once it has been played."""
        wav = self.folder / "speech.wav"
        subprocess.run(["espeak-ng", "-v", voice, "-s", "120", "-g", "8", "-w", str(wav), text], env=self.env,
                       check=True, timeout=60)
        data = wav.read_bytes()
        rate = struct.unpack("<I", data[24:28])[0]
        # A second of silence first: a person pauses after pressing, and the input settles meanwhile.
        pcm = b"\0\0" * rate + data[44:]
        header = (b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
                  struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(pcm)))
        wav.write_bytes(header + pcm)
        subprocess.run(["paplay", "-d", SINK, str(wav)], env=self.env, check=True, timeout=120)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
