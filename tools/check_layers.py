#!/usr/bin/env python3
"""Fails when a firmware file includes a header of a higher floor, or, inside the printer
link, a header of a higher room.

The floors are read from the table under "## Floors" in docs/design.md: each row names a floor
number and its folders in backticks. The includes that the design allows against the order are
listed in the section as "- `FROM` includes `TO`: why". The printer link's rooms are read the
same way from the table under "### Rooms of the printer link" (a row may name a single file);
its line "The face for other folders: `HEADER`." names the one header of the link that files
outside it may include. Unit-test folders (`test/`) and the host program's own folders are
outside the check.

    tools/check_layers.py [--root DIR] [--design FILE]
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ROW = re.compile(r'^\|\s*(\d+)\s*\|(.*?)\|')
TICKS = re.compile(r'`([^`]+)`')
EXCEPTION = re.compile(r'^-\s+`([^`]+)`\s+includes\s+`([^`]+)`')
FACE = re.compile(r'^The face for other folders:\s+`([^`]+)`')
FLOORS = '## Floors'
ROOMS = '### Rooms of the printer link'
SOURCES = ('.cpp', '.h', '.c')
# The host program's own folders (all of host/ but the seam the table names) are not firmware.
HOST_PROGRAM = 'host/'


def read_table(path, heading):
    """The levels of the table under heading (folder or file -> number), the allowed
    includes against them, and the face the section names (or None)."""
    levels, allowed, face = {}, set(), None
    depth = heading.split(' ')[0]
    inside = False
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('#'):
                marks = line.split(' ')[0]
                if line.strip() == heading:
                    inside = True
                elif inside and len(marks) <= len(depth):
                    inside = False
                continue
            if not inside:
                continue
            row = ROW.match(line)
            if row:
                for folder in TICKS.findall(row.group(2)):
                    levels[folder.rstrip('/')] = int(row.group(1))
                continue
            exc = EXCEPTION.match(line)
            if exc:
                allowed.add((exc.group(1), exc.group(2)))
                continue
            named = FACE.match(line)
            if named:
                face = named.group(1)
    return levels, allowed, face


def read_design(path):
    floors, allowed, _ = read_table(path, FLOORS)
    if not floors:
        sys.exit(f'{path}: no floor table under "{FLOORS}"')
    rooms, rooms_allowed, face = read_table(path, ROOMS)
    if not rooms or face is None:
        sys.exit(f'{path}: no room table with its face under "{ROOMS}"')
    return floors, allowed, rooms, rooms_allowed, face


def floor_of(path, floors):
    best = None
    for folder, n in floors.items():
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best[0]):
                best = (folder, n)
    return best


def resolve(root, src, inc):
    here = os.path.normpath(os.path.join(os.path.dirname(src), inc))
    if os.path.exists(os.path.join(root, here)):
        return here
    if os.path.exists(os.path.join(root, inc)):
        return os.path.normpath(inc)
    return None


def sources(root, floors):
    for top in sorted({f.split('/')[0] for f in floors}):
        base = os.path.join(root, top)
        for d, dirs, files in os.walk(base):
            dirs[:] = sorted(x for x in dirs if x != 'test')
            for name in sorted(files):
                if name.endswith(SOURCES):
                    yield os.path.relpath(os.path.join(d, name), root)


def includes(root, src):
    with open(os.path.join(root, src), encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                target = resolve(root, src, m.group(1))
                if target is not None:
                    yield number, target


def check(root, design):
    floors, allowed, rooms, rooms_allowed, face = read_design(design)
    link = os.path.dirname(face)
    faults = []
    for src in sources(root, floors):
        own = floor_of(src, floors)
        if own is None and src.startswith(HOST_PROGRAM):
            continue
        if own is None:
            faults.append(f'{src}: its folder is on no floor of the table')
            continue
        room = floor_of(src, rooms)
        if room is None and src.startswith(link + '/'):
            faults.append(f'{src}: its folder is in no room of the printer link')
            continue
        for number, target in includes(root, src):
            theirs = floor_of(target, floors)
            if theirs is not None and theirs[1] > own[1] and (src, target) not in allowed:
                faults.append(f'{src}:{number}: includes {target} (floor {theirs[1]}, '
                              f'{theirs[0]}) from floor {own[1]} ({own[0]})')
                continue
            if not target.startswith(link + '/'):
                continue
            if room is None:
                if target != face:
                    faults.append(f'{src}:{number}: includes {target}; other folders '
                                  f'include only {face}')
                continue
            theirs = floor_of(target, rooms)
            if theirs is not None and theirs[1] > room[1] and \
                    (src, target) not in rooms_allowed:
                faults.append(f'{src}:{number}: includes {target} (room {theirs[1]}, '
                              f'{theirs[0]}) from room {room[1]} ({room[0]})')
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--root', default=os.path.join(os.path.dirname(__file__), '..'))
    ap.add_argument('--design')
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    design = args.design or os.path.join(root, 'docs', 'design.md')
    faults = check(root, design)
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} include(s) point up a floor or room (docs/design.md, '
              f'"Floors", "Rooms of the printer link")')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
