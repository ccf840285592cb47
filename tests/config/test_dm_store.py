"""The persistent key store on a running card: values across restarts, the store file on
flash, and power cuts at every flash operation of a save."""
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from harness.card import Card  # noqa: E402
import sfsdump  # noqa: E402

READY = "placeholders in use"  # the end of the start-up sequence
POWER_CUT_EXIT = 75
# The save budget's start delay and periods run a hundred times faster.
ARGS = ["--time-scale", "100"]
KEY = "0x980b0025"      # a persistent string key of the printer link
TORN_SIZES = (0, 13)
STORE_SIZE = 47985


def flash_ops(card):
    return sum(int(n) for n in re.findall(r"(?:erase|program)=(\d+)", card.ctl("status")))


def value(card, attempts=50):
    """The key's text; the printer link may create it a little after start-up."""
    for _ in range(attempts):
        out = card.debug("dm get " + KEY)
        m = re.search(re.escape("dm: %s[0] = " % KEY) + r"(\S*)", out)
        if m:
            return m.group(1)
        time.sleep(0.2)
    raise AssertionError("no value of %s:\n%s\n%s" % (KEY, out, card.log()[-3000:]))


def set_and_sync(card, text):
    out = card.debug("dm set %s %s" % (KEY, text), "dm sync")
    assert "dm: set %s ok" % KEY in out and "dm: synced" in out, out


def sync(card):
    assert "dm: synced" in card.debug("dm sync"), card.log()[-2000:]


def store_file(state):
    image = sfsdump.load([state])
    files = image.files()
    return image, (image.inodes[files["/dm"]][3] if "/dm" in files else None)


class DmStore(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="card-dm-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, state):
        card = Card(state=state, args=ARGS)
        card.start()
        card.wait_for(READY, timeout=60)
        sync(card)
        return card

    def test_values_survive_a_restart_in_an_enciphered_store(self):
        state = os.path.join(self.root, "st")
        card = self.start(state)
        try:
            set_and_sync(card, "kept-across-restarts")
        finally:
            card.stop()
        image, data = store_file(state)
        self.assertEqual(image.problems, [])
        self.assertIsNotNone(data)
        self.assertEqual(len(data), STORE_SIZE)
        self.assertEqual(data[0], 0x11)
        self.assertNotIn(b"kept-across-restarts", data)
        card = self.start(state)
        try:
            self.assertEqual(value(card), "kept-across-restarts")
        finally:
            card.stop()

    def restore(self, baseline, name):
        state = os.path.join(self.root, name)
        shutil.rmtree(state, ignore_errors=True)
        shutil.copytree(baseline, state, ignore=shutil.ignore_patterns("*.sock", "console.log"))
        return state

    def test_a_power_cut_in_a_save_leaves_the_old_or_the_new_value(self):
        baseline = os.path.join(self.root, "baseline")
        card = self.start(baseline)
        try:
            set_and_sync(card, "old-value")
        finally:
            card.stop()
        card = self.start(self.restore(baseline, "dry"))
        try:
            before = flash_ops(card)
            set_and_sync(card, "new-value")
            count = flash_ops(card) - before
        finally:
            card.stop()
        self.assertGreaterEqual(count, 2)
        for k in range(1, count + 1):
            for torn in TORN_SIZES:
                with self.subTest(operation=k, torn=torn):
                    self.cut_and_check(baseline, k, torn)

    def cut_and_check(self, baseline, k, torn):
        state = self.restore(baseline, "run")
        card = self.start(state)
        try:
            self.assertEqual(card.ctl("fault", "power-cut", str(k), str(torn)), "ok\n")
            try:
                card.debug("dm set %s new-value" % KEY, "dm sync")
            except (OSError, AssertionError):
                pass   # the host went down in the middle of the session
            self.assertEqual(card.proc.wait(20), POWER_CUT_EXIT)
            for leftover in ("console.log", "ctl.sock", "skdb.sock"):
                if os.path.exists(os.path.join(state, leftover)):
                    os.remove(os.path.join(state, leftover))
            card.start()
            card.wait_for(READY, timeout=60)
            sync(card)
            self.assertIn(value(card), ("old-value", "new-value"))
            set_and_sync(card, "after-the-cut")
        finally:
            card.stop()
        image, data = store_file(state)
        self.assertEqual(image.problems, [])
        self.assertEqual(len(data or b""), STORE_SIZE)


if __name__ == "__main__":
    unittest.main()
