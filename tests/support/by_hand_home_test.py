#!/usr/bin/env python3
"""Test programs started by hand, as a developer does, outside ctest's wrapper: each must keep to a
home of its own and leave the account's home, XDG places and runtime folder as they were.

The "account" here is a scratch home with every XDG variable pointed into it, so a program that
wrote into the places it was given writes only there, where this sees it."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def snapshot(root):
    """Every entry below root with its kind, size, time and mode."""
    seen = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return seen


def differences(before, after):
    out = [f"new: {p}" for p in sorted(after.keys() - before.keys())]
    out += [f"gone: {p}" for p in sorted(before.keys() - after.keys())]
    out += [f"changed: {p}" for p in sorted(before.keys() & after.keys()) if before[p] != after[p]]
    return out


def run_case(work, program, test_filter, extra):
    account = os.path.join(work, "account")
    home = os.path.join(account, "home")
    runtime = os.path.join(account, "run")
    scratch_tmp = os.path.join(work, "tmp")
    for folder in (home, runtime, scratch_tmp):
        os.makedirs(folder, mode=0o700)
        os.chmod(folder, 0o700)
    # Something of the account's own in each place, as a real one has.
    for place in (".config/velmor", ".local/share/velmor", ".local/state/velmor", ".cache/velmor"):
        os.makedirs(os.path.join(home, place))
        with open(os.path.join(home, place, "own.txt"), "w", encoding="utf-8") as f:
            f.write("the account's own\n")
    # The developer's own environment (sanitizer options and all), its places moved to the scratch.
    env = {k: v for k, v in os.environ.items() if k != "VELMOR_TEST_ACCOUNT_HOME"}
    env.update({
        "QT_QPA_PLATFORM": "offscreen",
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_STATE_HOME": os.path.join(home, ".local/state"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": runtime,
        "TMPDIR": scratch_tmp,
        **{k: v.replace("{home}", home) for k, v in extra.items()},
    })
    before = snapshot(account)
    done = subprocess.run([program, f"--gtest_filter={test_filter}"], env=env, cwd=work, timeout=600,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    problems = []
    if done.returncode != 0 or "[  PASSED  ]" not in done.stdout:
        problems.append(f"the tests did not pass (exit {done.returncode}):\n{done.stdout[-4000:]}")
    if "[  PASSED  ] 0 tests" in done.stdout:
        problems.append("no test ran")
    problems += [f"the account's places: {d}" for d in differences(before, snapshot(account))]
    left = os.listdir(scratch_tmp)
    if left:
        problems.append(f"left in the temporary folder: {left}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gui-tests", required=True)
    parser.add_argument("--tools-tests", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    # The whole shell writes settings, records and sockets.
    whole_shell = "WholeShell.Assembles*:WholeShell.TheTodayHome*"
    cases = [
        ("the whole shell, no marker of a private home", args.gui_tests, whole_shell, {}),
        ("the whole shell, the marker's variable naming the home without its file", args.gui_tests,
         whole_shell, {"VELMOR_TEST_ACCOUNT_HOME": "{home}"}),
        # The programs on GoogleTest's own main: these tests need a private home to pass.
        ("a program without a main of its own", args.tools_tests, "PrivateTestHome.*", {}),
    ]
    failed = 0
    for name, program, test_filter, extra in cases:
        work = tempfile.mkdtemp(prefix="case-", dir=args.work)
        problems = run_case(work, program, test_filter, extra)
        print(f"{'FAIL' if problems else 'ok'}: {name}")
        for p in problems:
            print(f"    {p}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
