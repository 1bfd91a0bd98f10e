#!/usr/bin/env python3
"""Work spaces for the command line's --verify, and what it must print.

  verify_expected.py make DIR TRACK...  writes DIR/a, DIR/b, ... from the tracks
  verify_expected.py lines [--disc] FILE...
                                        the lines --verify prints for each
                                        file's samples, in the order given,
                                        the first FILE the merged one

A TRACK is NAME:FRAMES:CAPTURES, e.g. 01.wav:3000:a,b~10,c=b: capture a is the
clean samples (a seeded signal with zero words in it), "b~10" capture b with a
click at frame 10 of both channels, "c=b" capture c a byte-for-byte copy of b,
"c>588" capture c the clean samples 588 frames late (other frames first).
"mono48" after the frames (01.wav:3000mono48:...) makes 16-bit mono at 48 kHz.

The checksums are written out here as they are defined, independently of the
program: zlib.crc32 over the samples (the data chunk's bytes), the same over
the bytes left when every 16-bit word that is 0 is taken out, and for CD
audio the AccurateRip sums over the frames (32-bit little-endian words w_i, i
from 1): v1 = sum i*w_i, v2 = sum lo32(i*w_i) + hi32(i*w_i), both mod 2^32,
over i >= 2940 on a disc's first track and i <= N - 2940 on its last.
"""
import array
import os
import random
import struct
import sys
import zlib


def wav(samples, channels, rate):
    block = 2 * channels
    fmt = struct.pack('<HHIIHH', 1, channels, rate, rate * block, block, 16)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(samples)) + samples
    return b'RIFF' + struct.pack('<I', len(body)) + body


def signal(name, frames, channels):
    samples = bytearray(random.Random(name).randbytes(2 * frames * channels))
    # Zero words: scattered, and a silent stretch of 100 frames.
    for at in range(0, len(samples), 2 * 997):
        samples[at:at + 2] = b'\0\0'
    stretch = samples[2 * 200 * channels:2 * 300 * channels]
    samples[2 * 200 * channels:2 * 300 * channels] = bytes(len(stretch))
    return samples


def make(folder, tracks):
    for track in tracks:
        name, frames, captures = track.split(':')
        mono = frames.endswith('mono48')
        frames = int(frames[:-6] if mono else frames)
        channels, rate = (1, 48000) if mono else (2, 44100)
        clean = signal(name, frames, channels)
        made = {}
        for capture in captures.split(','):
            letter = capture[0]
            if '=' in capture:
                samples = made[capture.split('=')[1]]
            elif '>' in capture:
                late = int(capture.split('>')[1])
                samples = signal(name + 'early', late, channels) + clean
            else:
                samples = bytearray(clean)
                for click in capture.split('~')[1:]:
                    at = int(click) * 2 * channels
                    for k in range(2 * channels):
                        samples[at + k] ^= 0x5A
            made[letter] = samples
            os.makedirs(os.path.join(folder, letter), exist_ok=True)
            with open(os.path.join(folder, letter, name), 'wb') as out:
                out.write(wav(bytes(samples), channels, rate))


def samples_of(path):
    with open(path, 'rb') as f:
        data = f.read()
    at = 12
    fmt = None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', data[at + 8:at + 24])
        if cid == b'data':
            return fmt, data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise SystemExit('no data chunk: ' + path)


def sums(samples, first, last):
    crc = zlib.crc32(samples)
    words = array.array('H', samples[:len(samples) // 2 * 2])
    kept = array.array('H', (w for w in words if w != 0)).tobytes()
    if len(samples) % 2 and samples[-1] != 0:
        kept += samples[-1:]
    no_zero = zlib.crc32(kept)
    n = len(samples) // 4
    frames = struct.unpack('<%dI' % n, samples[:4 * n])
    low = high = 0
    lo_i = 2940 if first else 1
    hi_i = n - 2940 if last else n
    for i in range(lo_i, hi_i + 1):
        product = i * frames[i - 1]
        low += product & 0xFFFFFFFF
        high += product >> 32
    return crc, no_zero, low & 0xFFFFFFFF, (low + high) & 0xFFFFFFFF


def lines(disc, paths, index, count):
    fmt, _ = samples_of(paths[0])
    cd = fmt is not None and fmt[1] == 2 and fmt[2] == 44100 and fmt[4] == 4 and fmt[5] == 16
    first = disc and index == 0
    last = disc and index == count - 1
    if not cd:
        print('  track none, not CD audio: CRCs only')
    else:
        print('  track ' + ('only' if first and last else 'first' if first else 'last' if last else 'middle'))
    for k, path in enumerate(paths):
        _, samples = samples_of(path)
        crc, no_zero, v1, v2 = sums(samples, first, last)
        who = 'merged' if k == 0 else chr(ord('a') + k - 1)
        text = '  %-6s  CRC32 %08X  W/O NULL %08X' % (who, crc, no_zero)
        if cd:
            text += '  AR v1 %08X  AR v2 %08X' % (v1, v2)
        print(text)


def main(argv):
    if argv[1] == 'make':
        make(argv[2], argv[3:])
    elif argv[1] == 'lines':
        disc = argv[2] == '--disc'
        rest = argv[3:] if disc else argv[2:]
        # --index I --count N give the file's place among the run's names.
        index, count = int(rest[1]), int(rest[3])
        lines(disc, rest[4:], index, count)


if __name__ == '__main__':
    main(sys.argv)
