"""The flash file system on a running card: power cuts at every flash operation of a write,
with torn last operations, and the independent inspector of the partitions."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from harness.card import Card  # noqa: E402
import sfsdump  # noqa: E402

# The end of the start-up sequence: its own flash writes are done by then.
READY = "placeholders in use"
POWER_CUT_EXIT = 75
TORN_SIZES = (0, 1, 13, 511)
FLASH_FILES = ("cfg0.bin", "cfg1.bin")


def pattern(size, seed):
    """The contents the card's "sfs fill" writes."""
    return bytes(ord("A") + (i * 7 + seed * 13 + i // 97) % 53 for i in range(size))


def summary(size, seed):
    return "size %d crc 0x%04x" % (size, sfsdump.crc16_arc(pattern(size, seed)))


def flash_ops(card):
    status = card.ctl("status")
    return sum(int(n) for n in re.findall(r"(?:erase|program)=(\d+)", status))


def sums(card, *paths):
    out = card.debug("sfs mount", *("sfs sum " + p for p in paths))
    result = {}
    for p in paths:
        m = re.search(re.escape("sfs: " + p) + r" (size \d+ crc 0x[0-9a-f]{4})", out)
        result[p] = m.group(1) if m else None
    return result


# These cards start many times and never use their network: the integrated MAC's board starts
# in a second, the RTL8139C+'s driver runs its loopback self-test first.
FAST_BOARD = "zkmac"


class PowerCut(unittest.TestCase):
    # Each scenario: the writes that make the card's flash before, and the write that is cut.
    SCENARIOS = (
        ("appended", [("/data", 3000, 1)], ("/data", 4000, 2)),
        ("compacted", [("/data", 30000, 1), ("/data", 30000, 2), ("/data", 30000, 3)], ("/data", 30000, 4)),
    )

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="card-sfs-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def baseline(self, writes):
        state = os.path.join(self.root, "baseline")
        with Card(board=FAST_BOARD, state=state) as card:
            card.wait_for(READY)
            lines = ["sfs mount", "sfs fill /other 700 9"]
            lines += ["sfs fill %s %d %d" % w for w in writes]
            out = card.debug(*lines)
            self.assertEqual(out.count("sfs: wrote"), len(lines) - 1, out)
            # The flash as these writes left it: an orderly stop would add the settings' store.
            card.stop(signal.SIGKILL)
        for leftover in ("ctl.sock", "skdb.sock"):
            if os.path.exists(os.path.join(state, leftover)):
                os.remove(os.path.join(state, leftover))
        return state

    def restore(self, baseline, name):
        state = os.path.join(self.root, name)
        shutil.rmtree(state, ignore_errors=True)
        shutil.copytree(baseline, state, ignore=shutil.ignore_patterns("*.sock", "console.log"))
        return state

    def test_every_operation_of_a_write_with_torn_sizes(self):
        for name, writes, cut in self.SCENARIOS:
            path, size, seed = cut
            old = summary(*writes[-1][1:])
            new = summary(size, seed)
            baseline = self.baseline(writes)
            with Card(board=FAST_BOARD, state=self.restore(baseline, "dry")) as card:
                card.wait_for(READY)
                card.debug("sfs mount")
                before = flash_ops(card)
                self.assertIn("sfs: wrote", card.debug("sfs fill %s %d %d" % cut))
                count = flash_ops(card) - before
            self.assertGreaterEqual(count, 8 if name == "compacted" else 2, name)
            for k in range(1, count + 1):
                for torn in TORN_SIZES:
                    with self.subTest(scenario=name, operation=k, torn=torn):
                        self.cut_and_check(baseline, cut, k, torn, old, new)

    def cut_and_check(self, baseline, cut, k, torn, old, new):
        state = self.restore(baseline, "run")
        card = Card(board=FAST_BOARD, state=state)
        with card:
            card.wait_for(READY)
            card.debug("sfs mount")
            self.assertEqual(card.ctl("fault", "power-cut", str(k), str(torn)), "ok\n")
            try:
                card.debug("sfs fill %s %d %d" % cut)
            except (OSError, AssertionError):
                pass   # the host went down in the middle of the session
            self.assertEqual(card.proc.wait(20), POWER_CUT_EXIT)
            for leftover in ("console.log", "ctl.sock", "skdb.sock"):
                if os.path.exists(os.path.join(state, leftover)):
                    os.remove(os.path.join(state, leftover))
            card.start()
            card.wait_for(READY)
            got = sums(card, cut[0], "/other")
            self.assertIn(got[cut[0]], (old, new))
            self.assertEqual(got["/other"], summary(700, 9))
            out = card.debug("sfs fill /data 2000 77", "sfs sum /data")
            self.assertIn("sfs: /data " + summary(2000, 77), out)
            self.assertIn("ok resetting", card.ctl("reset"))
            card.wait_for(READY, count=2)
            self.assertEqual(sums(card, "/data")["/data"], summary(2000, 77))
            card.stop()
        image = sfsdump.load([state])
        self.assertEqual(image.problems, [])
        self.assertEqual(image.inodes[image.files()["/data"]][3], pattern(2000, 77))


class Inspector(unittest.TestCase):
    def test_inspector_reads_what_the_card_wrote(self):
        with Card() as card:
            card.wait_for(READY)
            card.debug("sfs mount", "sfs fill /data 47985 5", "sfs fill /notes 10 1", "sfs rm /notes",
                       "sfs fill /keep 600 2")
            card.stop()
            tool = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "sfsdump.py")
            r = subprocess.run([sys.executable, tool, card.state, "--check"], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("/data inode", r.stdout)
            self.assertIn("/keep inode", r.stdout)
            self.assertNotIn("/notes inode", r.stdout)
            self.assertIn("deleted", r.stdout)
            data = subprocess.run([sys.executable, tool, card.state, "--extract", "/data"],
                                  capture_output=True).stdout
            self.assertEqual(data, pattern(47985, 5))
            # A flipped data byte is found.
            image = sfsdump.load([card.state])
            number = image.files()["/keep"]
            sector = max((s for s in image.sectors if s.formatted), key=lambda s: s.generation)
            rec = [r for r in sector.records if r[1] == number][-1]
            cfg = os.path.join(card.state, "card/flash", FLASH_FILES[sector.physical])
            with open(cfg, "r+b") as f:
                f.seek(rec[0] + 10 + 11 + len("keep") + 5)
                b = f.read(1)
                f.seek(-1, 1)
                f.write(bytes([b[0] ^ 1]))
            r = subprocess.run([sys.executable, tool, card.state, "--check"], capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("CRC ERROR", r.stdout)


if __name__ == "__main__":
    unittest.main()
