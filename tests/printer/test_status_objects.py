"""The printer's Host Resources status objects, read with net-snmp's snmpget through a running
card, follow the conditions the printer reports: offline, paper out, a jam, and back."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

DEVICE_STATUS = "1.3.6.1.2.1.25.3.2.1.5.1"      # hrDeviceStatus.1
PRINTER_STATUS = "1.3.6.1.2.1.25.3.5.1.1.1"     # hrPrinterStatus.1
ERROR_STATE = "1.3.6.1.2.1.25.3.5.1.2.1"        # hrPrinterDetectedErrorState.1

# Status bytes set on the printer (index: value; the others 0), and what a manager reads:
# hrDeviceStatus, hrPrinterStatus and the error state's octets.
CASES = (
    ("idle", {}, 2, 3, "00"),
    ("offline", {0: 1}, 5, 1, "02"),
    ("paper out", {2: 1}, 5, 1, "40"),
    ("paper jam", {8: 1}, 5, 1, "04"),
    ("jam and paper out", {2: 1, 8: 1}, 5, 1, "44"),
    ("toner low while printing", {9: 1, 16: 1}, 3, 4, "20"),
    ("idle again", {}, 2, 3, "00"),
)
USED = sorted({i for _, status, *_ in CASES for i in status})


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class StatusObjects(unittest.TestCase):
    def test_snmp_status_follows_the_printer_conditions(self):
        with netns.Pair("hrst") as net, Card(prefix=net.prefix()) as card:
            def read():
                r = net.in_lan("snmpget", "-v2c", "-cmordex", "-On", "-Oe", "-Ox", "-t2", "-r1", net.CARD4,
                               DEVICE_STATUS, PRINTER_STATUS, ERROR_STATE)
                values = dict(re.findall(r"^\.([\d.]+) = \S+: (.*)$", r.stdout, re.M))
                if len(values) != 3:
                    return None
                return (int(values[DEVICE_STATUS]), int(values[PRINTER_STATUS]),
                        values[ERROR_STATE].replace(" ", "").strip().lower())

            for name, status, device, printer, errors in CASES:
                for index in USED:
                    out = card.ctl("printer", "status-byte", str(index), str(status.get(index, 0)))
                    self.assertTrue(out.startswith("ok"), out)
                want = (device, printer, errors)
                eventually(lambda: read() == want, 60, 0.3)
                self.assertEqual(read(), want, name)


if __name__ == "__main__":
    unittest.main()
