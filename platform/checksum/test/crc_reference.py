#!/usr/bin/python3
"""Reference of the running checksum, written from its description alone.

Usage: crc_reference.py FILE [CHUNK]
Prints "checksum total step" in hex after summing FILE from a zeroed state, CHUNK bytes per
call (the whole file at once when no CHUNK is given).
"""
import sys


def reflected_table():
    table = []
    for n in range(256):
        value = n
        for _ in range(8):
            value = (value >> 1) ^ 0xEDB88320 if value & 1 else value >> 1
        table.append(value)
    table[0] = 0x7FFFFFFF
    return table


TABLE = reflected_table()


def add(state, data):
    checksum, total, step = state
    if not data:
        return state
    if checksum == 0 and total == 0:
        step = 0
    for byte in data:
        index = ((checksum >> 24) ^ byte) & 0xFF
        if index == 0:
            index = step
            step = (step + 1) % 256
        checksum = ((checksum << 8) & 0xFFFFFFFF) ^ TABLE[index]
    return checksum, total + len(data), step


def main():
    data = open(sys.argv[1], "rb").read()
    chunk = int(sys.argv[2]) if len(sys.argv) > 2 else max(len(data), 1)
    state = (0, 0, 0)
    for at in range(0, len(data), chunk):
        state = add(state, data[at:at + chunk])
    print("%08x %x %x" % state)


if __name__ == "__main__":
    main()
