#!/usr/bin/env python3
"""Names the tests of a ctest run with "--repeat until-pass:N" that passed only on a repeat.

Reads ctest's output (the log test-all writes) and prints one line for each such test, with
the outcomes of its earlier runs. A test that passes only on a repeat is a fault to mend: the
exit status is 1 when there is one, 0 when every test that passed passed at its first run.

    tools/ctest_reruns.py [--suite NAME] LOG
"""
import argparse
import re
import sys

# "1/4 Test #2: name ....***Failed    0.01 sec", "    Test #2: name ....   Passed    0.00 sec"
RESULT = re.compile(r'^\s*(?:\d+/\d+\s+)?Test\s+#\d+:\s+(\S+)\s+\.*\s*(\*\*\*)?(.+?)\s+[\d.]+\s+sec')


def outcomes(lines):
    """Each test's outcomes in the order its runs ended."""
    runs = {}
    for line in lines:
        m = RESULT.match(line)
        if m:
            runs.setdefault(m.group(1), []).append(m.group(3).strip())
    return runs


def passed_on_a_repeat(runs):
    """(test, earlier outcomes) for the tests whose last run passed after one that did not."""
    return [(name, seen[:-1]) for name, seen in runs.items()
            if len(seen) > 1 and seen[-1] == 'Passed']


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--suite', default='tests')
    ap.add_argument('log')
    args = ap.parse_args()
    with open(args.log, errors='replace') as f:
        repeats = passed_on_a_repeat(outcomes(f))
    for name, earlier in repeats:
        print(f'test-all: {args.suite}: {name} passed only on run {len(earlier) + 1} '
              f'(before: {", ".join(earlier)}): a fault to mend')
    return 1 if repeats else 0


if __name__ == '__main__':
    sys.exit(main())
