#!/usr/bin/env python3
"""Fails when a source file includes from a layer above its own, when the app sets a tooltip
other than a literal outside the plain-tooltip function, or when it gives a label a text format
other than plain text.

The layers, bottom to top, are written once here (the README's source layout repeats them). A
file may include from its own layer and from any layer below. Folders in one layer may include
each other only where their CMake targets link; the order within the app's subsystems below is
that link order. The programs beside the app (hook, sweep, helper, embed) sit on shared/ and
platform/ and never include the app.

The app's model folders link no Qt Widgets (CMake's velmor_app_library without WIDGETS), so a
widget in one would be linked by every model above it unchecked: a model folder that includes a Qt
Widgets header, the widget kit or a view folder fails. Its views live in a view folder beside it.

Qt shows a tooltip as rich text whenever it looks like markup, so a path or a model's words in one
could restyle it, hide a part or load a picture: the app's tooltips are literals or go through
setPlainToolTip (Velmor/ui/VelmorToolTip.h). A label reads its text as markup the same way unless
it is plain text, so none is set to rich or automatic text (the widget tests hold every label they
show to plain text, the default too).
"""

import os
import re
import sys

# Bottom to top. Each entry is one layer: the folders (relative to the source root) in it.
LAYERS = [
    ["shared"],
    ["platform"],
    ["hook", "sweep", "velmor_helper", "embed"],
    ["Velmor/core"],
    ["Velmor/character"],
    ["Velmor/ui"],
    ["Velmor/characterview"],
    ["Velmor/folder"],
    ["Velmor/link"],
    ["Velmor/linkview"],
    ["Velmor/runner"],
    ["Velmor/runnerview"],
    ["Velmor/schedule"],
    ["Velmor/board"],
    ["Velmor/reminders"],
    ["Velmor/remindersview"],
    ["Velmor/hookserver", "Velmor/hookinstall"],
    ["Velmor/hookinstallview"],
    ["Velmor/island"],
    ["Velmor/docs"],
    ["Velmor/docsview"],
    ["Velmor/sheet"],
    ["Velmor/summary"],
    ["Velmor/chat"],
    ["Velmor/needs"],
    ["Velmor/sheetview"],
    ["Velmor/todayview"],
    ["Velmor/files"],
    ["Velmor/filesview"],
    ["Velmor/sessions"],
    ["Velmor/sessionsview"],
    ["Velmor/scheduleview"],
    ["Velmor/libraryview"],
    ["Velmor/chatview"],
    ["Velmor/setup"],
    ["Velmor/setupview"],
    ["Velmor/shell"],
    ["Velmor"],
]
# The helper's own folders, bottom to top, checked the same way inside velmor_helper/: its floor
# (log, program run, bounded wait) at the bottom, the start-up that composes it all (core/) on top.
# door/, tools/ and guardhook/ are one layer: the shim side, whose programs and tool servers use
# one another.
HELPER = "velmor_helper"
HELPER_LAYERS = [
    ["base"],
    ["services", "records"],
    ["guard"],
    ["claude", "snapshot"],
    ["door", "tools", "guardhook"],
    ["hold", "link", "host"],
    ["chat", "work"],
    ["core"],
]
# The app's folders without widgets.
MODELS = {
    "Velmor/core", "Velmor/character", "Velmor/folder", "Velmor/link", "Velmor/runner", "Velmor/schedule",
    "Velmor/board", "Velmor/reminders", "Velmor/hookserver", "Velmor/hookinstall", "Velmor/docs",
    "Velmor/sheet", "Velmor/summary", "Velmor/chat", "Velmor/needs", "Velmor/files", "Velmor/sessions",
    "Velmor/setup",
}
# Layers that must not include one another although neither is above the other.
APART = [{"hook", "sweep", "velmor_helper", "embed"}, {"Velmor/hookserver", "Velmor/hookinstall"}]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.MULTILINE)

# Qt Widgets' headers: those of the installed module where it is found, and always the ones views
# use most, so the check holds on a machine without Qt's headers too.
WIDGET_HEADERS = {
    "QWidget", "QApplication", "QLabel", "QPushButton", "QToolButton", "QAbstractButton", "QLayout",
    "QBoxLayout", "QVBoxLayout", "QHBoxLayout", "QGridLayout", "QFormLayout", "QStackedLayout",
    "QStackedWidget", "QScrollArea", "QAbstractScrollArea", "QScrollBar", "QFrame", "QLineEdit",
    "QTextEdit", "QPlainTextEdit", "QComboBox", "QCheckBox", "QRadioButton", "QSpinBox", "QSlider",
    "QProgressBar", "QMenu", "QMainWindow", "QDialog", "QMessageBox", "QFileDialog", "QStyle",
    "QStyleOption", "QSizePolicy", "QSpacerItem", "QToolTip", "QSystemTrayIcon", "QTimeEdit",
    "QDateTimeEdit", "QGraphicsEffect", "QGraphicsOpacityEffect", "QListWidget", "QTreeView",
}
for _qt in ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6", "/usr/include/qt6"):
    _widgets = os.path.join(_qt, "QtWidgets")
    if os.path.isdir(_widgets):
        WIDGET_HEADERS |= {n for n in os.listdir(_widgets) if n.startswith("Q") and "." not in n}
        break


def widget_faults(rel, top, text):
    """A model folder's includes of Qt Widgets, the widget kit or a view folder."""
    if top not in MODELS:
        return []
    faults = []
    for match in SYSTEM_INCLUDE.finditer(text):
        name = match.group(1)
        if name.startswith("QtWidgets/") or name in WIDGET_HEADERS:
            faults.append(f"{rel}: includes <{name}>, a widget, in a model folder")
    for match in INCLUDE.finditer(text):
        target = folder_of(match.group(1))
        if target is not None and target.startswith("Velmor/") and target not in MODELS:
            faults.append(f"{rel}: includes {match.group(1)}, a view, in a model folder")
    return faults


# The one place that sets a tooltip from any text, and the sources held to it.
PLAIN_TOOLTIP = "Velmor/ui/VelmorToolTip.cpp"
TOOLTIP_ROOT = "Velmor"
SET_TOOLTIP = re.compile(r"(?<![A-Za-z0-9_])setToolTip\s*\(")
# One string literal (adjacent pieces joined), bare or in QStringLiteral / QString.
LITERAL = re.compile(r'^\s*(?:(?:QStringLiteral|QString)\s*\(\s*)?(?:"(?:[^"\\\n]|\\.)*"\s*)+\)?\s*$')


def call_argument(text, start):
    """The text between the parenthesis before `start` and the one that closes it."""
    depth, i, quote = 1, start, None
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[start:i]
        i += 1
    return text[start:]


def tooltip_faults(rel, text):
    if rel == PLAIN_TOOLTIP or not (rel == TOOLTIP_ROOT or rel.startswith(TOOLTIP_ROOT + "/")):
        return []
    faults = []
    for match in SET_TOOLTIP.finditer(text):
        argument = call_argument(text, match.end())
        if not LITERAL.match(argument):
            line = text.count("\n", 0, match.start()) + 1
            faults.append(f"{rel}:{line}: setToolTip with {' '.join(argument.split())[:60]}; use setPlainToolTip")
    return faults


SET_TEXT_FORMAT = re.compile(r"(?<![A-Za-z0-9_])setTextFormat\s*\(")


def text_format_faults(rel, text):
    if not (rel == TOOLTIP_ROOT or rel.startswith(TOOLTIP_ROOT + "/")):
        return []
    faults = []
    for match in SET_TEXT_FORMAT.finditer(text):
        argument = " ".join(call_argument(text, match.end()).split())
        if argument != "Qt::PlainText":
            line = text.count("\n", 0, match.start()) + 1
            faults.append(f"{rel}:{line}: setTextFormat({argument[:60]}); a label shows plain text only")
    return faults


def folder_of(path):
    """The most specific folder of LAYERS holding `path`, or None."""
    best = None
    for layer in LAYERS:
        for folder in layer:
            if path == folder or path.startswith(folder + "/"):
                if best is None or len(folder) > len(best):
                    best = folder
    return best


def rank_of(folder):
    for i, layer in enumerate(LAYERS):
        if folder in layer:
            return i
    return None


def helper_fault(rel, included):
    """Why `rel` may not include `included`, both inside the helper, or None."""
    prefix = HELPER + "/"
    if not (rel.startswith(prefix) and included.startswith(prefix)):
        return None
    own, target = rel[len(prefix):].split("/"), included[len(prefix):].split("/")
    if len(own) < 2:
        return None  # main.cpp sits above every folder
    ranks = {folder: i for i, layer in enumerate(HELPER_LAYERS) for folder in layer}
    for folder in (own[0], target[0]):
        if len(target) > 1 and folder not in ranks:
            return f"{rel}: {prefix}{folder} is in no layer of HELPER_LAYERS"
    if len(target) > 1 and ranks[target[0]] > ranks[own[0]]:
        return f"{rel}: includes {included} from {prefix}{target[0]}, a layer above {prefix}{own[0]}"
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    faults = []
    tips = []
    widgets = []
    formats = []
    for layer in LAYERS:
        for top in layer:
            base = os.path.join(root, top)
            for dirpath, dirnames, filenames in os.walk(base):
                # A deeper folder with a layer of its own is walked as that layer.
                rel_dir = os.path.relpath(dirpath, root)
                if folder_of(rel_dir) != top:
                    dirnames[:] = []
                    continue
                dirnames[:] = [d for d in dirnames if d not in ("build", "third_party")]
                for name in filenames:
                    if not name.endswith((".h", ".hpp", ".cpp", ".c")):
                        continue
                    path = os.path.join(dirpath, name)
                    rel = os.path.relpath(path, root)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    tips.extend(tooltip_faults(rel, text))
                    formats.extend(text_format_faults(rel, text))
                    widgets.extend(widget_faults(rel, top, text))
                    for included in INCLUDE.findall(text):
                        if fault := helper_fault(rel, included):
                            faults.append(fault)
                        target = folder_of(included)
                        if target is None or target == top:
                            continue
                        if any(top in group and target in group for group in APART):
                            faults.append(f"{rel}: includes {included} from a program beside it")
                        elif rank_of(target) > rank_of(top):
                            faults.append(f"{rel}: includes {included} from {target}, a layer above {top}")
    for fault in faults + widgets + tips + formats:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) reach up a layer.", file=sys.stderr)
    if widgets:
        print(f"{len(widgets)} widget include(s) in a model folder.", file=sys.stderr)
    if tips:
        print(f"{len(tips)} tooltip(s) may read outside text as markup.", file=sys.stderr)
    if formats:
        print(f"{len(formats)} label(s) may read outside text as markup.", file=sys.stderr)
    return 1 if faults or widgets or tips or formats else 0


if __name__ == "__main__":
    sys.exit(main())
