"""The state directory on a running card: it is the card's alone, flash programs that do not
reach the disk are reported as failed, and NVRAM writes meet the power-cut fault."""
import os
import re
import stat
import subprocess
import sys
import tempfile
import shutil
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402

READY = "placeholders in use"
POWER_CUT_EXIT = 75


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
                self.assertIn("dm: synced", card.debug("dm set 0x980b0025 private", "dm sync"))
                log = card.log()
                self.assertRegex(log, r"cardhost: the state directory .* was open to other users")
                self.assertEqual(modes(state), [])
        finally:
            os.umask(old)
        self.assertEqual(modes(state), [])
        # A state directory that is the card's alone is left as it is, without a word.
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
        with Card(state=state) as card:
            card.wait_for(READY, timeout=60)
            out = card.debug("sfs fill download/smallstack 65536 3")
            self.assertIn("sfs: write /sfs/download/smallstack failed", out)
            self.assertIn("fsvc: program of %s/image2.bin failed (no space)" % flash, card.log())
            # Everything that fits still works.
            self.assertIn("sfs: wrote 4096 bytes", card.debug("sfs fill small 4096 5"))

    def test_an_nvram_write_meets_the_power_cut(self):
        # A new card writes its image into the printer's NVRAM: some flash or NVRAM operation
        # of the start is cut inside that write.
        seen = set()
        for k in range(1, 60):
            state = os.path.join(self.root, "cut%d" % k)
            card = Card(state=state, args=["--power-cut-after", "%d:5" % k])
            card.start()
            try:
                card.wait_for("fsvc: power cut", timeout=60)
                self.assertEqual(card.proc.wait(20), POWER_CUT_EXIT)
            finally:
                card.stop()
            m = re.search(r"fsvc: power cut after flash operation \d+ \((\d+) of (\d+) bytes\) in (\S+)",
                          card.log())
            self.assertIsNotNone(m, card.log()[-2000:])
            device = m.group(3)
            seen.add(device)
            if device == "/dev/nvram_zji":
                with open(os.path.join(state, "printer", "engine_nvram.bin"), "rb") as f:
                    data = f.read()
                self.assertEqual(int(m.group(1)), 5)
                self.assertEqual(len(data), 1024)
                return
        self.fail("no NVRAM write was cut; devices cut: %s" % sorted(seen))


if __name__ == "__main__":
    unittest.main()
