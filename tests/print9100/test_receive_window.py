"""The receive window of raw printing is set by name (console "p9100 window", also through
cardctl) and holds from the next connection on: the card's socket of that connection gets a
receive buffer of the new window."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card, tool  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

HOLDING_CLIENT = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], 9100), timeout=5)
s.sendall(b"abc")
print("connected", flush=True)
sys.stdin.read()
"""


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class ReceiveWindow(unittest.TestCase):
    def test_a_new_window_holds_from_the_next_connection(self):
        with netns.Pair("window", card_address=False) as net, \
                Card(prefix=net.prefix()) as card:
            net.configure_card(card)
            self.assertTrue(eventually(lambda: ":9100" in net.in_card("ss", "-ltnH").stdout, 20))
            self.assertIn("p9100: window 32120", card.debug("p9100 window"))
            for bytes_ in (8000, 50000, 2000):
                with self.subTest(window=bytes_):
                    r = subprocess.run([tool("cardctl"), "--state", card.state, "console",
                                        "p9100", "window", str(bytes_)],
                                       capture_output=True, text=True, timeout=20)
                    self.assertIn("p9100: window %d from the next connection on" % bytes_,
                                  r.stdout)
                    client = net.lan_popen("python3", "-c", HOLDING_CLIENT, net.CARD4,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           text=True)
                    try:
                        self.assertEqual(client.stdout.readline().strip(), "connected")

                        def buffer():
                            out = net.in_card("ss", "-tmnH", "state", "established",
                                              "( sport = :9100 )").stdout
                            m = re.search(r"\brb(\d+)", out)
                            return int(m.group(1)) if m else None
                        # Linux doubles the size it is given, for its own bookkeeping.
                        self.assertTrue(eventually(lambda: buffer() == 2 * bytes_, 10), buffer())
                    finally:
                        client.stdin.close()
                        client.wait(10)
            for bad in ("65536", "-1", "lots"):
                with self.subTest(bad=bad):
                    self.assertIn("usage", card.debug("p9100 window " + bad))
            self.assertIn("p9100: window 2000", card.debug("p9100 window"))


if __name__ == "__main__":
    unittest.main()
