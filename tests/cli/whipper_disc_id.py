"""The AccurateRip response name and CDDB id of a disc, as whipper works them
out (its Table class), for the tests to check the program against.

    whipper_disc_id.py SECTORS...   tracks of these sectors back to back from 0
    whipper_disc_id.py --toc START[d]... LEADOUT   tracks at these starts (d: data)
prints "dBAR-NNN-xxxxxxxx-xxxxxxxx-xxxxxxxx.bin CDDB" on one line.
"""
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from whipper.image import table  # noqa: E402


def main(args):
    if args[0] == "--toc":
        starts = args[1:-1]
        leadout = int(args[-1])
    else:
        sectors = [int(a) for a in args]
        starts = [str(sum(sectors[:k])) for k in range(len(sectors))]
        leadout = sum(sectors)
    tracks = []
    for number, start in enumerate(starts, 1):
        data = start.endswith("d")
        track = table.Track(number, audio=not data)
        track.index(1, absolute=int(start.rstrip("d")))
        tracks.append(track)
    disc = table.Table(tracks)
    disc.leadout = leadout
    path = disc.accuraterip_path()
    print(path.split("/")[-1], disc.getCDDBDiscId())


main(sys.argv[1:])
