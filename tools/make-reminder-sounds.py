#!/usr/bin/env python3
"""Writes the two reminder chimes, synthesised, into resources/sounds.

velmor-reminder.wav: two soft bell tones rising a fifth. velmor-care.wav: one gentle low tone.
Mono, 22050 Hz, 16-bit. Run again after changing a tone; the output is deterministic.
"""

import math
import os
import struct
import sys
import wave

RATE = 22050


def bell(freq, start, length, total, gain):
    out = [0.0] * total
    for i in range(int(length * RATE)):
        t = i / RATE
        envelope = math.exp(-4.0 * t / length) * min(1.0, t * 200)
        sample = math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(2 * math.pi * freq * 2.01 * t)
        j = int(start * RATE) + i
        if j < total:
            out[j] += gain * envelope * sample
    return out


def mix(*tracks):
    return [sum(s) for s in zip(*tracks)]


def write(path, samples):
    peak = max(1e-9, max(abs(s) for s in samples))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(0.6 * 32767 * s / peak)) for s in samples))


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "sounds")
    os.makedirs(root, exist_ok=True)
    total = int(0.9 * RATE)
    write(os.path.join(root, "velmor-reminder.wav"),
          mix(bell(880.0, 0.0, 0.45, total, 1.0), bell(1318.5, 0.18, 0.7, total, 0.8)))
    write(os.path.join(root, "velmor-care.wav"), bell(523.25, 0.0, 0.8, total, 1.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
