"""AccurateRip responses for the tests, and what a response says of a track
as whipper reads it (its response parser), for the program's lines to be
checked against.

    ar_response.py make OUT ID1 ID2 CDDB RECORD...
        RECORD: CONF:CHECKSUM[:OFFSET],... one entry per track (hex
        checksums; OFFSET the offset-finding checksum, 0 unless given);
        writes the records one after another.
    ar_response.py line RESPONSE TRACK V1 V2
        prints "AccurateRip v2 confidence 12 (2 records)" or
        "AccurateRip none" for a stream of these sums (hex) at TRACK (1-based).
"""
import struct
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from whipper.common import accurip  # noqa: E402


def make(out, id1, id2, cddb, records):
    data = b""
    for record in records:
        entries = [e.split(":") + ["0"] for e in record.split(",")]
        data += struct.pack("<BLLL", len(entries), int(id1, 16), int(id2, 16), int(cddb, 16))
        for conf, checksum, offset in (e[:3] for e in entries):
            data += struct.pack("<BLL", int(conf), int(checksum, 16), int(offset, 16))
    with open(out, "wb") as f:
        f.write(data)


def line(response, track, v1, v2):
    with open(response, "rb") as f:
        records = accurip._split_responses(f.read())
    versions = set()
    confidence = 0
    matched = 0
    for record in records:
        conf = record.confidences[track - 1]
        checksum = record.checksums[track - 1]
        if conf == 0 or checksum not in (v1.lower(), v2.lower()):
            continue
        versions |= {v for v, s in (("v1", v1), ("v2", v2)) if s.lower() == checksum}
        confidence += conf
        matched += 1
    if not matched:
        print("AccurateRip none")
        return
    text = "AccurateRip %s confidence %d" % ("+".join(sorted(versions)), confidence)
    print(text + (" (%d records)" % matched if matched > 1 else ""))


if sys.argv[1] == "make":
    make(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:])
else:
    line(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
