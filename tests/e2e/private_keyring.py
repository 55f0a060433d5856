"""A real Secret Service for one end-to-end test: a D-Bus session bus of its own with gnome-keyring
on it, its login keyring created and unlocked under the test's home, all torn down at the end.

    with PrivateKeyring(home, runtime) as keyring:
        keyring.store("Velmor AI key", "anthropic", key)   # as the app's keychain layer keeps it
        app = VelmorApp(..., extra_env=keyring.environment())

Parallel-safe: the bus listens on a socket in the test's runtime folder, and the keyring files live
under the test's home (XDG_DATA_HOME/keyrings). Nothing of the user's own session is reached.
"""

import os
import shutil
import subprocess
import time
from pathlib import Path

from claude_session import E2eError

SECRETS_NAME = "org.freedesktop.secrets"


class PrivateKeyring:
    def __init__(self, home, runtime, password="velmor-e2e-keyring"):
        for tool in ("dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"):
            if not shutil.which(tool):
                raise E2eError(f"{tool} is needed (tools/install-deps.sh installs it)")
        self.home = Path(home)
        self.runtime = Path(runtime)
        self.address = f"unix:path={self.runtime / 'keyring-bus'}"
        self._env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "DBUS_SESSION_BUS_ADDRESS": self.address,
            "LANG": "C.UTF-8",
        }
        (self.home / ".local" / "share").mkdir(parents=True, exist_ok=True)
        self._bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      f"--address={self.address}", "--print-address=1"],
                                     env=self._env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._keyring = None
        try:
            if not self._bus.stdout.readline().strip():
                raise E2eError("the private session bus did not start")
            # --unlock reads the login keyring's password from standard input, making the keyring
            # when there is none; --foreground keeps the daemon a child of the test.
            self._keyring = subprocess.Popen(
                ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                env=self._env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._keyring.stdin.write(password.encode())
            self._keyring.stdin.close()
            deadline = time.monotonic() + 30
            while not self._owned():
                if self._keyring.poll() is not None:
                    raise E2eError(f"gnome-keyring-daemon ended with status {self._keyring.returncode}")
                if time.monotonic() > deadline:
                    raise E2eError("the Secret Service never took its name on the private bus")
                time.sleep(0.1)
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def environment(self):
        """What a program needs to reach this keyring (and no other)."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def _owned(self):
        done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{SECRETS_NAME}"],
                              env=self._env, capture_output=True, text=True, timeout=10)
        return done.returncode == 0 and "boolean true" in done.stdout

    def store(self, service, account, secret):
        """Keeps `secret` as the app's keychain layer does: a plain-text item whose "server" is the
        service and whose "user" is the account."""
        done = subprocess.run(["secret-tool", "store", f"--label={service}", "user", account, "server", service,
                               "type", "plaintext"], input=secret.encode(), env=self._env, capture_output=True,
                              timeout=30)
        if done.returncode != 0:
            raise E2eError(f"secret-tool store failed: {done.stderr.decode(errors='replace').strip()}")

    def lookup(self, service, account):
        """The secret kept for (service, account), or None."""
        done = subprocess.run(["secret-tool", "lookup", "user", account, "server", service], env=self._env,
                              capture_output=True, timeout=30)
        return done.stdout.decode() if done.returncode == 0 and done.stdout else None

    def stop(self):
        for proc in (self._keyring, self._bus):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self._bus and self._bus.stdout:
            self._bus.stdout.close()
