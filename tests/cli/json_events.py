#!/usr/bin/env python3
"""Checks what quorvalen --json printed against the same run's human output.

    json_events.py JSON HUMAN STATUS [--wine]

JSON is standard output of a run with --json, HUMAN standard output of the
same run without it (the result lines, under a line "PATH:" per work space
when there are several), STATUS the exit status of the --json run. With
--wine the paths are Windows paths on drive Z: (Wine's view of /).

Every line must be a JSON object (Python's json) that names its work space;
each work space's objects come together and end with its closing object;
each merged file's "line" is the human result line at its place, and its
name, "ng", "poor" and "disagreed" are what that line says; a closing
object's "summary" is that work space's summary.txt, whose result lines are
the work space's lines, or null when it has none; the exit status is the
worst of the closing objects'. Prints what is wrong, or a summary line of
what was seen; exit status 1 when something is wrong.
"""
import json
import re
import sys

LINE = re.compile(r"^(?P<name>.*): NG=(?P<ng>-?\d+), Poor=(?P<poor>-?\d+)(?P<counts>(?:, [a-z]=-?\d+)*)$")


def local_path(path, wine):
    if not wine:
        return path
    return "/" + path[3:].replace("\\", "/") if path.startswith("Z:\\") else path


def human_blocks(text, several):
    """The human result lines of each work space, in order: (folder, lines)."""
    lines = text.replace("\r", "").split("\n")
    if not several:
        return [(None, [line for line in lines if line])]
    blocks = []
    for line in lines:
        if line.endswith(":") and LINE.match(line) is None:
            blocks.append((line[:-1], []))
        elif line:
            blocks[-1][1].append(line)
    return blocks


def main():
    args = [a for a in sys.argv[1:] if a != "--wine"]
    wine = "--wine" in sys.argv[1:]
    json_path, human_path, status = args[0], args[1], int(args[2])
    problems = []
    with open(json_path, "rb") as f:
        raw = f.read()
    objects = []
    for number, line in enumerate(raw.decode("utf-8", "surrogateescape").replace("\r", "").split("\n"), 1):
        if not line:
            continue
        try:
            value = json.loads(line)
        except ValueError as error:
            problems.append("line %d is no JSON: %s: %r" % (number, error, line))
            continue
        if not isinstance(value, dict) or "workspace" not in value:
            problems.append("line %d is no object naming its work space: %r" % (number, line))
            continue
        objects.append(value)

    order = []
    by_workspace = {}
    closed = set()
    for value in objects:
        ws = value["workspace"]
        if ws in closed:
            problems.append("an object of %s after its closing one: %r" % (ws, value))
        if ws not in by_workspace:
            if order and order[-1] not in closed:
                problems.append("%s begins before %s has ended" % (ws, order[-1]))
            order.append(ws)
            by_workspace[ws] = []
        by_workspace[ws].append(value)
        if "status" in value:
            closed.add(ws)
    for ws in order:
        if ws not in closed:
            problems.append("%s has no closing object" % ws)

    with open(human_path, "rb") as f:
        human = f.read().decode("utf-8", "surrogateescape")
    blocks = human_blocks(human, len(order) > 1)
    if len(blocks) != len(order):
        problems.append("%d work spaces in the human output, %d in the JSON" % (len(blocks), len(order)))
    worst = 0
    files = 0
    for (folder, human_lines), ws in zip(blocks, order):
        if folder is not None and folder != ws:
            problems.append("human header %r, JSON work space %r" % (folder, ws))
        merged = [v for v in by_workspace[ws] if "line" in v]
        files += len(merged)
        json_lines = [v["line"] for v in merged]
        if json_lines != human_lines:
            problems.append("%s: JSON lines %r, human lines %r" % (ws, json_lines, human_lines))
        for value in merged:
            match = LINE.match(value["line"])
            if match is None:
                problems.append("%s: not a result line: %r" % (ws, value["line"]))
                continue
            counts = {m.group(1): int(m.group(2)) for m in re.finditer(r", ([a-z])=(-?\d+)", match.group("counts"))}
            said = {"name": match.group("name"), "ng": int(match.group("ng")), "poor": int(match.group("poor")),
                    "disagreed": counts}
            for key, want in said.items():
                if value.get(key) != want:
                    problems.append("%s: %s is %r, its line says %r" % (ws, key, value.get(key), want))
        closing = [v for v in by_workspace[ws] if "status" in v]
        if not closing:
            continue
        end = closing[-1]
        worst = max(worst, end["status"])
        summary = end.get("summary", "missing")
        if summary is None:
            continue
        sep = "\\" if wine else "/"
        if summary != ws + "summary.txt" or not ws.endswith(sep):
            problems.append("%s: summary %r is not the work space's summary.txt" % (ws, summary))
        try:
            with open(local_path(summary, wine), "rb") as f:
                text = f.read()
        except OSError as error:
            problems.append("%s: summary %r cannot be read: %s" % (ws, summary, error))
            continue
        summary_lines = [l for l in text.split(b"\r\n") if l]
        # Natively the names are the same bytes; under Wine summary.txt is the
        # window's code page, so only the counts are compared there.
        if wine:
            want = [l.split(":")[-1].encode() for l in json_lines]
            have = [l.split(b":")[-1] for l in summary_lines[: len(json_lines)]]
        else:
            want = [l.encode("utf-8", "surrogateescape") for l in json_lines]
            have = summary_lines[: len(json_lines)]
        if want != have:
            problems.append("%s: summary.txt lines %r, JSON lines %r" % (ws, have, want))
    if worst != status and status != 130:
        problems.append("exit status %d, worst work space's %d" % (status, worst))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("%d objects, %d work spaces, %d merged files" % (len(objects), len(order), files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
