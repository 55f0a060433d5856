"""The application's hook socket as the relay sees it, for end-to-end tests: a Unix socket server
that records every line a relay sends and answers as the application would."""

import json
import os
import socket
import struct
import threading
import time

from claude_session import E2eError


class HookSocketServer:
    """The application's hook socket as the relay sees it: records every line and answers a
    PermissionRequest with the current `decision`."""

    def __init__(self, path):
        self.path = path
        self.decision = "allow"
        self.answer = "Blue"
        # With `hold`, a PermissionRequest gets no answer: the connection is read on until the relay
        # closes it, and what came after the request is kept by the relay's process id.
        self.hold = False
        self.held = {}
        self.tails = {}
        self.lines = []
        self._lock = threading.Condition()
        if os.path.exists(path):
            os.unlink(path)
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.bind(path)
        self._sock.listen(32)
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            pid, _, _ = struct.unpack("3i", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                            struct.calcsize("3i")))
            data = b""
            while b"\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            with self._lock:
                self.lines.append(data)
                self._lock.notify_all()
                decision = self.decision
                hold = self.hold
            try:
                event = json.loads(data)
            except ValueError:
                return
            if hold and event.get("hook_event_name") == "PermissionRequest":
                with self._lock:
                    self.held[pid] = data
                    self._lock.notify_all()
                tail = b""
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    tail += chunk
                with self._lock:
                    self.tails[pid] = tail
                    self._lock.notify_all()
                return
            if event.get("hook_event_name") == "PermissionRequest":
                conn.sendall(json.dumps({"permissionDecision": decision}).encode() + b"\n")
            elif event.get("velmor_kind") == "ask_user_question":
                questions = (event.get("tool_input") or {}).get("questions") or []
                answers = {q.get("question"): self.answer for q in questions if isinstance(q, dict)}
                conn.sendall(json.dumps({"permissionDecision": "answer", "answers": answers}).encode() + b"\n")

    def wait_for_event(self, name, command=None, timeout=60, tool=None):
        """The raw line of the event `name` whose tool_input.command is `command` (or whose
        tool_name is `tool`; or the first of that name when neither is given)."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for raw in self.lines:
                    try:
                        event = json.loads(raw)
                    except ValueError:
                        continue
                    if event.get("hook_event_name") != name:
                        continue
                    if command is None and tool is None:
                        return raw
                    if tool is not None and event.get("tool_name") == tool:
                        return raw
                    if command is not None and (event.get("tool_input") or {}).get("command") == command:
                        return raw
                left = deadline - time.monotonic()
                if left <= 0:
                    raise E2eError(f"no {name} for {command or tool!r} reached the socket; lines: {self.lines!r}")
                self._lock.wait(left)

    def wait_held(self, timeout=60):
        """The process id of the first relay whose request is held unanswered."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while not self.held:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise E2eError(f"no request was held; lines: {self.lines!r}")
                self._lock.wait(left)
            return next(iter(self.held))

    def wait_tail(self, pid, timeout=30):
        """What the relay `pid` sent after its held request, once it closed."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while pid not in self.tails:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise E2eError(f"the relay {pid} never closed its held request")
                self._lock.wait(left)
            return self.tails[pid]

    def close(self):
        self._sock.close()
        if os.path.exists(self.path):
            os.unlink(self.path)

    def received(self):
        """Every line received so far."""
        with self._lock:
            return list(self.lines)
