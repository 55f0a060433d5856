"""The engine's `memory find` with velmor-embed set up: the notes' paragraphs become sections of a
store the built tool searches, the store follows every added, changed and removed note, and the
word search answers whenever the tool or a model is missing.

Usage: memory_find_test.py --tool build/bin/velmor-embed --memory resources/engine/bin/memory --work <folder>
"""

import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from embed_e2e_test import write_model  # noqa: E402

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def find(memory, env, query, k=200):
    done = subprocess.run([sys.executable, "-I", "-S", "-B", memory, "find", "-k", str(k), "--json", "--", query],
                          env=env, capture_output=True, text=True, timeout=120)
    check(done.returncode == 0, "memory find %r exited %d: %s" % (query, done.returncode, done.stderr))
    return json.loads(done.stdout) if done.returncode == 0 else {"lookup": [], "found": []}


def places(answer):
    return sorted((os.path.basename(h["file"]), h["line"]) for h in answer["found"])


def find_settled(memory, env, query, expected, tries=6):
    """The meaning search once it names `expected`: an index run past its time limit keeps what it
    embedded and the next search goes on from there, so a starved machine may need a few."""
    for _ in range(tries):
        answer = find(memory, env, query)
        if places(answer) == expected:
            break
    return answer


def write(folder, name, text):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--memory", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    a.tool, a.memory = os.path.abspath(a.tool), os.path.abspath(a.memory)
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work, mode=0o700)
    model = os.path.join(a.work, "model")
    write_model(model)
    notes = os.path.join(a.work, "life")
    os.makedirs(os.path.join(notes, "trips"))
    os.makedirs(os.path.join(notes, ".hidden"))
    write(notes, "garden.md", "# Garden\n\nThe roses need water every morning.\n\n## Soil\nCompost in spring.\n")
    write(notes, "trips/harbor.txt", "Boats leave the harbor at dawn.\nBring a coat.\n\nThe ferry costs four.\n")
    write(notes, ".hidden/secret.md", "Nothing here is a note.\n")
    base = {"PATH": "/usr/bin:/bin", "HOME": a.work, "LIFE_FOLDER": notes,
            "VELMOR_EMBED_CACHE": os.path.join(notes, ".summary", "embed-cache")}
    env = dict(base, VELMOR_EMBED=a.tool, VELMOR_EMBED_MODEL=model)

    paragraphs = [("garden.md", 1), ("garden.md", 3), ("garden.md", 5), ("garden.md", 6),
                  ("harbor.txt", 1), ("harbor.txt", 4)]
    # A k above the number of sections answers every section once: the store is exactly the notes.
    # No query word is in any note, so only the meaning search can find these.
    answer = find_settled(a.memory, env, "zebra quantum", paragraphs)
    check(places(answer) == paragraphs, "first search names every paragraph once: %s" % places(answer))
    check(all(h["lines"] and h["title"] for h in answer["found"]), "hits carry their lines and title")
    first = {(os.path.basename(h["file"]), h["line"]): h for h in answer["found"]}
    check(first[("harbor.txt", 1)]["lines"] == ["Boats leave the harbor at dawn.", "Bring a coat."],
          "a paragraph's lines: %s" % first[("harbor.txt", 1)])
    check(first[("garden.md", 3)]["title"] == "Garden", "a note's title from its heading")
    store = os.path.join(notes, ".summary", "memory.sqlite")
    check(os.stat(store).st_mode & 0o077 == 0, "the store is private")

    # A query that reads as the tool's options is still one question.
    for query in ("--db", "-k 5", "--fast"):
        check(len(find(a.memory, env, query)["found"]) == len(paragraphs), "query %r searched" % query)

    # Edits: a paragraph changes, a note goes, a note comes. Nothing stale is named again, and the
    # vectors of gone sections are swept by the next index run.
    write(notes, "garden.md", "# Garden\n\nThe roses need water every evening.\n")
    os.unlink(os.path.join(notes, "trips", "harbor.txt"))
    write(notes, "trips/market.md", "Market on Saturday.\n")
    now = [("garden.md", 1), ("garden.md", 3), ("market.md", 1)]
    answer = find_settled(a.memory, env, "zebra quantum", now)
    check(places(answer) == now, "after edits: %s" % places(answer))
    check(not any("morning" in " ".join(h["lines"]) for h in answer["found"]), "an old paragraph is gone")
    with sqlite3.connect(store) as db:
        left = db.execute("select count(*) from vectors where hash not in (select hash from sections)").fetchone()
        check(left == (0,), "vectors of gone sections swept: %s" % (left,))

    # The word search answers when no tool or no model is there, and when the tool fails.
    word_found = [("garden.md", 3)]
    for label, e in (("no tool", base), ("no model", dict(env, VELMOR_EMBED_MODEL=os.path.join(a.work, "none"))),
                     ("tool fails", dict(env, VELMOR_EMBED="/bin/false"))):
        check(places(find(a.memory, e, "roses evening")) == word_found, "%s: the word search answers" % label)
    # A damaged store only holds what the notes hold: it is made again.
    with open(store, "r+b") as f:
        f.write(b"garbage" * 20)
    check(places(find_settled(a.memory, env, "zebra quantum", now)) == now, "a damaged store is made again")

    print("memory find: %d problems" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
