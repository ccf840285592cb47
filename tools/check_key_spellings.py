#!/usr/bin/env python3
"""Fails when one 32-bit value (a data-manager key, a channel-device ioctl or error number) is
defined in more than one place of the firmware.

Every such number has one definition, in the constants header of the component that owns it,
and every user includes that header. A definition is `NAME = 0xXXXXXXXX`, `NAME{0xXXXXXXXX}` or
`#define NAME 0xXXXXXXXX`, or an entry `KEY(NAME, 0xXXXXXXXX)` of a key list (config/keys/). Values that are the same number by coincidence (a mask, a magic word
of another meaning) are listed in tools/key_spellings_allowed.txt, one value a line with why.

    tools/check_key_spellings.py [--root DIR]
"""
import argparse
import collections
import os
import re
import sys

DEFINITION = re.compile(
    r'\b([A-Za-z_]\w*)\s*(?:=|\{)\s*\(?\s*(0x[0-9a-fA-F]{8})[uUlL]*\s*\)?\s*[;,}]'
    r'|#\s*define\s+([A-Za-z_]\w*)\s+\(?\s*(0x[0-9a-fA-F]{8})[uUlL]*\s*\)?\s*$'
    r'|\bKEY\(\s*([A-Za-z_]\w*)\s*,\s*(0x[0-9a-fA-F]{8})[uUlL]*\s*\)')
# The host program, the tests, the benchmarks and the tools are outside the firmware.
OUTSIDE = {'.git', 'host', 'tests', 'bench', 'tools', 'test', 'docs', 'cmake', 'scripts'}
SOURCES = ('.cpp', '.h', '.c')


def allowed_values(path):
    values = set()
    if not os.path.exists(path):
        return values
    with open(path, encoding='utf-8') as f:
        for line in f:
            word = line.split('#', 1)[0].split()
            if word:
                values.add(word[0].lower())
    return values


def definitions(root):
    found = collections.defaultdict(list)
    for d, dirs, files in os.walk(root):
        rel = os.path.relpath(d, root)
        dirs[:] = sorted(x for x in dirs
                         if x not in OUTSIDE and not x.startswith('build') and not x.startswith('.'))
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.normpath(os.path.join(rel, name))
            with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    code = line.split('//', 1)[0]
                    for m in DEFINITION.finditer(code):
                        ident = m.group(1) or m.group(3) or m.group(5)
                        value = (m.group(2) or m.group(4) or m.group(6)).lower()
                        found[value].append((path, number, ident))
    return found


def check(root, allowed_file=None):
    allowed = allowed_values(allowed_file or
                             os.path.join(root, 'tools', 'key_spellings_allowed.txt'))
    faults = []
    for value, places in sorted(definitions(root).items()):
        if len(places) > 1 and value not in allowed:
            where = ', '.join(f'{p}:{n} {ident}' for p, n, ident in places)
            faults.append(f'{value} defined {len(places)} times: {where}')
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--root', default=os.path.join(os.path.dirname(__file__), '..'))
    ap.add_argument('--allowed')
    args = ap.parse_args()
    faults = check(os.path.abspath(args.root), args.allowed)
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} value(s) have more than one definition: '
              'define each once, in its owner\'s constants header')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
