#!/usr/bin/env python3
"""Fails when the firmware reads, writes or creates a data-manager key that the key catalogue
does not list.

The catalogue is the union of the owners' key lists in config/keys/ (`KEY(name, value)`). A
key is taken from the key argument of a data-manager call (dmGet*, dmSet*, dmCreate*,
dmIncrement, dmValidate*, dmDestroy, dmList*) or of a session call (tmGetValue, tmSetValue,
tmFillSessObj*) when it is a hexadecimal number or a name that some firmware file defines as
one; arguments that are variables are left to the catalogue's run-time check.

    tools/check_key_reads.py [--root DIR]
"""
import argparse
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_key_spellings  # noqa: E402

CALL = re.compile(r'\b(dm(?:Get|Set|Create|Increment|Validate|Destroy|List)\w*'
                  r'|tm(?:GetValue|SetValue|FillSessObj\w+))\s*\(')
KEY_ENTRY = re.compile(r'\bKEY\(\s*(\w+)\s*,\s*(0x[0-9a-fA-F]{8})')
NUMBER = re.compile(r'0x[0-9a-fA-F]{8}')


def catalogue(root):
    keys = set()
    for path in glob.glob(os.path.join(root, 'config', 'keys', '*.h')):
        with open(path, encoding='utf-8') as f:
            keys |= {v.lower() for _, v in KEY_ENTRY.findall(f.read())}
    return keys


def key_argument(text, start, session_call):
    depth, arg, args = 0, '', []
    for ch in text[start:start + 400]:
        if ch in '([{':
            depth += 1
        elif ch in ')]}':
            if depth == 0:
                args.append(arg)
                break
            depth -= 1
        if ch == ',' and depth == 0:
            args.append(arg)
            arg = ''
            if len(args) > 1:
                break
            continue
        arg += ch
    want = 1 if session_call else 0
    return args[want].strip() if len(args) > want else ''


def reads(root):
    names = {}
    for value, places in check_key_spellings.definitions(root).items():
        for _, _, ident in places:
            names.setdefault(ident, set()).add(value)
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x not in check_key_spellings.OUTSIDE
                         and not x.startswith('build') and not x.startswith('.'))
        for name in sorted(files):
            if not name.endswith(check_key_spellings.SOURCES):
                continue
            path = os.path.relpath(os.path.join(d, name), root)
            with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
                text = re.sub(r'//[^\n]*', '', f.read())
            for m in CALL.finditer(text):
                arg = key_argument(text, m.end(), m.group(1).startswith('tm'))
                arg = re.sub(r'^(?:uint32_t|int)\s*\(\s*(.*)\)$', r'\1', arg)
                line = text.count('\n', 0, m.start()) + 1
                if NUMBER.fullmatch(arg.rstrip('uU')):
                    yield path, line, arg, {arg[:10].lower()}
                    continue
                ident = arg.split('::')[-1]
                if re.fullmatch(r'\w+', ident) and ident in names:
                    yield path, line, arg, names[ident]


def check(root):
    known = catalogue(root)
    faults = []
    for path, line, arg, values in reads(root):
        if not values & known:
            faults.append(f'{path}:{line}: key {arg} ({", ".join(sorted(values))}) '
                          'is in no owner\'s list of config/keys/')
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--root', default=os.path.join(os.path.dirname(__file__), '..'))
    args = ap.parse_args()
    faults = check(os.path.abspath(args.root))
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} key use(s) outside the catalogue: list each key in its owner\'s '
              'header of config/keys/')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
