"""The demo disc's files as other code reads them, for the demo disc's test:
the response through whipper's response parser, the log by its lines, the
samples through Python's zlib and sums written out here.

    demo_disc.py response FILE
        one line per record: "ID1 ID2 CDDB CONF:CHECKSUM:OFFSETSUM ..." (hex;
        whipper reads all but the offset-finding sums, which it does not keep)
    demo_disc.py window WAV
        the offset-finding sum of the track: the v1 sum, weights 1 to 588,
        over the 588 frames from frame 450 * 588
    demo_disc.py crc WAV...
        zlib's CRC-32 of each file's samples
    demo_disc.py sectors WAV...
        each file's samples in sectors of 2,352 bytes ("-" where they are not
        whole sectors)
    demo_disc.py log FILE
        "toc START END" per row of the table of contents, then per track
        section "track N BASE COPYCRC ARV2", tab-separated (BASE: the file
        name without folder and extension); the log must be UTF-8
    demo_disc.py truth TRUE MERGED CAPTURE...
        "differs D none N a=A b=B ...": the words where the merged file is not
        the true one (D), those of them that no capture holds (N), and per
        capture those of them it holds
    demo_disc.py --imports-only
        nothing: exits 0 when whipper's code is there
"""
import array
import os
import re
import struct
import sys
import zlib

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from whipper.common import accurip  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from verify_expected import samples_of  # noqa: E402


def response(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    for record in accurip._split_responses(data):
        entries = []
        for k in range(record.num_tracks):
            entry = at + 13 + 9 * k
            offset_sum = struct.unpack("<L", data[entry + 5:entry + 9])[0]
            entries.append("%d:%s:%08x" % (record.confidences[k], record.checksums[k], offset_sum))
        print(record.discId1, record.discId2, record.cddbDiscId, " ".join(entries))
        at += 13 + 9 * record.num_tracks


def window(path):
    samples = samples_of(path)[1]
    first = 450 * 588
    frames = struct.unpack("<588I", samples[4 * first:4 * (first + 588)])
    print("%08x" % (sum((i + 1) * w for i, w in enumerate(frames)) & 0xFFFFFFFF))


def words(path):
    return array.array("h", samples_of(path)[1])


def truth(true_path, merged_path, capture_paths):
    clean = words(true_path)
    merged = words(merged_path)
    captures = [words(p) for p in capture_paths]
    wrong = [w for w in range(len(clean)) if w >= len(merged) or merged[w] != clean[w]]
    held = [sum(1 for w in wrong if w < len(c) and c[w] == clean[w]) for c in captures]
    none = sum(1 for w in wrong if not any(w < len(c) and c[w] == clean[w] for c in captures))
    print("differs %d none %d %s" % (len(wrong), none,
                                     " ".join("%s=%d" % (chr(ord("a") + k), h) for k, h in enumerate(held))))


def log(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    track = None
    for line in text.splitlines():
        row = re.match(r"\s*(\d+)\s*\|[^|]*\|[^|]*\|\s*(\d+)\s*\|\s*(\d+)\s*$", line)
        if row:
            print("toc\t%s\t%s" % (row.group(2), row.group(3)))
            continue
        header = re.match(r"Track\s+(\d+)\s*$", line)
        if header:
            if track:
                print("\t".join(track))
            track = ["track", header.group(1), "-", "-", "-"]
            continue
        if track is None:
            continue
        name = re.match(r"\s+Filename (.*)$", line)
        crc = re.match(r"\s+Copy CRC ([0-9A-F]{8})\s*$", line)
        ar = re.search(r"\[([0-9A-F]{8})\]\s+\(AR v2\)", line)
        if name:
            track[2] = os.path.splitext(re.split(r"[\\/]", name.group(1))[-1])[0]
        elif crc:
            track[3] = crc.group(1)
        elif ar:
            track[4] = ar.group(1)
    if track:
        print("\t".join(track))


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "--imports-only":
        return
    if command == "response":
        response(args[0])
    elif command == "window":
        window(args[0])
    elif command == "crc":
        for path in args:
            print("%08X" % zlib.crc32(samples_of(path)[1]))
    elif command == "sectors":
        for path in args:
            size = len(samples_of(path)[1])
            print(size // 2352 if size % 2352 == 0 else "-")
    elif command == "log":
        log(args[0])
    elif command == "truth":
        truth(args[0], args[1], args[2:])


main(sys.argv)
