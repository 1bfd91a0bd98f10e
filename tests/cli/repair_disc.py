#!/usr/bin/env python3
"""A disc of damaged rips for --repair: the true tracks and three captures.

    repair_disc.py make DIR

writes DIR/truth/NN.wav (tracks sox makes, whole sectors) and DIR/ws/a, b, c
with the captures:
  01.wav  a click in each capture, at other places: the vote is right
  02.wav  b and c hold the same wrong values at two bursts (two drives that
          read a scratch alike), a the true ones: the vote is wrong there
  03.wav  a burst where every capture holds other wrong values: the truth is
          in none of them
  04.wav  as 02, at 36 bursts of 8 frames
The damage is written into the data chunk's bytes here, by frame.
"""
import os
import random
import struct
import subprocess
import sys

FRAMES = {'01.wav': 588 * 200, '02.wav': 588 * 300, '03.wav': 588 * 250, '04.wav': 588 * 300}
TONES = {'01.wav': 'pluck C3 pluck E3', '02.wav': 'pluck E3 sine 440', '03.wav': 'pluck G3 pluck B3',
         '04.wav': 'pluck A3 square 220'}


def data_span(path):
    """The offset and size of the data chunk of a WAV file."""
    with open(path, 'rb') as f:
        head = f.read(12)
        assert head[:4] == b'RIFF' and head[8:12] == b'WAVE'
        while True:
            chunk = f.read(8)
            ident, size = chunk[:4], struct.unpack('<I', chunk[4:])[0]
            if ident == b'data':
                return f.tell(), size
            f.seek(size + (size & 1), 1)


def burst(seed, frames):
    return random.Random(seed).randbytes(4 * frames)


def write(path, header, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(header + samples)


def make(folder):
    for name, frames in FRAMES.items():
        truth = os.path.join(folder, 'truth', name)
        os.makedirs(os.path.dirname(truth), exist_ok=True)
        subprocess.run(['sox', '-r', '44100', '-c', '2', '-n', '-b', '16', truth, 'synth', '%ds' % frames]
                       + TONES[name].split() + ['vol', '0.5'], check=True)
        start, size = data_span(truth)
        assert size == 4 * frames, (name, size)
        with open(truth, 'rb') as f:
            whole = f.read()
        header, clean = whole[:start], whole[start:start + size]
        captures = {k: bytearray(clean) for k in 'abc'}
        for k, frame in zip('abc', (5000, 9000, 13000)):
            captures[k][4 * frame:4 * frame + 2] = b'\x11\x7f'  # a click in one channel
        if name == '02.wav':
            for frame, count in ((40000, 12), (90000, 3)):
                wrong = burst(frame, count)
                for k in 'bc':
                    captures[k][4 * frame:4 * (frame + count)] = wrong
        if name == '03.wav':
            for i, k in enumerate('abc'):
                captures[k][4 * 60000:4 * 60010] = burst(1000 + i, 10)
        if name == '04.wav':
            for i in range(36):
                frame = 10000 + 4000 * i
                wrong = burst(2000 + i, 8)
                for k in 'bc':
                    captures[k][4 * frame:4 * (frame + 8)] = wrong
        for k in 'abc':
            write(os.path.join(folder, 'ws', k, name), header, bytes(captures[k]))


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'make':
        make(sys.argv[2])
    else:
        sys.exit(__doc__)
