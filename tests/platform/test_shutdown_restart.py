"""A shutdown of the card ends in a restart through the host, and the card comes back with its
stored state; a reset on the control socket does the same."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.wait import eventually  # noqa: E402

STARTED = "ezjStartup: Completed, exit"
PERSISTENT_KEY = "0x980b0025"   # a persistent string key of the printer link


def wait_idle(card, timeout=30):
    """The system manager's task runs once start-up reached its activate entries."""
    return eventually(lambda: "SYSMGR_STATE_IDLE" in card.debug("sysmgr"), timeout, 0.2)


class ShutdownRestart(unittest.TestCase):
    def test_shutdown_restarts_the_card_with_its_state(self):
        with Card() as card:
            card.wait_for(STARTED)
            pid = card.proc.pid
            # After start-up, which formats a new card's flash.
            self.assertTrue(wait_idle(card))
            self.assertIn("pstore: wrote 4 bytes", card.debug("pstore write 2 64512 5a5b5c5d"))
            # A change the persistence task has not saved yet goes to flash with the shutdown.
            card.debug("dm set %s before-shutdown" % PERSISTENT_KEY)
            self.assertIn("sysmgr: shutting down", card.debug("sysmgr shutdown"))
            log = card.wait_for(STARTED, count=2, timeout=60)
            self.assertIn("sysBspShutdown() not present! shutdown needs it! shutdown\n", log)
            self.assertIn("host: card restart requested", log)
            self.assertEqual(card.proc.pid, pid)   # reloaded in the same process
            self.assertIn("pstore 2 0xfc00: 5a 5b 5c 5d", card.debug("pstore read 2 64512 4"))
            # The key is created again once the restarted printer link has come up.
            self.assertTrue(wait_idle(card))
            self.assertTrue(eventually(
                lambda: "before-shutdown" in card.debug("dm get " + PERSISTENT_KEY), 30),
                card.debug("dm get " + PERSISTENT_KEY))

    def test_reset_on_the_control_socket_brings_the_card_back(self):
        with Card() as card:
            card.wait_for(STARTED)
            self.assertTrue(wait_idle(card))
            self.assertIn("pstore: wrote 4 bytes", card.debug("pstore write 2 65024 01020304"))
            self.assertIn("ok resetting", card.ctl("reset"))
            card.wait_for(STARTED, count=2, timeout=60)
            self.assertIn("pstore 2 0xfe00: 01 02 03 04", card.debug("pstore read 2 65024 4"))
            self.assertTrue(wait_idle(card))


if __name__ == "__main__":
    unittest.main()
