"""The secure store on a running card: item writes cut by kill -9 at random moments, a damaged
store replaced at the next start, and the settings that the store's device key enciphers."""
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(__file__))
from harness.card import Card  # noqa: E402
from harness.wait import eventually  # noqa: E402
import sec_card as sc  # noqa: E402

INSTALLED = "tSecUtils: the card's self-signed certificate is installed"
STARTED = "placeholders in use"
COPY = 32256   # bytes of one of the two copies in the secure-storage area


def ca_certificate(directory, name):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
                    "-out", name + ".pem", "-days", "30", "-subj", "/CN=" + name],
                   cwd=directory, capture_output=True, check=True)
    return subprocess.run(["openssl", "x509", "-in", name + ".pem", "-outform", "DER"], cwd=directory,
                          capture_output=True, check=True).stdout


class SecureStore(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.state = os.path.join(self.tmp.name, "state")
        self.card = Card(state=self.state, keep_state=True)
        self.starts = 0

    def tearDown(self):
        self.card.close()
        self.tmp.cleanup()

    def start(self):
        self.card.start()
        self.starts += 1
        self.card.wait_for(STARTED, count=self.starts, timeout=60)

    def kill(self):
        self.card.proc.send_signal(signal.SIGKILL)
        self.card.proc.wait(10)

    def test_writes_cut_by_kill_leave_a_store_that_opens_with_its_certificate(self):
        cas = [ca_certificate(self.tmp.name, "ca-one"), ca_certificate(self.tmp.name, "ca-two")]
        self.start()
        self.card.wait_for(INSTALLED, timeout=60)
        installed = sc.get_item(self.card, sc.CERT)
        rng = random.Random(39)
        written = 0
        while written < 50:
            lines = []
            for i in range(6):
                lines += sc.load(self.card, cas[(written + i) % 2]) + ["sec put " + sc.CA_CERT]
            done = []
            writer = threading.Thread(target=lambda: done.append(self.card.debug(*lines, timeout=30)))
            writer.start()
            time.sleep(rng.uniform(0.05, 0.6))
            self.kill()
            writer.join(30)
            written += 6
            self.start()
            out = self.card.log()
            self.assertNotIn("cannot be opened", out)
            self.assertNotIn("is damaged", out)
            self.assertEqual(sc.get_item(self.card, sc.CERT), installed)
            # The item written last is whole: one of the two certificates, or still empty.
            self.assertIn(sc.get_item(self.card, sc.CA_CERT), cas + [b""])
        self.card.stop()

    def test_a_damaged_store_is_replaced_and_the_settings_stay(self):
        self.start()
        self.card.wait_for(INSTALLED, timeout=60)
        first = sc.get_item(self.card, sc.CERT)
        # A persistent setting outlives restarts: its store is enciphered under the device key
        # that the secure store's seed gives.
        sc.set_key(self.card, sc.PROTOCOLS, 12)
        # The persistence task saves from its release on, 30 s after the start.
        self.assertTrue(eventually(lambda: "dm: synced" in self.card.debug("dm sync", timeout=60), 150, 1))
        self.card.stop()
        self.start()
        self.assertEqual(sc.key_value(self.card, sc.PROTOCOLS), 12)
        self.assertEqual(sc.get_item(self.card, sc.CERT), first)
        self.card.stop()
        # One byte flipped in each copy: the checksums fail.
        path = os.path.join(self.state, "card", "flash", "security.bin")
        with open(path, "r+b") as f:
            for at in (5000, COPY + 5000):
                f.seek(at)
                b = f.read(1)
                f.seek(at)
                f.write(bytes([b[0] ^ 0x40]))
        self.start()
        self.card.wait_for("secure store: /sfs/security/storage is damaged (checksum or version); "
                           "a new store replaces it")
        self.card.wait_for(INSTALLED, count=2, timeout=60)
        self.assertNotEqual(sc.get_item(self.card, sc.CERT), first)
        self.assertEqual(sc.key_value(self.card, sc.PROTOCOLS), 12)
        self.card.stop()


if __name__ == "__main__":
    unittest.main()
