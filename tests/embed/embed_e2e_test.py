"""velmor-embed driven the way the engine drives it: Python's sqlite3 writes sections and meta
while the built program indexes, serves searches and routes messages as child processes.

Usage: embed_e2e_test.py --tool build/bin/velmor-embed --work <folder> [--kills 200] [--part flows|kills]
"""

import argparse
import array
import json
import os
import random
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import threading
import time

DIM = 384
WORDS = ("river stone garden window letter market winter summer engine kettle lamp door bridge "
         "orange violet silver copper paper pencil ladder mirror candle basket island harbor "
         "forest meadow thunder rain cloud mountain valley ocean desert castle tower village "
         "music poem story answer question reason notice morning evening night planet comet").split()
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


# ---------------------------------------------------------------------------------------------
# The model folder: seeded weights in the tool's weight-file layout, a vocabulary, a router head


def write_model(folder, seed=11):
    os.makedirs(folder, exist_ok=True)
    vocab = ["<s>\t0", "<pad>\t0", "</s>\t0", "<unk>\t0", "\u2581\t-3"]
    vocab += ["\u2581%s\t-%d" % (w, 5 + i % 4) for i, w in enumerate(WORDS)]
    vocab += ["%s\t-8" % c for c in "abcdefghijklmnopqrstuvwxyz"]
    with open(os.path.join(folder, "vocab.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(vocab) + "\n")
    hidden, layers, heads, inter, positions, types = DIM, 2, 4, 96, 256, 2
    vocab_rows = len(vocab)
    rng = random.Random(seed)

    def block(n, base, spread):
        return array.array("f", (base + spread * (2 * rng.random() - 1) for _ in range(n)))

    with open(os.path.join(folder, "e5-small.weights"), "wb") as f:
        head = b"VLMRENC1" + struct.pack("<8If", 1, vocab_rows, hidden, layers, heads, inter, positions, types,
                                         1e-12)
        f.write(head + b"\0" * (64 - len(head)))
        h = hidden
        for a in (block((vocab_rows + positions + types) * h, 0, 1.0), block(h, 1, 0.1), block(h, 0, 0.1)):
            a.tofile(f)
        for _ in range(layers):
            for _ in range(4):
                block(h * h, 0, 0.08).tofile(f)
                block(h, 0, 0.08).tofile(f)
            block(h, 1, 0.1).tofile(f)
            block(h, 0, 0.1).tofile(f)
            block(inter * h, 0, 0.08).tofile(f)
            block(inter, 0, 0.08).tofile(f)
            block(h * inter, 0, 0.08).tofile(f)
            block(h, 0, 0.08).tofile(f)
            block(h, 1, 0.1).tofile(f)
            block(h, 0, 0.1).tofile(f)
    weights = [0.0] * DIM
    weights[0] = 1.0
    with open(os.path.join(folder, "router.json"), "w") as f:
        json.dump({"weights": weights + [0.5], "threshold": 0.5, "note": "first dimension decides"}, f)


# ---------------------------------------------------------------------------------------------
# The engine's side of the store


class Engine:
    def __init__(self, path):
        self.path = path
        self.db = sqlite3.connect(path, timeout=30, isolation_level=None)
        self.db.execute("pragma journal_mode=wal")
        self.db.execute("create table if not exists sections(id integer primary key, hash text, title text, text text)")
        self.db.execute("create index if not exists sections_hash on sections(hash)")
        self.db.execute("create table if not exists meta(key text primary key, value text)")
        self.next_id = 1
        self.rng = random.Random(5)

    def text(self):
        return " ".join(self.rng.choice(WORDS) for _ in range(self.rng.randint(4, 12)))

    def add(self, count):
        self.db.execute("begin")
        for _ in range(count):
            i = self.next_id
            self.next_id += 1
            title, text = "note %d" % i, self.text()
            self.db.execute("insert into sections(id, hash, title, text) values (?, ?, ?, ?)",
                            (i, "s%d-%08x" % (i, self.rng.getrandbits(32)), title, text))
        self.db.execute("commit")

    def delete(self, ids):
        self.db.execute("begin")
        self.db.executemany("delete from sections where id = ?", [(i,) for i in ids])
        self.db.execute("insert or replace into meta(key, value) values ('left', '0')")
        self.db.execute("insert or replace into meta(key, value) values ('swept_at', ?)", (str(time.time()),))
        self.db.execute("commit")

    def value(self, sql, args=()):
        row = self.db.execute(sql, args).fetchone()
        return row[0] if row else None


# ---------------------------------------------------------------------------------------------


class Tool:
    def __init__(self, binary, env):
        self.binary = binary
        self.env = env

    def run(self, *args, stdin=""):
        p = subprocess.run([self.binary] + list(args), input=stdin, capture_output=True, text=True, env=self.env,
                           timeout=300)
        return p.returncode, p.stdout, p.stderr

    def start(self, *args):
        return subprocess.Popen([self.binary] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=self.env, bufsize=1)


def ask(proc, line):
    proc.stdin.write(line + "\n")
    proc.stdin.flush()
    out = proc.stdout.readline()
    return json.loads(out) if out else None


def ids(answer):
    return [hit[0] for hit in answer["results"]]


def index(tool, db):
    code, out, err = tool.run("index", "--db", db, "--fast")
    check(code == 0, "index exited %d: %s" % (code, err))
    return json.loads(out) if out else {}


def cache_files(cache):
    return sorted(os.listdir(cache)) if os.path.isdir(cache) else []


def graph_files(cache):
    """The cache's files but the vocabulary's lookup, which belongs to the model, not the store."""
    return [f for f in cache_files(cache) if not f.startswith("pieces-")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--kills", type=int, default=200)
    ap.add_argument("--part", choices=("all", "flows", "kills"), default="all")
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work, mode=0o700)
    os.chmod(a.work, 0o700)
    model = os.path.join(a.work, "model")
    write_model(model)
    caches = os.path.join(a.work, "caches")
    os.makedirs(caches, mode=0o700)
    cache = os.path.join(caches, "vectors")
    env = {"PATH": "/usr/bin:/bin", "HOME": a.work, "VELMOR_EMBED_MODEL": model, "VELMOR_EMBED_CACHE": cache,
           "VELMOR_EMBED_ANN_FROM": "2000"}
    tool = Tool(a.tool, env)
    if a.part in ("all", "flows"):
        flows(a, tool, env, cache)
    if a.part in ("all", "kills"):
        kill_runs(a, tool, env, caches)
    return 0


def flows(a, tool, env, cache):
    db = os.path.join(a.work, "memory.sqlite")
    engine = Engine(db)

    # A store of 2,500 sections: built once, kept the second time.
    engine.add(2500)
    first = index(tool, db)
    check(first.get("embedded") == 2500, "first index embedded %s" % first.get("embedded"))
    check(first.get("index", {}).get("graph") == "built", "first index: %s" % first)
    second = index(tool, db)
    check(second.get("index", {}).get("graph") == "kept", "second index: %s" % second)
    gen1 = engine.value("select value from vindex where name = 'graph'")

    # serve answers while the engine adds 5,000 sections and deletes 100.
    serve = tool.start("serve", "--db", db, "-k", "10")
    questions = [engine.text() for _ in range(40)]
    before = ask(serve, questions[0])
    check(before and before["search"] == "graph", "serve before the writes: %s" % before)
    answered = []
    stop = threading.Event()

    def asker():
        i = 0
        while not stop.is_set():
            ans = ask(serve, questions[i % len(questions)])
            answered.append(ans)
            i += 1

    t = threading.Thread(target=asker)
    t.start()
    for _ in range(10):
        engine.add(500)
    deleted = list(range(1, 101))
    engine.delete(deleted)
    stop.set()
    t.join()
    check(all(x and x["results"] for x in answered), "serve answered every question during the writes")
    check(len(answered) > 0, "serve answered while the engine wrote")

    third = index(tool, db)
    check(third.get("embedded") == 5000, "third index embedded %s" % third.get("embedded"))
    check(third.get("index", {}).get("graph") in ("updated", "built"), "third index: %s" % third)
    gen2 = engine.value("select value from vindex where name = 'graph'")
    check(gen2 != gen1, "the third index recorded a new generation")
    check(engine.value("select value from meta where key = 'left'") == "0", "meta left stays 0")
    check(engine.value("select count(*) from vectors") == 7400, "vectors after the sweep")

    # serve's next answers use the new graph, never name a deleted section, and agree with exact.
    exact_db = os.path.join(a.work, "exact.sqlite")
    # Through SQLite: opening and closing the file from this process would drop the engine's locks.
    copy = sqlite3.connect(exact_db)
    engine.db.backup(copy)
    copy.close()
    # Short texts of few words repeat, and equal texts score alike: a section tied with the exact
    # scan's tenth is as near as the one the scan happened to list, so it counts as found there.
    hits = tied = total = 0
    for q in questions:
        g = ask(serve, q)
        check(g["search"] == "graph", "serve after the third index: %s" % g["search"])
        check(not set(ids(g)) & set(deleted), "a deleted section was answered")
        code, out, err = tool.run("search", "--db", exact_db, "-k", "10", q)
        e = json.loads(out)
        check(e["search"] == "exact", "the copy answers exactly")
        hits += len(set(ids(g)) & set(ids(e)))
        tied += sum(1 for hit in g["results"] if e["results"] and hit[1] >= e["results"][-1][1])
        total += len(ids(e))
    recall = hits / max(total, 1)
    recall_tied = tied / max(total, 1)
    print("recall10 against exact: %.3f, with ties of the tenth found: %.3f" % (recall, recall_tied), flush=True)
    check(recall >= 0.95, "recall %.3f below 0.95" % recall)
    check(recall_tied >= 0.97, "recall with ties %.3f below 0.97" % recall_tied)

    # A graph file cut in half, then to 10 bytes, under search and the running serve.
    graph = os.path.join(cache, [f for f in graph_files(cache) if f.endswith("-%d.usearch" % gen2)][0])
    size = os.path.getsize(graph)
    for cut in (size // 2, 10):
        os.truncate(graph, cut)
        g = ask(serve, questions[1])
        check(g is not None and g["search"] == "exact", "serve with a graph cut to %d: %s" % (cut, g))
        code, out, err = tool.run("search", "--db", db, questions[2])
        check(code == 0 and json.loads(out)["search"] == "exact", "search with a graph cut to %d" % cut)
    rebuilt = index(tool, db)
    check(rebuilt.get("index", {}).get("graph") == "built", "a cut graph is built anew: %s" % rebuilt)
    g = ask(serve, questions[1])
    check(g["search"] == "graph", "serve takes the rebuilt graph")
    serve.stdin.close()
    check(serve.wait(30) == 0, "serve ends with its input")

    # Two index runs at once: one works, the other is skipped.
    engine.add(1500)
    p1 = subprocess.Popen([a.tool, "index", "--db", db], stdout=subprocess.PIPE, text=True, env=env)
    p2 = subprocess.Popen([a.tool, "index", "--db", db], stdout=subprocess.PIPE, text=True, env=env)
    outs = [p1.communicate()[0], p2.communicate()[0]]
    skipped = [o for o in outs if o.strip() == '{"skipped": "another index run holds the lock"}']
    worked = [o for o in outs if '"embedded": 1500' in o]
    check(len(skipped) == 1 and len(worked) == 1, "two index runs at once: %s" % outs)

    # The engine holding the store exclusively for a whole index run: the run fails after its busy
    # wait, and neither the store's graph row nor the graph file is touched.
    gen = engine.value("select value from vindex where name = 'graph'")
    files = graph_files(cache)
    engine.add(10)
    engine.db.execute("pragma locking_mode=exclusive")
    engine.db.execute("begin exclusive")
    code, out, err = tool.run("index", "--db", db, "--fast")
    engine.db.execute("commit")
    engine.db.execute("pragma locking_mode=normal")
    check(code == 2 and "database is locked" in err and not out, "index of a held store: %d %r %r" % (code, out, err))
    check(engine.value("select value from vindex where name = 'graph'") == gen, "a held store keeps its graph row")
    check(graph_files(cache) == files, "a held store keeps its graph files: %s" % graph_files(cache))
    done = index(tool, db)
    check(done.get("embedded") == 10 and done.get("index", {}).get("graph") == "kept",
          "index once the engine lets go: %s" % done)

    # route-serve: a click, a sticky message and a scored one.
    code, out, err = tool.run("route-serve", stdin='{"kind":"click"}\n{"text":"hello","sticky":true}\n'
                                                   '{"text":"river stone garden"}\n')
    lines = out.splitlines()
    check(code == 0 and len(lines) == 3, "route-serve answered %r %s" % (out, err))
    if len(lines) == 3:
        check(lines[0] == '{"door":"click","confidence":1}', "click: " + lines[0])
        check(lines[1] == '{"door":"turn","confidence":1}', "sticky: " + lines[1])
        scored = json.loads(lines[2])
        check(scored["door"] in ("turn", "ask") and 0 <= scored["confidence"] <= 1, "scored: " + lines[2])

    # The store deleted while index embeds: the stopped line, and no store made again.
    gone_db = os.path.join(a.work, "gone.sqlite")
    gone = Engine(gone_db)
    gone.add(3000)
    p = subprocess.Popen([a.tool, "index", "--db", gone_db, "--fast"], stdout=subprocess.PIPE, text=True, env=env)
    probe = sqlite3.connect(gone_db, timeout=30)
    deadline = time.time() + 60
    while time.time() < deadline:
        try:
            if probe.execute("select count(*) from vectors").fetchone()[0] > 0:
                break
        except sqlite3.OperationalError:
            pass
        time.sleep(0.002)
    probe.close()
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(gone_db + suffix):
            os.unlink(gone_db + suffix)
    out = p.communicate()[0]
    check(p.returncode == 0 and out.strip().endswith('{"stopped": "the index file is gone"}'),
          "index of a deleted store: %r" % out)
    check(not os.path.exists(gone_db), "the deleted store was not made again")

    durable_save(a, tool, env, cache)


def durable_save(a, tool, env, cache):
    """A crash after the store records a generation must not lose the graph file: the file is
    flushed, moved into place and its folder flushed before the recording transaction writes the
    journal. Read from the system calls of one index run that builds a graph."""
    strace = shutil.which("strace")
    if not strace:
        print("strace is not installed: the order of the graph save is not checked", flush=True)
        return
    db = os.path.join(a.work, "durable.sqlite")
    engine = Engine(db)
    engine.add(2100)
    trace = os.path.join(a.work, "durable.trace")
    p = subprocess.run([strace, "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,pwrite64",
                        "-o", trace, a.tool, "index", "--db", db, "--fast"], capture_output=True, text=True, env=env,
                       timeout=600)
    check(p.returncode == 0 and '"graph": "built"' in p.stdout, "traced index: %r %r" % (p.stdout, p.stderr[-500:]))
    with open(trace, encoding="utf-8", errors="replace") as f:
        # strace pads the pid column, so the call starts after the first run of spaces.
        calls = [line.split(None, 1)[1] if line[:1].isdigit() else line for line in f]
    moved = [i for i, c in enumerate(calls) if c.startswith("rename(") and c.split('", "')[-1].split('"')[0]
             .endswith(".usearch")]
    check(len(moved) == 1, "one graph moved into place: %s" % [calls[i] for i in moved])
    if len(moved) != 1:
        return
    at = moved[0]
    temp = calls[at].split('"')[1]
    flushed = [i for i, c in enumerate(calls[:at]) if c.startswith("fsync(") and "<%s>" % temp in c]
    folder = [i for i, c in enumerate(calls) if i > at and c.startswith("fsync(") and "<%s>" % cache in c]
    journal = [i for i, c in enumerate(calls) if i > at and c.startswith("pwrite64(") and "-wal>" in c]
    check(flushed, "the graph file is flushed before it is moved into place")
    check(folder and journal and folder[0] < journal[0],
          "the cache folder is flushed before the store records the graph")


def kill_runs(a, tool, env, caches):
    """SIGKILL of index at random points while every run builds and saves a graph: the store never
    names a missing generation, every search answers, and leftover temporary files go with the
    next finished run. Each round the engine adds a growing tail and the current graph file is cut
    in half, so the run must build anew (embed, build, save, record) rather than keep it."""
    db = os.path.join(a.work, "kills.sqlite")
    engine = Engine(db)
    engine.add(2600)
    cache = env["VELMOR_EMBED_CACHE"]
    first = index(tool, db)
    check(first.get("index", {}).get("graph") == "built", "kill store built: %s" % first)
    rng = random.Random(99)
    start = time.time()
    durations = []
    killed_at = []
    for run in range(a.kills):
        engine.add(1 + run % 9)
        gen = engine.value("select value from vindex where name = 'graph'")
        if gen is not None:
            current = os.path.join(cache, [f for f in graph_files(cache) if f.endswith("-%d.usearch" % gen)][0])
            os.truncate(current, os.path.getsize(current) // 2)
        if run % 20 == 0:
            t0 = time.time()
            finished = index(tool, db)
            durations.append(time.time() - t0)
            check(finished.get("index", {}).get("graph") == "built", "run %d: %s" % (run, finished))
        else:
            p = subprocess.Popen([a.tool, "index", "--db", db, "--fast"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=env)
            delay = rng.uniform(0, 1.2 * sum(durations) / len(durations))
            time.sleep(delay)
            killed_at.append(p.poll() is None)
            p.send_signal(signal.SIGKILL)
            p.wait()
        gen = engine.value("select value from vindex where name = 'graph'")
        if gen is not None:
            check(any(f.endswith("-%d.usearch" % gen) for f in graph_files(cache)),
                  "run %d: the store names a missing generation" % run)
        code, out, err = tool.run("search", "--db", db, "-k", "5", "river stone")
        check(code == 0 and json.loads(out)["results"], "run %d: search failed: %s" % (run, err))
    final = index(tool, db)
    check(final.get("index", {}).get("graph") in ("built", "kept"), "after the kills: %s" % final)
    leftovers = [f for f in graph_files(cache) if f.count(".") == 2]
    check(not leftovers, "temporary files left after a finished run: %s" % leftovers)
    check(len(graph_files(cache)) == 2, "one graph and one sidecar stay: %s" % graph_files(cache))
    lookups = [f for f in cache_files(cache) if f.startswith("pieces-") or f.startswith(".pieces-")]
    check(len(lookups) == 1 and lookups[0].endswith(".lookup"),
          "the index runs leave one vocabulary lookup and no temporary one: %s" % lookups)
    print("%d kill runs in %.0f s, %d killed while running" % (a.kills, time.time() - start, sum(killed_at)),
          flush=True)


if __name__ == "__main__":
    code = main()
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("ok")
    sys.exit(code)
