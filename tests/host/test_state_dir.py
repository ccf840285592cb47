"""The state directory on a running card: it is the card's alone, and flash programs that do
not reach the disk are reported as failed."""
import os
import stat
import subprocess
import sys
import tempfile
import shutil
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness import card as card_harness  # noqa: E402
from harness.card import Card  # noqa: E402

READY = "placeholders in use"


def modes(root):
    """Every entry below root (root included) whose mode lets group or others in."""
    loose = []
    for top, dirs, files in os.walk(root):
        for name in [top] + [os.path.join(top, n) for n in dirs + files]:
            st = os.lstat(name)
            if not stat.S_ISLNK(st.st_mode) and st.st_mode & 0o077:
                loose.append("%s %o" % (os.path.relpath(name, root), st.st_mode & 0o777))
    return sorted(set(loose))


class StateDir(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="card-state-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_the_state_directory_is_the_cards_alone(self):
        state = os.path.join(self.root, "st")
        old = os.umask(0)
        try:
            # Left open by an older build or a careless user, and started with a lax umask.
            os.makedirs(os.path.join(state, "card"), 0o755)
            with open(os.path.join(state, "settings.conf"), "w") as f:
                f.write("# nothing set\n")
            os.chmod(os.path.join(state, "settings.conf"), 0o644)
            with Card(state=state) as card:
                card.wait_for(READY, timeout=60)
                log = card.log()
                self.assertRegex(log, r"cardhost: the state directory .* was open to other users")
                self.assertEqual(modes(state), [])
        finally:
            os.umask(old)
        self.assertEqual(modes(state), [])
        # A state directory that is the card's alone is left as it is, without a word.
        os.remove(os.path.join(state, "console.log"))
        with Card(state=state) as card:
            card.wait_for(READY, timeout=60)
            self.assertNotIn("was open to other users", card.log())

    def test_a_program_that_does_not_fit_the_disk_is_reported_as_failed(self):
        state = os.path.join(self.root, "st")
        flash = os.path.join(state, "card", "flash")
        os.makedirs(flash)
        # The three partitions take 192 KiB: a 64 KiB image finds no room.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=208k,mode=0700", "tmpfs", flash], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", flash])
        # The built module is loaded as it is: its image would not fit this flash either.
        module = os.path.join(card_harness.BIN, "..", "lib", "mainimage.so")
        with Card(state=state, args=["--module", module]) as card:
            card.wait_for(READY, timeout=60)
            out = card.debug("sfs fill download/smallstack 65536 3")
            self.assertIn("sfs: write /sfs/download/smallstack failed", out)
            self.assertIn("fsvc: program of %s/image2.bin failed (no space)" % flash, card.log())
            # Everything that fits still works.
            self.assertIn("sfs: wrote 4096 bytes", card.debug("sfs fill small 4096 5"))


if __name__ == "__main__":
    unittest.main()
