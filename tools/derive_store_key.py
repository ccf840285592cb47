#!/usr/bin/env python3
"""Derives a card's device key of the store cipher from the seed of its secure store.

Written apart from the firmware, from the description of the derivation, so that a test can
check the firmware's key and cipher from outside (the key then deciphers with `openssl enc`).

  derive_store_key.py --key-table HEX (--seed HEX | --store security.bin)

The key table is the card's setting store_cipher.key_table (16 entries of 32 bytes); it may
also be read from a settings file with --settings. The key is printed as hex on stdout.
"""
import argparse
import hashlib
import sys

SEED_OFFSET = 17
SEED_SIZE = 64
NO_KEY_VERSION = b"SECSTORE_1.0\0"


def h(data):
    return hashlib.sha256(data).digest()


def derive(seed, table):
    a = h(seed)
    b = h(a)
    t = bytearray(b)
    for i in range(16):
        t[i] = b[i] ^ b[16 + i]
    picked = bytes(seed[(seed[4] + k) % SEED_SIZE] for k in range(6))
    c = h(picked)
    t = bytearray(x ^ y for x, y in zip(t, c))
    m = h(table[t[31] % 16])
    t = bytes(x ^ y for x, y in zip(t, m))
    return h(t)


def table_from_settings(path):
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0]
            if "=" in line:
                name, value = (s.strip() for s in line.split("=", 1))
                if name == "store_cipher.key_table":
                    return value
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key-table")
    ap.add_argument("--settings")
    ap.add_argument("--seed")
    ap.add_argument("--store")
    args = ap.parse_args()
    table_hex = args.key_table or (table_from_settings(args.settings) if args.settings else None)
    if not table_hex:
        ap.error("no key table")
    raw = bytes.fromhex(table_hex)
    if len(raw) != 16 * 32:
        ap.error("the key table is not 512 bytes")
    table = [raw[i * 32:(i + 1) * 32] for i in range(16)]
    if args.seed:
        seed = bytes.fromhex(args.seed)
    elif args.store:
        with open(args.store, "rb") as f:
            header = f.read(SEED_OFFSET + SEED_SIZE)
        if header[:len(NO_KEY_VERSION)] == NO_KEY_VERSION:
            sys.exit("the store has no device key")
        seed = header[SEED_OFFSET:SEED_OFFSET + SEED_SIZE]
    else:
        ap.error("no seed")
    if len(seed) != SEED_SIZE:
        ap.error("the seed is not 64 bytes")
    print(derive(seed, table).hex())


if __name__ == "__main__":
    main()
