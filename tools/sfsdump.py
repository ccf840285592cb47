#!/usr/bin/env python3
"""Reads the flash file system of a card's configuration partitions on its own and checks it.

  sfsdump.py STATE_DIR | cfg0.bin cfg1.bin [--check] [--extract PATH] [--quiet]

Lists every sector header and every record with its checksum result, the files the newest
records make up, and what is wrong: records whose CRC-16/ARC does not match, logical sectors
with no copy or with more than one, a scratch sector that is not erased. --check makes the
exit status 1 when anything is wrong; --extract writes a file's contents to stdout.
Written from the format alone, apart from the firmware's own reader.
"""
import argparse
import os
import struct
import sys

PAGE = 512
SECTOR_MAGIC = b"SFS1.0"
RECORD_MAGIC = b"SFFSFILE"
DELETED = 0xFFFFFFFF
DIRECTORY = 0x4000
INODES = 26
SPECIAL = (1, 2, 25)


def crc16_arc(data, crc=0):
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def block(n):
    n = (n + PAGE - 1) // PAGE * PAGE
    return (n + 1) & ~1


class Sector:
    def __init__(self, physical, raw):
        self.physical = physical
        self.raw = raw
        self.formatted = raw[:6] == SECTOR_MAGIC
        if self.formatted:
            self.logical, self.generation, self.count = struct.unpack_from("<hHH", raw, 6)
        self.records = []      # (offset, inode, size, type, readonly, name, data, crc_ok)
        self.next_free = None

    def scan(self):
        off = block(12)
        size = len(self.raw)
        while off + 20 <= size:
            r = self.raw
            if r[off:off + 8] != RECORD_MAGIC:
                break
            hlen, inode, dsize, typ, ro = struct.unpack_from("<HHIHH", r, off + 8)
            if hlen < 12 or hlen > 11 + 60 or off + 10 + hlen > size:
                break
            name_bytes = r[off + 20:off + 10 + hlen]
            if name_bytes[-1:] != b"\0" or b"\0" in name_bytes[:-1]:
                break
            name = name_bytes[:-1].decode("latin-1")
            total = 10 + hlen + (0 if dsize in (0, DELETED) else dsize + 2)
            if off + total > size:
                break
            data, ok = b"", True
            if dsize not in (0, DELETED):
                data = r[off + 10 + hlen:off + 10 + hlen + dsize]
                stored = struct.unpack_from("<H", r, off + 10 + hlen + dsize)[0]
                ok = crc16_arc(data) == stored
            self.records.append((off, inode, dsize, typ, ro, name, data, ok))
            off += block(total)
        self.next_free = off

    def tail_erased(self):
        return all(b == 0xFF for b in self.raw[self.next_free:])

    def valid_records(self):
        return sum(1 for rec in self.records if rec[7] and rec[1] < INODES and rec[1] not in SPECIAL)


class Image:
    def __init__(self, sectors):
        self.sectors = sectors
        self.problems = []
        self.inodes = {}
        for s in sectors:
            if s.formatted:
                s.scan()
        by_logical = {}
        for s in sectors:
            if s.formatted:
                by_logical.setdefault(s.logical, []).append(s)
        logical_count = len(sectors) - 1
        for l in range(logical_count):
            copies = by_logical.get(l, [])
            if not copies:
                self.problems.append("logical sector %d has no copy" % l)
                continue
            if len(copies) > 1:
                self.problems.append("logical sector %d has %d copies" % (l, len(copies)))
            newest = max(copies, key=lambda s: s.generation)
            if newest.valid_records() < newest.count:
                self.problems.append("logical sector %d: %d valid records, header says %d"
                                     % (l, newest.valid_records(), newest.count))
            for rec in newest.records:
                off, inode, dsize, typ, ro, name, data, ok = rec
                if not ok:
                    self.problems.append("CRC error: sector %d offset 0x%x inode %d %s"
                                         % (newest.physical, off, inode, name))
                    continue
                if inode >= INODES or inode in SPECIAL:
                    self.problems.append("record of inode %d at 0x%x" % (inode, off))
                    continue
                if dsize == DELETED:
                    self.inodes.pop(inode, None)
                else:
                    self.inodes[inode] = (name, typ, ro, data)
        unused = [s for s in sectors if not s.formatted or s.logical >= logical_count]
        if len(unused) != 1 and not self.problems:
            self.problems.append("%d scratch sectors" % len(unused))
        for s in unused:
            if any(b != 0xFF for b in s.raw):
                self.problems.append("scratch sector %d is not erased" % s.physical)
        if 0 not in self.inodes or self.inodes[0][0] != "/" or self.inodes[0][1] != DIRECTORY:
            self.problems.append("no root directory")

    def files(self):
        """Path -> inode, walking the directories from the root."""
        out, pending, seen = {}, [(0, "")], {0}
        while pending:
            number, path = pending.pop()
            data = self.inodes[number][3]
            for i in range(0, len(data) - 1, 2):
                child = struct.unpack_from("<H", data, i)[0]
                if child in seen or child not in self.inodes:
                    continue
                seen.add(child)
                name, typ = self.inodes[child][0], self.inodes[child][1]
                out[path + "/" + name] = child
                if typ == DIRECTORY:
                    pending.append((child, path + "/" + name))
        return out


def load(paths):
    if len(paths) == 1 and os.path.isdir(paths[0]):
        base = os.path.join(paths[0], "card", "flash")
        paths = [os.path.join(base, "cfg0.bin"), os.path.join(base, "cfg1.bin")]
    sectors = []
    for i, p in enumerate(paths):
        with open(p, "rb") as f:
            sectors.append(Sector(i, f.read()))
    return Image(sectors)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--extract")
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    image = load(args.paths)
    if args.extract:
        files = image.files()
        path = "/" + args.extract.strip("/")
        if path not in files:
            sys.exit("no file " + path)
        sys.stdout.buffer.write(image.inodes[files[path]][3])
        return 0
    if not args.quiet:
        for s in image.sectors:
            if not s.formatted:
                erased = all(b == 0xFF for b in s.raw)
                print("physical %d: not formatted, %s" % (s.physical, "erased" if erased else "NOT erased"))
                continue
            print("physical %d: logical %d generation %d records %d" % (s.physical, s.logical, s.generation, s.count))
            for off, inode, dsize, typ, ro, name, data, ok in s.records:
                kind = "deleted" if dsize == DELETED else "size %d" % dsize
                print("  0x%04x inode %2d %-24s type 0x%04x ro %d %s %s"
                      % (off, inode, name, typ, ro, kind, "ok" if ok else "CRC ERROR"))
            print("  next free 0x%04x, %s" % (s.next_free, "erased after" if s.tail_erased() else "NOT erased after"))
        for path, number in sorted(image.files().items()):
            name, typ, ro, data = image.inodes[number]
            print("%s inode %d %s size %d crc 0x%04x%s" % (path, number, "dir" if typ == DIRECTORY else "file",
                                                          len(data), crc16_arc(data), " read-only" if ro else ""))
    for p in image.problems:
        print("problem: " + p)
    print("check: " + ("ok" if not image.problems else "%d problems" % len(image.problems)))
    return 1 if args.check and image.problems else 0


if __name__ == "__main__":
    sys.exit(main())
