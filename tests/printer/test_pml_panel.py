"""PML requests from the card's debug console reach the simulated printer's object table,
the protocol-state reporter fills the printer's protocol table, a trap the printer raises
for a registered object comes back to the card, and the printer's control panel and
configuration-page printer are answered by the card's task "pellprui"."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.wait import eventually  # noqa: E402


def card_lines(out):
    """The "pml: OID TYPE VALUE" lines of a console answer as (oid, value) pairs."""
    pairs = []
    for line in out.splitlines():
        words = line.split(" ", 3)
        if len(words) == 4 and words[0] == "pml:" and words[1][0].isdigit():
            pairs.append((words[1], words[3]))
    return pairs


def printer_lines(out):
    """The "OID TYPE [rw] VALUE" lines of the printer's dump as (oid, value) pairs."""
    pairs = []
    for line in out.splitlines():
        words = line.split(" ")
        rest = words[2:]
        if rest and rest[0] == "rw":
            rest = rest[1:]
        pairs.append((words[0], " ".join(rest)))
    return pairs


class PmlAndPanel(unittest.TestCase):
    def test_pml_traps_and_the_printer_panel(self):
        with Card() as card:
            self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
            card.wait_for("placeholders in use", timeout=60)

            model = card.ctl("printer", "pml", "get", "1.1.3.2")
            self.assertIn("ZK LaserPrinter 9000", model)
            out = card.debug("pml get 1.1.3.2", timeout=20)
            self.assertIn("pml: 1.1.3.2 " + model.split(" ", 2)[2].strip(), out)

            for subtree in ("2", "1.1", "3"):
                walked = card_lines(card.debug("pml walk " + subtree, timeout=60))
                dumped = printer_lines(card.ctl("printer", "pml", "dump", subtree))
                self.assertEqual(walked, dumped, subtree)

            # tCTMD wrote the number of print channels and the protocol rows.
            eventually(lambda: card.ctl("printer", "pml", "get", "1.6.1").strip().endswith(" 8"))
            self.assertEqual(card.ctl("printer", "pml", "get", "1.6.1"), "1.6.1 signed rw 8\n")

            self.assertIn("outcome 0x0", card.debug("pml register 1.1.2.12", timeout=20))
            # Beside the card's own registration of the printer's event trap.
            eventually(lambda: card.ctl("printer", "pml", "traps") == "1.1.2.12\n1.4.1.2.1\n", timeout=10, interval=0.1)
            self.assertEqual(card.ctl("printer", "pml", "traps"), "1.1.2.12\n1.4.1.2.1\n")
            card.debug("pml listen 1")
            card.wait_for("pml: listening for 1 traps")
            self.assertTrue(card.ctl("printer", "pml", "set", "1.1.2.12", "enum", "3").startswith("ok"))
            self.assertTrue(card.ctl("printer", "pml", "trap", "1.1.2.12").startswith("ok"))
            card.wait_for("pml: trap 1.1.2.12 enum 3")
            eventually(lambda: "traps-acked 1" in card.ctl("printer", "pml", "info"), timeout=10, interval=0.1)
            self.assertIn("traps-acked 1", card.ctl("printer", "pml", "info"))
            self.assertTrue(card.ctl("printer", "pml", "trap", "1.1.2.13").startswith("error"))

            title = card.ctl("printer", "menu", "0")
            self.assertTrue(title.startswith("status 0 flags 0"), title)
            # The printer accepted the flex menu: a session opens and closes.
            self.assertTrue(card.ctl("printer", "menu", "12").startswith("status 0"))
            self.assertTrue(card.ctl("printer", "menu", "14").startswith("status 0"))
            page = card.ctl("printer", "config-page", "1").splitlines()
            self.assertEqual(page[-1], "end")
            self.assertEqual(page[0], "Configuration Page")
            with open(os.path.join(card.state, "printer", "config-page-1.txt")) as f:
                self.assertEqual(f.read().splitlines(), page[:-1])
            self.assertEqual(card.ctl("printer", "violations"), "none\n")
            self.assertEqual(card.ctl("printer", "guards"), "ok intact\n")


if __name__ == "__main__":
    unittest.main()
