"""The persistent key store on a running card: values across restarts, the store file on
flash, and power cuts at every flash operation of a save."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from harness.card import Card, tool  # noqa: E402
import sfsdump  # noqa: E402

READY = "placeholders in use"  # the end of the start-up sequence
POWER_CUT_EXIT = 75
# The save budget's start delay and periods run a hundred times faster.
ARGS = ["--time-scale", "100"]
KEY = "0x980b0025"      # a persistent string key of the printer link
TORN_SIZES = (0, 13)
STORE_SIZE = 47985
RESET_PERS = "0x89330002"   # 0x200: a cold reset at the next start
RESET_WIPE = "0x89330004"   # 1: the cold reset also wipes the secure store
SECURE_PAGE = 512
SECURE_COPY = 32256   # the second copy of the secure store


def flash_ops(card):
    return sum(int(n) for n in re.findall(r"(?:erase|program)=(\d+)", card.ctl("status")))


def value(card, attempts=50, key=KEY):
    """The key's text; its owner may create it a little after start-up."""
    for _ in range(attempts):
        out = card.debug("dm get " + key)
        m = re.search(re.escape("dm: %s[0] = " % key) + r"(\S*)", out)
        if m:
            return m.group(1)
        time.sleep(0.2)
    raise AssertionError("no value of %s:\n%s\n%s" % (key, out, card.log()[-3000:]))


def set_and_sync(card, text):
    value(card)   # the key exists
    out = card.debug("dm set %s %s" % (KEY, text), "dm sync")
    assert "dm: set %s ok" % KEY in out and "dm: synced" in out, out


def sync(card):
    assert "dm: synced" in card.debug("dm sync"), card.log()[-2000:]


def secure_store(state):
    with open(os.path.join(state, "card", "flash", "security.bin"), "rb") as f:
        return f.read(SECURE_PAGE)


def store_seeds(state):
    """The seeds of the secure store's copies (the card makes a store of its own at start)."""
    with open(os.path.join(state, "card", "flash", "security.bin"), "rb") as f:
        area = f.read()
    return {area[at + 17:at + 81] for at in (0, SECURE_COPY) if area[at:at + 13] == b"SECSTORE_1.1\0"}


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

    def test_a_change_made_just_before_a_host_stop_is_kept(self):
        # At the normal time scale the persistence task has not saved yet when the host is
        # told to go: only the card's shutdown can bring the change to flash.
        def cardctl(card, verb):
            out = subprocess.run([tool("cardctl"), "--state", card.state, verb],
                                 capture_output=True, text=True, timeout=20)
            self.assertEqual(out.returncode, 0, out.stderr)

        def ctl_stop(card):
            cardctl(card, "stop")
            self.assertEqual(card.proc.wait(20), 0)

        def sigint(card):
            card.proc.send_signal(signal.SIGINT)
            self.assertEqual(card.proc.wait(20), 0)

        def ctl_reset(card):
            cardctl(card, "reset")
            card.wait_for(READY, count=2, timeout=60)

        for name, go in (("cardctl stop", ctl_stop), ("SIGINT", sigint), ("cardctl reset", ctl_reset)):
            with self.subTest(name):
                state = os.path.join(self.root, name.replace(" ", "-"))
                card = Card(state=state)
                try:
                    card.start()
                    card.wait_for(READY, timeout=60)
                    value(card)   # the key exists
                    out = card.debug("dm set %s set-before-%s" % (KEY, name.replace(" ", "-")))
                    self.assertIn("dm: set %s ok" % KEY, out)
                    go(card)
                    if card.proc.poll() is not None:
                        os.remove(os.path.join(state, "console.log"))
                        card.start()
                        card.wait_for(READY, timeout=60)
                    self.assertEqual(value(card), "set-before-" + name.replace(" ", "-"))
                finally:
                    card.stop()

    def test_the_console_reads_decimal_and_hexadecimal_numbers_and_refuses_the_rest(self):
        method = "0x88011026"   # the configuration method, a 32-bit key of 0..32768
        with Card(state=os.path.join(self.root, "numbers"), args=ARGS) as card:
            card.wait_for(READY, timeout=60)
            value(card, key=method)
            for text, stored in (("0x10", "16"), ("0X80", "128"), ("8", "8"), ("0x8000 ", "32768"),
                                 ("0x", None), ("12abc", None), ("x1", None), ("-1", None),
                                 ("4294967296", None), ("0x100000000", None), ("0x0x10", None),
                                 ("", None)):
                with self.subTest(text=text):
                    before = value(card, key=method)
                    out = card.debug("dm set %s %s" % (method, text))
                    if stored is None:
                        self.assertIn("dm: bad number", out)
                        self.assertNotIn(" ok", out)
                        self.assertEqual(value(card, key=method), before)
                    else:
                        self.assertIn("dm: set %s ok" % method, out)
                        self.assertEqual(value(card, key=method), stored)

    def test_a_value_changed_by_its_setter_is_stored_as_the_key_holds_it(self):
        # IPv6 asked for while TCP/IP is off brings TCP/IP on with it.
        word = "0x8809000d"
        state = os.path.join(self.root, "st")
        card = self.start(state)
        try:
            # "zjconf" makes the word when its task starts, which may come after start-up's end.
            value(card, key=word)
            out = card.debug("dm set %s %d" % (word, 0xaa000016), "dm set %s %d" % (word, 0xaa000036),
                             "dm get " + word, "dm sync")
            self.assertIn("dm: %s[0] = %d" % (word, 0xaa00003e), out)
        finally:
            card.stop()
        card = self.start(state)
        try:
            self.assertEqual(value(card, key=word), str(0xaa00003e))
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

    def test_a_power_cut_in_a_cold_reset_with_wipe_never_keeps_the_secure_store(self):
        baseline = os.path.join(self.root, "baseline")
        card = self.start(baseline)
        try:
            self.assertIn("sfs: wrote", card.debug("sfs fill security/storage %d 7" % SECURE_PAGE))
        finally:
            card.stop()
        # From this start on the store is enciphered under the key of that secure store.
        card = self.start(baseline)
        try:
            set_and_sync(card, "old-value")
            out = card.debug("dm set %s 1" % RESET_WIPE, "dm set %s 512" % RESET_PERS, "dm sync")
            self.assertIn("dm: synced", out)
        finally:
            card.stop()
        self.assertNotEqual(secure_store(baseline), b"\xff" * SECURE_PAGE)
        old_seeds = store_seeds(baseline)
        self.assertTrue(old_seeds)
        # Every flash operation of the start that carries out the reset, until it is done.
        for k in range(1, 40):
            with self.subTest(operation=k):
                state = self.restore(baseline, "reset")
                card = Card(state=state, args=ARGS + ["--power-cut-after", "%d:13" % k])
                card.start()
                card.wait_for("fsvc: power cut", timeout=60)
                self.assertEqual(card.proc.wait(20), POWER_CUT_EXIT)
                finished = "dm: cold reset with wipe done" in card.log()
                for leftover in ("console.log", "ctl.sock", "skdb.sock"):
                    if os.path.exists(os.path.join(state, leftover)):
                        os.remove(os.path.join(state, leftover))
                card = self.start(state)
                try:
                    self.assertNotEqual(value(card), "old-value")
                finally:
                    card.stop()
                # The store after the reset is a new one: nothing of the old seed is left.
                self.assertFalse(old_seeds & store_seeds(state))
            if finished:
                break
        self.assertTrue(finished, "the reset never finished within the operations tried")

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
