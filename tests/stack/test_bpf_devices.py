"""The packet-capture devices on a running card: a BOOTP request written to "/bpf/bootp" goes
out as a broadcast that tcpdump on the client side sees, the client's reply is read back
through the device (after select) with its record header, and a filter that matches nothing
reads nothing within its time-out while other traffic flows."""
import os
import re
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

XID = "5a17c0de"


def reply_script(card_address):
    """Python run in the client namespace: a BOOTP reply (op 2) with the request's xid."""
    return ("import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('', 67)); "
            "s.sendto(bytes([2, 1, 6, 0]) + bytes.fromhex('%s') + bytes(292), ('%s', 68))"
            % (XID, card_address))


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class BpfDevices(unittest.TestCase):
    def test_bootp_write_and_read(self):
        with netns.Pair("bpf") as net, Card(prefix=net.prefix()) as card:
            card.wait_for("Attached IPv6 interface")
            self.assertTrue(eventually(lambda: net.in_lan("ping", "-c1", "-W1", net.CARD4).returncode == 0, 30))
            # The card's own address methods may ask too: the capture waits for this request's
            # transaction id (the four bytes after the UDP header's eight and BOOTP's four).
            dump = net.lan_popen("tcpdump", "-i", net.BRIDGE, "-n", "-l", "-v", "-c", "1",
                                 "udp dst port 67 and udp[12:4] = 0x" + XID, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            try:
                self.assertIn("listening on", dump.stderr.readline())
                self.assertIn("bpf: open", card.debug("bpf open /bpf/bootp %s udp dst port 68" % net.CARD_IF))
                # Right after the client's capture starts, the card's interface was seen not
                # running for a moment: the write is tried until it runs.
                self.assertTrue(eventually(
                    lambda: "bpf: bootp %s sent" % XID in card.debug("bpf bootp " + XID), 10))
                seen, _ = dump.communicate(timeout=10)
            finally:
                dump.kill()
                dump.wait()
                dump.stdout.close()
                dump.stderr.close()
            self.assertIn("0.0.0.0.68 > 255.255.255.255.67", seen)
            self.assertIn("Request", seen)
            self.assertIn("xid 0x" + XID, seen)

            r = net.in_lan("python3", "-c", reply_script(net.CARD4))
            self.assertEqual(r.returncode, 0, r.stderr)
            out = card.debug("bpf read 3000")
            m = re.search(r"record hdrlen 18 caplen (\d+) datalen (\d+) type 0800 udp 67->68 xid (\w+)", out)
            self.assertTrue(m, out)
            self.assertEqual(m.group(3), XID)
            self.assertEqual(m.group(1), m.group(2))
            self.assertEqual(int(m.group(1)), 14 + 20 + 8 + 300)

            # A filter that matches nothing: an empty read once the time-out has run, while the
            # client pings the card.
            ping = net.lan_popen("ping", "-c", "10", "-i", "0.1", net.CARD4, stdout=subprocess.DEVNULL)
            try:
                out = card.debug("bpf open /bpf/all_ip %s ether proto 0x88b5" % net.CARD_IF,
                                 "bpf read 800", "bpf close")
            finally:
                ping.wait(10)
            m = re.search(r"bpf: read (-?\d+) bytes in (\d+) ms", out)
            self.assertTrue(m, out)
            self.assertEqual(int(m.group(1)), 0)
            self.assertGreaterEqual(int(m.group(2)), 700)


if __name__ == "__main__":
    unittest.main()
