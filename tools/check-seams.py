#!/usr/bin/env python3
"""Fails when a seam of the programs is left empty without saying why.

A seam is a `std::function<...> name;` member of a struct or class (a `Deps` bag, for instance).
The composition roots (the app's shell, the helper's start-up) fill them; a seam that no file
outside tests/ and bench/ sets (`.name =`, `->name =`, `name = ` in a designated initializer or a
setter) is a feature the running program never uses. One that stays empty on purpose says so
beside its member: its own line, or the comment lines right above it, hold the words
"empty on purpose" and the reason.

Members that declare a default (`= [] {...}`) are not holes: the default is what runs.
A bag filled by position (`Deps{a, b}`) hides which member is which, so its unset members count
as holes too: fill bags with designated initializers.

Usage: check-seams.py [PROJECT_ROOT]   Exit status 1 when a hole is found, with the list.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else "."
SRC_DIRS = ["Velmor", "velmor_helper", "shared", "platform", "hook", "sweep", "embed"]
EXTS = (".h", ".hpp", ".cpp", ".cc")
MARK = "empty on purpose"

sources = {}
for d in SRC_DIRS:
    for base, _, names in os.walk(os.path.join(root, d)):
        for n in names:
            if n.endswith(EXTS):
                path = os.path.join(base, n)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    sources[path] = fh.read()

member = re.compile(r"std::function<[^;{}]*?>\s+(\w+)\s*(=\s*[^;]+)?;")
opener = re.compile(r"^\s*(?:struct|class)\s+(\w+)[^;]*$")


def marked(lines, first, last):
    """Whether the member spanning lines first..last, or the comment right above it, is marked."""
    if any(MARK in lines[i].lower() for i in range(first, last + 1)):
        return True
    i = first - 1
    while i >= 0 and lines[i].strip().startswith("//"):
        if MARK in lines[i].lower():
            return True
        i -= 1
    return False


seams = []  # (file, line, name, has default, owner, marked)
for f, text in sources.items():
    lines = text.splitlines()
    owners, stack, depth, pending = [], [], 0, None
    for line in lines:
        m = opener.match(line)
        if m:
            pending = m.group(1)
        for ch in line:
            if ch == "{":
                depth += 1
                if pending:
                    stack.append((pending, depth))
                    pending = None
            elif ch == "}":
                while stack and stack[-1][1] >= depth:
                    stack.pop()
                depth -= 1
        if pending and ";" in line and "{" not in line:
            pending = None
        owners.append(stack[-1][0] if stack else "")
    for m in member.finditer(text):
        first = text.count("\n", 0, m.start())
        last = text.count("\n", 0, m.end())
        head = lines[first].split("std::function", 1)[0]
        if head.strip().startswith("//") or "(" in head or head.strip().startswith("return"):
            continue  # comments, parameters and locals are not members
        if head.rstrip().endswith("<") or "const " in head:
            continue  # a list of callbacks, or a constant its constructor sets
        seams.append((f, last + 1, m.group(1), bool(m.group(2)), owners[first], marked(lines, first, last)))

# Bags filled by position; a declaration (`struct Deps {` then a member) is not a fill.
positional = set()
fill = re.compile(r"(?<!struct )(?<!class )\b(\w+)\s*\{\s*(?!\.)(\[|std::|nullptr|[a-z]\w*\s*[,}])")
for text in sources.values():
    for m in fill.finditer(text):
        positional.add(m.group(1))

assigned = {}
setter = re.compile(r"(?:\.|->)\s*(\w+)\s*=(?!=)|\b(\w+)\s*=\s*(?:\[|std::|[A-Za-z_:]+\s*\()")
for g, text in sources.items():
    for m in setter.finditer(text):
        name = m.group(1) or m.group(2)
        assigned.setdefault(name, set()).add((g, text.count("\n", 0, m.start()) + 1))

holes = []
for f, i, name, has_default, owner, is_marked in seams:
    if name.startswith("m_") or has_default or is_marked:
        continue  # private members are set by their own class
    if [p for p in assigned.get(name, ()) if p != (f, i)]:
        continue
    why = "in a bag filled by position" if owner in positional else "never set"
    holes.append(f"{os.path.relpath(f, root)}:{i}: {owner}::{name} is {why}")

for h in sorted(holes):
    print(h)
if holes:
    print(f"{len(holes)} seams left empty; set each where the program is put together, or say why it "
          f"stays empty with a comment holding \"{MARK}\" beside it.")
    sys.exit(1)
print(f"{len(seams)} seams, none left empty without a reason")
