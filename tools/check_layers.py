#!/usr/bin/env python3
"""Fails when a firmware file includes a header of a higher floor, a header of another folder
of its own step, a header of the host program outside the seam, or, inside a subsystem that has rooms, a
header of a higher room (or, from outside it, one that is not among its faces).

The floors are read from the table under "## Floors" in docs/design.md: each row names a floor
number and its folders in backticks. A floor may be ordered in steps (rows "5.1", "5.2", ...):
a folder on a step includes folders of lower steps only, never another folder of its own step.
The includes that the design allows against the order are listed in the section as
"- `FROM` includes `TO`: why". The line "The host seam: `HEADER`, `FOLDER`." names what the
firmware may include of `host/`; any other include of it fails. A subsystem's rooms are read
the same way from a table under a heading "### Rooms of ..." (a row may name a single file);
its line "The face for other folders: `HEADER`." (or "The faces ...: `A`, `B`.") names the
headers of the subsystem that files outside it may include. Unit-test folders (`test/`) and the
host program's own files are outside the check.

    tools/check_layers.py [--root DIR] [--design FILE]
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ROW = re.compile(r'^\|\s*(\d+)(?:\.(\d+))?\s*\|(.*?)\|')
TICKS = re.compile(r'`([^`]+)`')
EXCEPTION = re.compile(r'^-\s+`([^`]+)`\s+includes\s+`([^`]+)`')
FACE = re.compile(r'^The faces? for other folders:(.*)')
SEAM = re.compile(r'^The host seam:(.*)')
FLOORS = '## Floors'
ROOMS = '### Rooms of '
SOURCES = ('.cpp', '.h', '.c')
# The host program's own folders (all of host/ but the seam the design names) are not firmware.
HOST_PROGRAM = 'host/'


class Level:
    """A floor, or a step of one: ordered by (floor, step); a plain floor has no step."""

    def __init__(self, floor, step=None):
        self.floor, self.step = floor, step

    def key(self):
        return (self.floor, self.step or 0)

    def __gt__(self, other):
        return self.key() > other.key()

    def same_step(self, other):
        return self.step is not None and self.key() == other.key()

    def __str__(self):
        return f'{self.floor}' if self.step is None else f'{self.floor}.{self.step}'


def read_table(path, heading, lines=None):
    """The levels of the table under heading (folder or file -> Level), the allowed
    includes against them, the faces the section names (a list) and its host seam (a list)."""
    levels, allowed, face, seam = {}, set(), [], []
    depth = heading.split(' ')[0]
    inside = False
    if lines is None:
        with open(path, encoding='utf-8') as f:
            lines = f.readlines()
    for line in lines:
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
            step = int(row.group(2)) if row.group(2) else None
            for folder in TICKS.findall(row.group(3)):
                levels[folder.rstrip('/')] = Level(int(row.group(1)), step)
            continue
        exc = EXCEPTION.match(line)
        if exc:
            allowed.add((exc.group(1), exc.group(2)))
            continue
        named = FACE.match(line)
        if named:
            face = TICKS.findall(named.group(1))
        named = SEAM.match(line)
        if named:
            seam = [x.rstrip('/') for x in TICKS.findall(named.group(1))]
    return levels, allowed, face, seam


def read_design(path):
    floors, allowed, _, seam = read_table(path, FLOORS)
    if not floors:
        sys.exit(f'{path}: no floor table under "{FLOORS}"')
    if not seam:
        sys.exit(f'{path}: no line "The host seam: ..." under "{FLOORS}"')
    with open(path, encoding='utf-8') as f:
        lines = f.readlines()
    houses = []
    for heading in [x.strip() for x in lines if x.startswith(ROOMS)]:
        rooms, rooms_allowed, faces, _ = read_table(path, heading, lines)
        if not rooms or not faces:
            sys.exit(f'{path}: no room table with its faces under "{heading}"')
        tops = {r.split('/')[0] for r in rooms}
        if len(tops) != 1:
            sys.exit(f'{path}: the rooms under "{heading}" are not of one folder')
        houses.append(House(heading[4:], tops.pop(), rooms, rooms_allowed, faces))
    if not houses:
        sys.exit(f'{path}: no room table under a heading "{ROOMS}..."')
    return floors, allowed, seam, houses


class House:
    """A subsystem with rooms: its folder, the rooms, the includes allowed against them and
    the headers other folders may include."""

    def __init__(self, name, folder, rooms, allowed, faces):
        self.name, self.folder, self.rooms = name, folder, rooms
        self.allowed, self.faces = allowed, faces

    def holds(self, path):
        return path.startswith(self.folder + '/')


def in_seam(path, seam):
    return any(path == s or path.startswith(s + '/') for s in seam)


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
    floors, allowed, seam, houses = read_design(design)
    faults = []
    for src in sources(root, floors):
        own = floor_of(src, floors)
        host = src.startswith(HOST_PROGRAM) and not in_seam(src, seam)
        if own is None and host:
            continue
        if own is None:
            faults.append(f'{src}: its folder is on no floor of the table')
            continue
        home = next((h for h in houses if h.holds(src)), None)
        room = floor_of(src, home.rooms) if home else None
        if home and room is None:
            faults.append(f'{src}: its folder is in no room of the table "{home.name}"')
            continue
        for number, target in includes(root, src):
            if not host and target.startswith(HOST_PROGRAM) and not in_seam(target, seam):
                faults.append(f'{src}:{number}: includes {target} of the host program; '
                              f'the firmware includes of it only {", ".join(seam)}')
                continue
            theirs = floor_of(target, floors)
            if theirs is not None and (src, target) not in allowed:
                if theirs[1] > own[1]:
                    faults.append(f'{src}:{number}: includes {target} (floor {theirs[1]}, '
                                  f'{theirs[0]}) from floor {own[1]} ({own[0]})')
                    continue
                if theirs[0] != own[0] and theirs[1].same_step(own[1]):
                    faults.append(f'{src}:{number}: includes {target} ({theirs[0]}) from '
                                  f'{own[0]}, beside it on floor {own[1]}')
                    continue
            house = next((h for h in houses if h.holds(target)), None)
            if house is None:
                continue
            if house is not home:
                if target not in house.faces:
                    faults.append(f'{src}:{number}: includes {target}; other folders '
                                  f'include only {", ".join(house.faces)}')
                continue
            theirs = floor_of(target, home.rooms)
            if theirs is not None and theirs[1] > room[1] and \
                    (src, target) not in home.allowed:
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
        print(f'{len(faults)} include(s) point up a floor or room, across a step or into '
              f'the host program (docs/design.md, "Floors" and the "Rooms of" tables)')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
