#!/usr/bin/env python3
"""Writes the CITIES list of resources/engine/bin/prayer.py from tzdata and ICU.

One city per zone of /usr/share/zoneinfo/zone1970.tab: its name from the zone's last part, its
first country code, its coordinates, the zone, and its Arabic name from ICU's Arabic time zone
names (None where ICU has none). The list sits between the "CITIES = [" line and the next line
that is only "]"; the rest of prayer.py is left as it is.
"""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TARGET = os.path.join(ROOT, "resources", "engine", "bin", "prayer.py")


def coordinate(text, degrees_digits):
    sign = -1 if text[0] == "-" else 1
    digits = text[1:]
    deg = int(digits[:degrees_digits])
    minutes = int(digits[degrees_digits:degrees_digits + 2])
    seconds = int(digits[degrees_digits + 2:] or 0)
    return round(sign * (deg + minutes / 60 + seconds / 3600), 4)


def split_iso6709(text):
    cut = max(text.rfind("+"), text.rfind("-"))
    lat, lon = text[:cut], text[cut:]
    return coordinate(lat, 2), coordinate(lon, 3)


def arabic_names(zones):
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "names")
        subprocess.run(["g++", "-std=c++20", "-O1", os.path.join(ROOT, "tools", "zone-arabic-names.cpp"), "-o", exe,
                        "-licui18n", "-licuuc"], check=True)
        out = subprocess.run([exe], input="\n".join(zones) + "\n", capture_output=True, text=True, check=True).stdout
    names = {}
    for line in out.splitlines():
        zone, _, name = line.partition("\t")
        names[zone] = name.replace('"', "") or None
    return names


def main():
    rows = []
    with open("/usr/share/zoneinfo/zone1970.tab", encoding="utf-8") as tab:
        for line in tab:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            codes, where, zone = fields[0], fields[1], fields[2]
            if zone.startswith("Etc/") or "/" not in zone:
                continue
            lat, lon = split_iso6709(where)
            rows.append((zone.rsplit("/", 1)[1].replace("_", " "), codes.split(",")[0], lat, lon, zone))
    names = arabic_names([r[4] for r in rows])
    lines = []
    for name, code, lat, lon, zone in sorted(rows, key=lambda r: (r[0], r[1])):
        arabic = names.get(zone)
        # ICU falls back to the Latin name where it has no Arabic one.
        if arabic is not None and all(ord(c) < 0x600 for c in arabic):
            arabic = None
        last = '"%s"' % arabic if arabic is not None else "None"
        lines.append('    ("%s", "%s", %s, %s, "%s", %s),' % (name, code, lat, lon, zone, last))
    with open(TARGET, encoding="utf-8") as f:
        text = f.read()
    start = text.index("CITIES = [") + len("CITIES = [")
    end = text.index("\n]", start)
    text = text[:start] + "\n" + "\n".join(lines) + text[end:]
    with open(TARGET, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
