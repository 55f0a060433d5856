#!/usr/bin/env python3
"""The engine's prayer program, run as the engine runs it (-I -S -B): the city list, the lookup
by English or Arabic name, times that follow the sun, and clear errors for bad input."""

import argparse
import json
import subprocess
import sys


def run(prayer, *args):
    p = subprocess.run([sys.executable, "-I", "-S", "-B", prayer, *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--prayer", required=True)
    prayer = ap.parse_args().prayer
    problems = []

    code, out, _ = run(prayer, "cities")
    cities = json.loads(out)
    if code != 0 or len(cities) < 300:
        problems.append("city list too short: %d" % len(cities))
    if not any(c["name"] == "Cairo" and c["country"] == "EG" and c["arabic"] for c in cities):
        problems.append("Cairo with its Arabic name missing")

    by_name = {}
    for text in ("Cairo, EG", "cairo,eg", "القاهره", "  CAIRO "):
        code, out, err = run(prayer, "times", "--city", text, "--date", "2026-03-20", "--json")
        if code != 0:
            problems.append("%r: %s" % (text, err.strip()))
            continue
        by_name[text] = json.loads(out)
    if len({json.dumps(v, sort_keys=True) for v in by_name.values()}) != 1:
        problems.append("the same city gave different answers: %r" % by_name)
    else:
        times = next(iter(by_name.values()))["times"]
        order = [times[k] for k in ("fajr", "sunrise", "dhuhr", "asr", "maghrib", "isha")]
        if order != sorted(order):
            problems.append("times out of order: %r" % times)
        # Near the equinox Cairo's noon falls near 12:00 local standard time (UTC+2).
        if not ("11:45" <= times["dhuhr"] <= "12:15"):
            problems.append("dhuhr %s is not near noon" % times["dhuhr"])

    code, out, _ = run(prayer, "times", "--city", "Cairo, EG", "--date", "2026-03-20", "--asr", "hanafi", "--json")
    hanafi = json.loads(out)["times"]["asr"] if code == 0 else None
    if not hanafi or hanafi <= next(iter(by_name.values()))["times"]["asr"]:
        problems.append("hanafi asr is not later than the standard one")

    # Far north in summer the sun never goes 18 degrees down: no fajr, no isha, but still an answer.
    code, out, _ = run(prayer, "times", "--city", "Nuuk, GL", "--date", "2026-06-21", "--json")
    if code != 0 or json.loads(out)["times"]["fajr"] is not None or json.loads(out)["times"]["maghrib"] is None:
        problems.append("a northern summer night: %r" % out)

    for args in (["times", "--city", "Cairo,", "--json"], ["times", "--city", "Atlantis", "--json"],
                 ["times", "--city", "Cairo, EG", "--date", "2026-02-30"], ["times", "--city", "Cairo, EG", "--method", "x"],
                 ["times"], ["nonsense"]):
        code, out, err = run(prayer, *args)
        if code != 2 or not err.startswith("prayer: ") or out:
            problems.append("%r: exit %d, %r" % (args, code, err))

    print(json.dumps({"problems": problems}, ensure_ascii=False))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
