#!/usr/bin/env python3
"""Fails when a firmware file includes a header of a higher floor.

The floors are read from the table under "## Floors" in docs/design.md: each row names a floor
number and its folders in backticks. The includes that the design allows against the order are
listed under "### Includes against the floors" as "- `FROM` includes `TO`: why". Unit-test
folders (`test/`) and the host program's own folders are outside the check.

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
SOURCES = ('.cpp', '.h', '.c')
# The host program's own folders (all of host/ but the seam the table names) are not firmware.
HOST_PROGRAM = 'host/'


def read_design(path):
    floors, allowed = {}, set()
    section = None
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('## '):
                section = 'floors' if line.strip() == '## Floors' else None
                continue
            if section != 'floors':
                continue
            row = ROW.match(line)
            if row:
                for folder in TICKS.findall(row.group(2)):
                    floors[folder.rstrip('/')] = int(row.group(1))
                continue
            exc = EXCEPTION.match(line)
            if exc:
                allowed.add((exc.group(1), exc.group(2)))
    if not floors:
        sys.exit(f'{path}: no floor table under "## Floors"')
    return floors, allowed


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


def check(root, design):
    floors, allowed = read_design(design)
    faults = []
    for src in sources(root, floors):
        own = floor_of(src, floors)
        if own is None and src.startswith(HOST_PROGRAM):
            continue
        if own is None:
            faults.append(f'{src}: its folder is on no floor of the table')
            continue
        with open(os.path.join(root, src), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, src, m.group(1))
                if target is None:
                    continue
                theirs = floor_of(target, floors)
                if theirs is None or theirs[1] <= own[1]:
                    continue
                if (src, target) in allowed:
                    continue
                faults.append(f'{src}:{number}: includes {target} (floor {theirs[1]}, '
                              f'{theirs[0]}) from floor {own[1]} ({own[0]})')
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
        print(f'{len(faults)} include(s) point up a floor (docs/design.md, "Floors")')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
