"""A disc of three 8-second tracks of noise, ripped by a and b at the
pressing's offset and by c at another: c's tracks hold the disc as read
from SHIFT frames later (zeros before and past it). Prints, per track, the
offset-finding checksum of the pressing's track (the AccurateRip v1 sum,
weights 1 to 588, over the 588 frames from frame 450 * 588).

    offset_disc.py WS SHIFT
"""
import os
import random
import struct
import sys

FRAMES = 8 * 44100


def wav(path, frames):
    data = b"".join(struct.pack("<I", w) for w in frames)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 2, 44100,
                         176400, 4, 16, b"data", len(data))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header + data)


def main(ws, shift):
    rng = random.Random(588)
    disc = [rng.getrandbits(32) for _ in range(3 * FRAMES)]
    for k in range(3):
        start = k * FRAMES
        track = disc[start:start + FRAMES]
        late = [disc[i] if 0 <= i < len(disc) else 0 for i in range(start + shift, start + shift + FRAMES)]
        for letter, frames in (("a", track), ("b", track), ("c", late)):
            wav(os.path.join(ws, letter, "0%d.wav" % (k + 1)), frames)
        window = track[450 * 588:451 * 588]
        print("%08x" % (sum((i + 1) * w for i, w in enumerate(window)) & 0xFFFFFFFF))


main(sys.argv[1], int(sys.argv[2]))
