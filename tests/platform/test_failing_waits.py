"""A loop whose wait keeps failing backs off instead of spinning, logs the failure once and
carries on once the wait works again: the raw-printing service waiting for its run
conditions, the syslog monitor and the TCP/IP manager, each with its selects made to fail for
a second (console "selectfault")."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

FAIL_MS = 1000
# A loop that retried at once would fail hundreds of thousands of selects in that second; one
# that backs off from a tick up to a second fails about eight.
MOST_FAILURES = 50


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class FailingWaits(unittest.TestCase):
    def test_each_loop_backs_off_logs_once_and_recovers(self):
        with netns.Pair("waits", card_address=False) as net, \
                Card(prefix=net.prefix()) as card:
            card.wait_for("placeholders in use", timeout=60)
            # Without an address the raw-printing service waits for its run conditions.
            # Each loop sits in its wait: a first change record brings it into the failing
            # selects, a second one after them shows it waiting again.
            def dm_set(key, value):
                return lambda: self.assertIn("ok", card.debug("dm set %s %d" % (key, value)))

            # Nor an IPv6 configuration: IPv6 is switched off.
            dm_set("0x08090035", 0)()
            self.assertTrue(eventually(lambda: "ipv6: state 0 " in card.debug("ipv6"), 20))

            def address():
                dm_set("0x8801200c", 1)()
                net.configure_card(card)

            rows = (
                ("tSyslog", "syslog: the monitor's wait failed",
                 "syslog: the monitor's wait works again",
                 dm_set("0x08012014", 1), dm_set("0x08012014", 0)),
                ("pellTCPMGR", "tcpMgr: the wait failed", "tcpMgr: the wait works again",
                 dm_set("0x88011036", 1), dm_set("0x88011036", 0)),
                ("pellp9100", "p9100: the wait for the run conditions failed",
                 "p9100: the wait for the run conditions works again",
                 dm_set("0x8801200c", 0), address),
            )
            for task, failed, recovered, first, second in rows:
                with self.subTest(task=task):
                    out = card.debug("selectfault %s %d" % (task, FAIL_MS))
                    self.assertIn("selects of %s fail" % task, out)
                    first()
                    over = lambda: ", over" in card.debug("selectfault")
                    self.assertTrue(eventually(over, 10, 0.1))
                    count = int(re.search(r"selectfault: (\d+) selects failed",
                                          card.debug("selectfault")).group(1))
                    self.assertGreater(count, 0)
                    self.assertLess(count, MOST_FAILURES)
                    second()
                    log = card.wait_for(recovered, timeout=20)
                    self.assertEqual(log.count(failed), 1, log[-3000:])
            self.assertTrue(eventually(lambda: ":9100" in net.in_card("ss", "-ltnH").stdout, 20))


if __name__ == "__main__":
    unittest.main()
