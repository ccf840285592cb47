"""What the assembled card wires together: the administrator password set through the console,
a status warning raised and read back, the default host name from the manufacturing record's
address, and a fatal error whose diagnostic page reaches the simulated printer."""
import glob
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

READY = "placeholders in use"
PASSWORD = "0x98011020"
HOST_NAME, WARNINGS_IPV4 = "0x98011007", "0x104d0022"
FAST = ["--time-scale", "100"]


def factory_mac(card):
    mac = re.search(r"MAC Address:\s+((?:[0-9a-f]{2} ){6})", card.debug("nvram"))
    return bytes.fromhex(mac.group(1).replace(" ", ""))


def dm_value(card, key):
    out = card.debug("dm get " + key)
    m = re.search(r"dm: %s\[0\] = (.*)" % key, out)
    return m.group(1).strip() if m else out


class CardWiring(unittest.TestCase):
    def test_password_and_host_name_come_from_the_station_address(self):
        with Card(args=FAST) as card:
            card.wait_for(READY, timeout=60)
            mac = factory_mac(card)
            self.assertEqual(dm_value(card, "0x900c0000"), mac.hex())   # no address of its own
            self.assertEqual(dm_value(card, HOST_NAME), "NQX" + mac[3:].hex())
            self.assertIn("dm: set 0x98011020 ok", card.debug("dm set %s s3cret" % PASSWORD))
            self.assertEqual(dm_value(card, PASSWORD), "s3cret")
            # The password's key is made from the station address again after a restart.
            self.assertIn("dm: synced", card.debug("dm sync"))
            self.assertIn("ok resetting", card.ctl("reset"))
            card.wait_for(READY, count=2, timeout=60)
            self.assertEqual(dm_value(card, PASSWORD), "s3cret")

    @unittest.skipUnless(netns.available(), "needs root for network namespaces")
    def test_a_status_warning_is_published(self):
        with netns.Pair("warn", card_address=False) as net, \
                Card(prefix=net.prefix(), args=FAST) as card:
            card.wait_for(READY, timeout=60)
            # A gateway outside the subnet is refused with a warning naming it.
            command = "ipv4 %s/%d 10.99.0.1" % (net.CARD4, net.PREFIX4)
            self.assertTrue(eventually(lambda: "ipv4: committed" in card.debug(command), 30),
                            card.log()[-2000:])
            def warning():
                try:
                    record = bytes.fromhex(dm_value(card, WARNINGS_IPV4))
                except ValueError:   # the record cannot be read (yet)
                    return 0, b""
                return int.from_bytes(record[:4], "little"), record[4:].rstrip(b"\0")
            self.assertTrue(eventually(lambda: warning()[1] == b"10.99.0.1"), card.log()[-2000:])
            self.assertNotEqual(warning()[0], 0)

    def test_a_fatal_error_prints_the_diagnostic_page(self):
        for verb in ("fatal", "fault"):
            with self.subTest(verb), Card(args=FAST) as card:
                card.wait_for(READY, timeout=60)
                card.wait_for("ezjStartup: Completed, exit")
                mac = factory_mac(card)
                self.assertIn("lm: %s in task" % verb, card.debug("lm " + verb))
                jobs = os.path.join(card.state, "printer", "jobs")

                def page():
                    for path in sorted(glob.glob(os.path.join(jobs, "job-*.prn"))):
                        with open(path, "rb") as f:
                            data = f.read()
                        if b"@PJL ENTER LANGUAGE=PCL" in data:
                            return data
                    return None
                self.assertTrue(eventually(lambda: page() is not None, 60), card.log()[-3000:])
                data = page()
                self.assertIn(b"HA: %s %s" % (mac[:3].hex().upper().encode(),
                                              mac[3:].hex().upper().encode()), data)
                self.assertIn(b"FWvers: ", data)
                self.assertTrue(data.endswith(b"\x1b%-12345X@PJL EOJ\n"), data[-40:])
                # The link then has the card restarted.
                card.wait_for("ezjStartup: Completed, exit", count=2, timeout=120)


if __name__ == "__main__":
    unittest.main()
