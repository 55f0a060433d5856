#!/usr/bin/env python3
"""A scripted stand-in for the Anthropic Messages API, for end-to-end tests with the real Claude Code.

Claude Code talks to it through ANTHROPIC_BASE_URL=http://127.0.0.1:PORT with any dummy key. The
script is fixed and needs no network:

- a request that offers the Bash tool and whose newest user turn asks to run a command written as
  "run `COMMAND`" gets a streamed tool_use block calling Bash with that command;
- the same for "run the command built from `[PIECES]`", a JSON list of strings and [string, count]
  pairs joined into one command (so a test can ask for characters that cannot be typed, such as
  forty U+2028);
- a request that offers the Read tool and whose newest user turn says "read the file `PATH`" gets
  a streamed Read call for that path;
- a request whose newest user turn says "stall for `N` seconds" gets the start of a streamed reply
  and then nothing for N seconds;
- a request whose newest user turn says "answer slowly over `N` seconds" gets a streamed text
  reply ("Slowly: " and one word after another) whose pieces are spread over N seconds;
- a request whose newest user turn says "hold back `H` seconds, then answer slowly over `N` seconds"
  gets the start of a streamed reply, nothing for H seconds, then "Late:" and one word after
  another spread over N seconds (a turn that waits before its first words);
- a request that offers AskUserQuestion and whose newest user turn says "ask me `QUESTION`" gets
  a streamed AskUserQuestion call with that question and the options "Red" and "Blue";
- a request that offers the Write tool and whose newest user turn says "write `TEXT` into `PATH`"
  gets a streamed Write call; when that prompt goes on "then run `COMMAND`", the request that
  carries the write's result gets a Bash call for the command (an edit, then a command, in one
  turn);
- in a turn whose prompt is a background piece's, ending "… to PATH.", a request that offers the
  Write tool and asks none of the above gets a streamed Write of a short report to PATH, once per
  turn (after a command the prompt asked to run, if any);
- a request whose newest user turn is Velmor's word that the person allowed a step ("they allowed
  the TOOL step you were told to wait on, once") repeats the conversation's last call of that tool;
- a request whose newest user turn says "use the door tool `NAME` with `{JSON}`" and that offers a
  tool named NAME under an MCP server (mcp__SERVER__NAME) gets a streamed call of that tool with
  the JSON object as its input; the result comes back through the rule below;
- a request whose newest user turn says "answer with the text `TEXT`" (and none of the above)
  gets TEXT as its plain text reply;
- otherwise, a request whose newest user turn carries a tool_result gets the text "Finished: "
  followed by that result's text (so a denial message shows up on the screen);
- a request whose newest user turn says "reply with `TEXT`" (and none of the above) gets TEXT as
  its plain text, as a one-line answer that Velmor reads (where to file a note, say);
- a request whose newest user turn asks to draft what can fairly be said about the person, as
  numbered lines (the get-to-know-you draft), gets a draft of numbered lines under headings: one
  line per "- " line of each "### SOURCE" block of the material it was given, "(from SOURCE)"
  after each, then one line on how they work;
- everything else (titles, summaries, plain chat) gets a short plain text.

Both streamed (server-sent events) and plain JSON replies are given, as the request asks. Every
request is appended as one JSON line to the --log file, for the test to read.

Use as a program (prints "PORT <n>" on its first line of output, then serves until killed):
    scripted_api_server.py [--port N] [--log FILE]
or from Python: ScriptedApiServer(log_path).start() -> port; .stop().
"""

import argparse
import json
import re
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RUN_PATTERN = re.compile(r"run `([^`]+)`")
# A command with characters a terminal cannot type: a JSON list of pieces in backquotes, each a
# string or a [string, count] pair, joined.
RUN_BUILT_PATTERN = re.compile(r"run the command built from `(\[[^`]*\])`")


def built_command(pieces):
    """The command a RUN_BUILT_PATTERN list stands for."""
    return "".join(p if isinstance(p, str) else p[0] * p[1] for p in json.loads(pieces))
ASK_PATTERN = re.compile(r"ask me `([^`]+)`")
READ_PATTERN = re.compile(r"read the file `([^`]+)`")
STALL_PATTERN = re.compile(r"stall for `([0-9]+)` seconds")
WRITE_PATTERN = re.compile(r"write `([^`]*)` into `([^`]+)`")
THEN_RUN_PATTERN = re.compile(r"then run `([^`]+)`")
# The closing sentence of a background piece's prompt, which names where its report goes.
REPORT_PATTERN = re.compile(r"write a short report of what you did, what is left and anything you were unsure "
                            r"of, to (/[^\n]+)\.\s*$", re.M)
REPORT_TEXT = "Report: looked around the project; nothing is left.\n"
# Velmor's follow-up once the person allowed a step the session was told to wait on.
ALLOWED_PATTERN = re.compile(r"they allowed the (\w+) step you were told to wait on, once\. Go on with that step now\.")
SLOW_PATTERN = re.compile(r"answer slowly over `([0-9]+)` seconds")
LATE_PATTERN = re.compile(r"hold back `([0-9]+)` seconds, then answer slowly over `([0-9]+)` seconds")
REPLY_PATTERN = re.compile(r"reply with `([^`]+)`")
DOOR_PATTERN = re.compile(r"use the door tool `([a-z_]+)` with `(\{[^`]*\})`")
ASK_OPTIONS = ("Red", "Blue")
ANSWER_PATTERN = re.compile(r"answer with the text `([^`]*)`")
PLAIN_TEXT = "Hello from the scripted server."
KNOW_PATTERN = re.compile(r"Draft what you can fairly say about them, as numbered lines")


def know_draft(prompt):
    """The draft for a get-to-know-you prompt, made from the material the prompt carries."""
    lines, source = [], None
    for line in prompt.splitlines():
        if line.startswith("### "):
            source = line[4:].strip()
        elif source and line.startswith("- "):
            # Parentheses would end the "(from …)" group early; the draft keeps none.
            lines.append((source, line[2:].replace("(", "").replace(")", "").strip()))
    if not lines:
        return "I found nothing to go on."
    out = ["Here is what I can fairly say.", "", "## Active projects"]
    for n, (source, text) in enumerate(lines, 1):
        out.append(f"{n}. Worked on: {text} (from {source})")
    out += ["", "## How you work", f"{len(lines) + 1}. Works with Claude Code in the terminal (from {lines[0][0]})"]
    return "\n".join(out)


def _text_of(content):
    if isinstance(content, str):
        return content
    parts = []
    for block in content or []:
        if isinstance(block, dict) and block.get("type") == "text":
            parts.append(block.get("text", ""))
    return "\n".join(parts)


def _tool_result_text(block):
    content = block.get("content")
    if isinstance(content, str):
        return content
    return _text_of(content)


def plan_reply(request):
    """What the script answers to one Messages request: ("tool", command), ("ask", question) or
    ("text", text)."""
    # Newer clients append system turns after the user's; the newest user or assistant turn counts.
    turns = [m for m in request.get("messages") or [] if isinstance(m, dict) and m.get("role") in ("user", "assistant")]
    last = turns[-1] if turns else {}
    if last.get("role") != "user":
        return ("text", PLAIN_TEXT)
    content = last.get("content")
    tools = {t.get("name") for t in request.get("tools") or [] if isinstance(t, dict)}
    door = DOOR_PATTERN.search(_text_of(content))
    if door:
        offered = sorted(t for t in tools if t and t.startswith("mcp__") and t.endswith("__" + door.group(1)))
        if offered:
            return ("call", (offered[0], json.loads(door.group(2))))
    write = WRITE_PATTERN.search(_text_of(content))
    if "Write" in tools and write:
        return ("write", (write.group(2), write.group(1)))
    # The write's result came back: the command the same prompt asked for next.
    if isinstance(content, list) and any(isinstance(b, dict) and b.get("type") == "tool_result" for b in content):
        prompt = _turn_prompt(turns)
        then = THEN_RUN_PATTERN.search(prompt) if WRITE_PATTERN.search(prompt) else None
        if then and "Bash" in tools and _tool_uses_since_prompt(turns) == 1:
            return ("tool", then.group(1))
    # A new request to run something wins; after an interrupted call, Claude Code sends the old
    # tool_result and the new prompt in one turn.
    tools = {t.get("name") for t in request.get("tools") or [] if isinstance(t, dict)}
    built = RUN_BUILT_PATTERN.search(_text_of(content))
    if "Bash" in tools and built:
        return ("tool", built_command(built.group(1)))
    match = RUN_PATTERN.search(_text_of(content))
    if "Bash" in tools and match:
        return ("tool", match.group(1))
    late = LATE_PATTERN.search(_text_of(content))
    if late:
        return ("late", (int(late.group(1)), int(late.group(2))))
    slow = SLOW_PATTERN.search(_text_of(content))
    if slow:
        return ("slow", int(slow.group(1)))
    stall = STALL_PATTERN.search(_text_of(content))
    if stall:
        return ("stall", int(stall.group(1)))
    read = READ_PATTERN.search(_text_of(content))
    if "Read" in tools and read:
        return ("read", read.group(1))
    allowed = ALLOWED_PATTERN.search(_text_of(content))
    if allowed:
        again = _last_tool_use(turns, allowed.group(1))
        if again and again.get("name") == "Write" and "Write" in tools:
            return ("write", (again["input"].get("file_path", ""), again["input"].get("content", "")))
        if again and again.get("name") == "Bash" and "Bash" in tools:
            return ("tool", again["input"].get("command", ""))
    # A background piece writes its report once, after any command its words asked for.
    report = REPORT_PATTERN.search(_turn_prompt(turns))
    if "Write" in tools and report and _tool_uses_since_prompt(turns, "Write") == 0:
        return ("write", (report.group(1), REPORT_TEXT))
    question = ASK_PATTERN.search(_text_of(content))
    if "AskUserQuestion" in tools and question:
        return ("ask", question.group(1))
    if KNOW_PATTERN.search(_text_of(content)):
        text = _text_of(content)
        return ("text", know_draft(text[KNOW_PATTERN.search(text).end():]))
    reply = REPLY_PATTERN.search(_text_of(content))
    if reply:
        return ("text", reply.group(1))
    answer = ANSWER_PATTERN.search(_text_of(content))
    if answer:
        return ("text", answer.group(1))
    if isinstance(content, list):
        results = [b for b in content if isinstance(b, dict) and b.get("type") == "tool_result"]
        if results:
            return ("text", "Finished: " + _tool_result_text(results[-1]).strip())
    return ("text", PLAIN_TEXT)


def _last_tool_use(turns, name):
    """The newest tool_use block of that tool in the assistant's turns, or None."""
    for turn in reversed(turns):
        if turn.get("role") != "assistant" or not isinstance(turn.get("content"), list):
            continue
        for block in reversed(turn["content"]):
            if isinstance(block, dict) and block.get("type") == "tool_use" and block.get("name") == name:
                return block
    return None


def _turn_prompt(turns):
    """The text of the newest user turn that is not only tool results."""
    for turn in reversed(turns):
        if turn.get("role") == "user" and _text_of(turn.get("content")).strip():
            return _text_of(turn.get("content"))
    return ""


def _tool_uses_since_prompt(turns, name=None):
    """How many tool calls (of one tool, when named) the assistant made since the turn's prompt."""
    count = 0
    for turn in reversed(turns):
        if turn.get("role") == "user" and _text_of(turn.get("content")).strip():
            break
        if turn.get("role") == "assistant" and isinstance(turn.get("content"), list):
            count += sum(1 for b in turn["content"] if isinstance(b, dict) and b.get("type") == "tool_use"
                         and (name is None or b.get("name") == name))
    return count


def _usage():
    return {"input_tokens": 10, "output_tokens": 5, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}


def _message(model, blocks, stop_reason):
    return {
        "id": "msg_" + uuid.uuid4().hex[:24],
        "type": "message",
        "role": "assistant",
        "model": model,
        "content": blocks,
        "stop_reason": stop_reason,
        "stop_sequence": None,
        "usage": _usage(),
    }


def _blocks(plan):
    kind, value = plan
    if kind == "ask":
        options = [{"label": o, "description": f"The colour {o.lower()}"} for o in ASK_OPTIONS]
        return [{"type": "tool_use", "id": "toolu_" + uuid.uuid4().hex[:24], "name": "AskUserQuestion",
                 "input": {"questions": [{"question": value, "header": "Colour", "options": options,
                                          "multiSelect": False}]}}], "tool_use"
    if kind == "write":
        path, text = value
        return [{"type": "tool_use", "id": "toolu_" + uuid.uuid4().hex[:24], "name": "Write",
                 "input": {"file_path": path, "content": text}}], "tool_use"
    if kind == "call":
        name, arguments = value
        return [{"type": "tool_use", "id": "toolu_" + uuid.uuid4().hex[:24], "name": name,
                 "input": arguments}], "tool_use"
    if kind == "read":
        return [{"type": "tool_use", "id": "toolu_" + uuid.uuid4().hex[:24], "name": "Read",
                 "input": {"file_path": value}}], "tool_use"
    if kind == "tool":
        return [{"type": "tool_use", "id": "toolu_" + uuid.uuid4().hex[:24], "name": "Bash",
                 "input": {"command": value, "description": "Run the requested command"}}], "tool_use"
    if kind == "slow":
        return [{"type": "text", "text": slow_text(value)}], "end_turn"
    if kind == "late":
        return [{"type": "text", "text": late_text(value[1])}], "end_turn"
    return [{"type": "text", "text": value}], "end_turn"


def slow_text(seconds):
    """The whole text of a slow reply over `seconds`: two words a second."""
    return "Slowly:" + "".join(f" word{i}" for i in range(max(1, 2 * seconds)))


def late_text(seconds):
    """The whole text of a reply held back before its first words, then spread over `seconds`."""
    return "Late:" + "".join(f" word{i}" for i in range(max(1, 2 * seconds)))


def _sse_events(model, plan):
    blocks, stop_reason = _blocks(plan)
    start = _message(model, [], None)
    start["usage"]["output_tokens"] = 1
    yield "message_start", {"type": "message_start", "message": start}
    for index, block in enumerate(blocks):
        if block["type"] == "text":
            yield "content_block_start", {"type": "content_block_start", "index": index,
                                          "content_block": {"type": "text", "text": ""}}
            text = block["text"]
            pieces = (text[: len(text) // 2], text[len(text) // 2:])
            if plan[0] == "slow":
                words = text.split(" ")
                pieces = [words[0]] + [" " + w for w in words[1:]]
            if plan[0] == "late":
                words = text.split(" ")
                pieces = [words[0]] + [" " + w for w in words[1:]]
                time.sleep(plan[1][0])  # the first words held back
            for piece in pieces:
                if plan[0] == "slow":
                    time.sleep(0.5)
                if plan[0] == "late":
                    time.sleep(0.5)
                yield "content_block_delta", {"type": "content_block_delta", "index": index,
                                              "delta": {"type": "text_delta", "text": piece}}
        else:
            yield "content_block_start", {"type": "content_block_start", "index": index,
                                          "content_block": {"type": "tool_use", "id": block["id"],
                                                            "name": block["name"], "input": {}}}
            arguments = json.dumps(block["input"])
            for piece in (arguments[: len(arguments) // 2], arguments[len(arguments) // 2:]):
                yield "content_block_delta", {"type": "content_block_delta", "index": index,
                                              "delta": {"type": "input_json_delta", "partial_json": piece}}
        yield "content_block_stop", {"type": "content_block_stop", "index": index}
    yield "message_delta", {"type": "message_delta", "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                            "usage": {"output_tokens": 5}}
    yield "message_stop", {"type": "message_stop"}


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def _send_json(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw or b"{}")
        except ValueError:
            return {}

    def _record(self, body, plan=None):
        log = self.server.log_path
        if not log:
            return
        entry = {"method": self.command, "path": self.path, "body": body}
        if self.headers.get("x-api-key") is not None:  # the key the client sent, for the key-route tests
            entry["api_key"] = self.headers.get("x-api-key")
        if plan:
            entry["plan"] = list(plan)
        with self.server.log_lock, open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self._record(None)
        self._send_json(200, {})

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        body = self._read_body()
        path = self.path.split("?", 1)[0]
        if path.endswith("/v1/messages/count_tokens"):
            self._record(body)
            self._send_json(200, {"input_tokens": 10})
            return
        if not path.endswith("/v1/messages"):
            self._record(body)
            self._send_json(200, {})
            return
        self.server.wait_at_gate()
        plan = plan_reply(body)
        self._record(body, plan)
        model = body.get("model") or "claude-sonnet-4-5"
        if plan[0] == "stall":
            self._stall(model, plan[1])
            return
        if not body.get("stream"):
            blocks, stop_reason = _blocks(plan)
            self._send_json(200, _message(model, blocks, stop_reason))
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for event, data in _sse_events(model, plan):
                self.wfile.write(f"event: {event}\ndata: {json.dumps(data)}\n\n".encode())
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading: a stopped turn
        self.close_connection = True


    def _stall(self, model, seconds):
        """Starts a streamed reply and then sends nothing more for `seconds`."""
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            start = _message(model, [], None)
            self.wfile.write(f"event: message_start\ndata: {json.dumps({'type': 'message_start', 'message': start})}\n\n"
                             .encode())
            self.wfile.flush()
            time.sleep(seconds)
        except OSError:
            pass
        self.close_connection = True


class ScriptedApiServer:
    """The server on 127.0.0.1 in a background thread."""

    def __init__(self, log_path=None, port=0):
        self._httpd = ThreadingHTTPServer(("127.0.0.1", port), _Handler)
        self._httpd.daemon_threads = True
        self._httpd.log_path = log_path
        self._httpd.log_lock = threading.Lock()
        self._httpd.wait_at_gate = self._wait_at_gate
        self._gate = threading.Event()
        self._gate.set()
        self._arrived = threading.Event()
        self._thread = None

    @property
    def port(self):
        return self._httpd.server_address[1]

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        return self.port

    def hold(self):
        """Messages requests from now on wait, unanswered, until release()."""
        self._arrived.clear()
        self._gate.clear()

    def held_request(self, timeout):
        """True once a Messages request waits at the gate."""
        return self._arrived.wait(timeout)

    def release(self):
        self._gate.set()

    def _wait_at_gate(self):
        if not self._gate.is_set():
            self._arrived.set()
            self._gate.wait()

    def stop(self):
        self.release()
        self._httpd.shutdown()
        self._httpd.server_close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    args = parser.parse_args()
    server = ScriptedApiServer(args.log, args.port)
    print(f"PORT {server.port}", flush=True)
    try:
        server._httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
