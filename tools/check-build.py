#!/usr/bin/env python3
"""Two checks of the build that a unity build with shared precompiled headers hides.

  check-build.py headers BUILD_DIR [-j N]
      Every header of the project compiles on its own: one translation unit that includes only
      it, with the compile flags of the target that owns it and without the precompiled headers.
      In a unity batch a header that forgets an include borrows it from the file before it, and
      the developer's build, one object per source, then fails.

  check-build.py links BUILD_DIR
      Every library of the project that a target links is one whose headers the target includes
      (its sources or its own headers), and every library whose headers it includes it links,
      directly or through what it links. A link nothing includes pins the libraries in an order
      nothing needs. Only the project's own libraries are judged: a system library's headers are
      not the project's to map.

Both read BUILD_DIR/generated/velmor-targets.json (written by CMake's velmor_describe_targets);
the header check also reads BUILD_DIR/compile_commands.json.
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

HEADER_EXTS = (".h", ".hpp")
SOURCE_EXTS = (".cpp", ".c", ".cc")
SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def load_targets(build):
    with open(os.path.join(build, "generated", "velmor-targets.json"), encoding="utf-8") as f:
        rows = [r for r in json.load(f) if r]
    targets = {}
    for r in rows:
        sources = [s for s in r["sources"].split("|") if s and not s.startswith("$<")]
        links = []
        for link in r["links"].split("|"):
            # CMake marks where a link came from with "::@(0x...)" entries; $<LINK_ONLY:x> is x.
            m = re.fullmatch(r"\$<LINK_ONLY:([^>]+)>", link)
            link = m.group(1) if m else link
            if link and not link.startswith("::@"):
                links.append(link)
        targets[r["name"]] = {
            "type": r["type"],
            "dir": r["dir"],
            "sources": [os.path.normpath(s) for s in sources],
            "links": links,
        }
    return targets


def is_holder(name):
    # The precompiled-header makers compile one empty file.
    return name.startswith("velmor_pch_")


def project_headers(source_root):
    skip = {"build", "third_party", ".git"}
    found = []
    for top, dirs, files in os.walk(source_root):
        dirs[:] = [d for d in dirs if d not in skip and not d.startswith("build")]
        for f in files:
            if f.endswith(HEADER_EXTS):
                found.append(os.path.normpath(os.path.join(top, f)))
    return sorted(found)


def depth(folder):
    return len(os.path.relpath(folder, SOURCE_ROOT).split(os.sep)) if folder.startswith(SOURCE_ROOT + os.sep) else 0


def owners(targets, headers):
    """Each header's target: the one that lists it, else the one that lists the source beside it
    of the same name, else the one target with sources in the nearest folder above it that has any,
    else the first target whose sources include it, else the deepest target folder that holds it
    (a library before a program)."""
    listed = {}
    stem_of = {}
    for name, t in targets.items():
        if is_holder(name):
            continue
        for s in t["sources"]:
            if s.endswith(HEADER_EXTS):
                listed.setdefault(s, name)
            elif s.endswith(SOURCE_EXTS):
                stem_of.setdefault(os.path.splitext(s)[0], name)
    in_folder = {}
    for name, t in targets.items():
        if is_holder(name):
            continue
        for s in t["sources"]:
            if s.endswith(SOURCE_EXTS):
                d = os.path.dirname(s)
                while d and d != os.path.dirname(d):
                    in_folder.setdefault(d, set()).add(name)
                    d = os.path.dirname(d)
    # For a header shared by several targets' folders (a test support file): the flags it must
    # compile with are those of a target that includes it.
    table = tails(headers)
    included_by = {}
    for name in sorted(targets):
        if is_holder(name):
            continue
        for src in targets[name]["sources"]:
            if src.endswith(SOURCE_EXTS):
                for inc in includes_of(src):
                    for h in resolve(inc, src, table):
                        included_by.setdefault(h, name)
    by_dir = sorted(
        ((t["dir"], name) for name, t in targets.items() if t["sources"] and not is_holder(name)),
        key=lambda p: (-len(p[0]), targets[p[1]]["type"] == "EXECUTABLE", p[1]))
    result = {}
    for h in headers:
        owner = listed.get(h) or stem_of.get(os.path.splitext(h)[0])
        d = os.path.dirname(h)
        while not owner and d and d != os.path.dirname(d):
            near = in_folder.get(d, set())
            if len(near) == 1:
                owner = next(iter(near))
            if near:
                break
            d = os.path.dirname(d)
        if not owner and h not in included_by and depth(d) < min(2, depth(os.path.dirname(h))):
            # Nothing of this tree is built in the header's part of the project (the widget tests'
            # folder beside a tree without the app, the benchmarks beside the sanitizer tree).
            continue
        owner = owner or included_by.get(h)
        if not owner:
            for d, name in by_dir:
                if h.startswith(d + os.sep):
                    owner = name
                    break
        if owner:
            result[h] = owner
    return result


def includes_of(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return INCLUDE_RE.findall(f.read())
    except OSError:
        return []


def resolve(include, including_file, headers_by_tail):
    """The project headers an include names: beside the including file first, else every header
    whose path ends with it."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), include))
    if os.path.isfile(beside):
        return [beside]
    return headers_by_tail.get(include.replace("\\", "/"), [])


def tails(headers):
    table = {}
    for h in headers:
        parts = h.split(os.sep)
        for i in range(len(parts)):
            table.setdefault("/".join(parts[i:]), []).append(h)
    return table


def link_closure(targets, name):
    seen = set()
    todo = list(targets[name]["links"])
    while todo:
        link = todo.pop()
        if link in seen or link not in targets:
            continue
        seen.add(link)
        todo.extend(targets[link]["links"])
    return seen


def check_links(build, source_root):
    targets = load_targets(build)
    headers = project_headers(source_root)
    owner = owners(targets, headers)
    by_tail = tails(headers)
    own_libraries = {n for n, t in targets.items()
                     if t["type"].endswith("_LIBRARY") and t["type"] != "INTERFACE_LIBRARY"
                     and not is_holder(n)}
    files_of = {}
    for name, t in targets.items():
        files = [s for s in t["sources"] if s.endswith(SOURCE_EXTS + HEADER_EXTS)]
        files += [h for h, o in owner.items() if o == name]
        files_of[name] = sorted(set(files))
    failures = []
    for name, t in sorted(targets.items()):
        if is_holder(name) or not t["sources"]:
            continue
        reached = set()
        needs = set()
        for f in files_of[name]:
            for inc in includes_of(f):
                for h in resolve(inc, f, by_tail):
                    if h in owner:
                        reached.add(owner[h])
                        # An interface or a header of inline code needs nothing linked.
                        if any(os.path.isfile(os.path.splitext(h)[0] + e) for e in SOURCE_EXTS):
                            needs.add(owner[h])
        for link in t["links"]:
            if link in own_libraries and link != name and link not in reached:
                failures.append(f"{name} links {link} but includes none of its headers")
        # The converse keeps a removed link honest: what a target includes, it links, directly or
        # through what it links, so a linker that reads archives in order finds every symbol.
        closure = link_closure(targets, name)
        for lib in sorted(needs):
            if lib in own_libraries and lib != name and lib not in closure:
                failures.append(f"{name} includes headers of {lib} but does not link it")
    for line in failures:
        print(line)
    print(f"check-build links: {len(targets)} targets, {len(failures)} links nothing includes")
    return 1 if failures else 0


def compile_flags(build):
    """Each target's compile command for C++, as arguments without the source, the object, the
    dependency file and the precompiled headers."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    flags = {}
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        if not any(a.endswith(("c++", "g++", "clang++")) for a in args[:2]):
            continue
        obj = args[args.index("-o") + 1] if "-o" in args else ""
        m = re.search(r"CMakeFiles/([^/]+)\.dir/", obj)
        if not m or m.group(1) in flags:
            continue
        out = []
        skip = 0
        for i, a in enumerate(args):
            if skip:
                skip -= 1
                continue
            if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = 1
                continue
            if a in ("-MD", "-MMD", "-Winvalid-pch"):
                continue
            if a == "-include" and i + 1 < len(args) and "cmake_pch" in args[i + 1]:
                skip = 1
                continue
            if a.endswith("ccache"):
                continue
            out.append(a)
        flags[m.group(1)] = out
    return flags


def compile_one(header, args, cwd):
    text = f'#include "{header}"\n'
    done = subprocess.run(args + ["-fsyntax-only", "-x", "c++", "-"], input=text.encode(),
                          cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return header, done.returncode, done.stdout.decode("utf-8", "replace")


def check_headers(build, source_root, jobs):
    targets = load_targets(build)
    headers = project_headers(source_root)
    owner = owners(targets, headers)
    flags = compile_flags(build)
    failures = []
    work = []
    skipped = 0
    for h in headers:
        o = owner.get(h)
        if not o:
            skipped += 1
            continue
        if o not in flags:
            failures.append((h, f"its target {o} compiles no C++ here"))
            continue
        work.append((h, flags[o]))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for header, rc, output in pool.map(lambda w: compile_one(w[0], w[1], build), work):
            if rc != 0:
                failures.append((header, output.strip()))
    for header, why in failures:
        print(f"--- {os.path.relpath(header, source_root)}\n{why}\n")
    print(f"check-build headers: {len(work)} headers compiled, {skipped} in folders this tree does not"
          f" build, {len(failures)} do not compile on their own")
    return 1 if failures else 0


def main(argv):
    if len(argv) < 3 or argv[1] not in ("headers", "links"):
        print(__doc__)
        return 2
    build = os.path.abspath(argv[2])
    source_root = SOURCE_ROOT
    if argv[1] == "links":
        return check_links(build, source_root)
    jobs = os.cpu_count() or 2
    if "-j" in argv:
        jobs = int(argv[argv.index("-j") + 1])
    return check_headers(build, source_root, jobs)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
