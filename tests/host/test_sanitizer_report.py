"""A sanitizer's report in a card's standard error fails the test that ran the card."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness import card as harness  # noqa: E402
from harness.card import Card  # noqa: E402

READY = "ezjStartup: Completed, exit"


class ReportText(unittest.TestCase):
    def test_reports_are_told_from_other_lines(self):
        cases = [
            ("==123==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020", True),
            ("==9==ERROR: LeakSanitizer: detected memory leaks", True),
            ("WARNING: ThreadSanitizer: data race (pid=77)", True),
            ("host/printer/printer_sim.cpp:317:19: runtime error: null pointer passed", True),
            ("cardhost: control socket: address in use", False),
            ("the word runtime error: alone at the start", False),
            ("", False),
        ]
        for text, reported in cases:
            with self.subTest(text=text):
                found = harness.sanitizer_report("cardhost: loaded\n" + text + "\nnext line\n")
                self.assertEqual(found is not None, reported)
                if reported:
                    self.assertTrue(found.startswith(text))

    @unittest.skipUnless("undefined" in os.environ.get("ZJ_SANITIZE", ""),
                         "the deliberate report exists only in the undefined-behaviour build")
    def test_card_with_a_report_fails_and_its_error_file_is_kept(self):
        os.environ["CARDHOST_SANITIZER_PROBE"] = "1"
        try:
            card = Card()
            with self.assertRaises(AssertionError) as failed:
                with card:
                    card.wait_for(READY)
        finally:
            del os.environ["CARDHOST_SANITIZER_PROBE"]
        self.assertIn("signed integer overflow", str(failed.exception))
        self.assertFalse(os.path.exists(card.state))   # the state went, the report stays
        with open(card.err_path) as f:
            self.assertIn("runtime error: signed integer overflow", f.read())
        os.remove(card.err_path)

    def test_card_without_a_report_passes_and_leaves_no_error_file(self):
        card = Card()
        with card:
            card.wait_for(READY)
        self.assertFalse(os.path.exists(card.err_path))


if __name__ == "__main__":
    unittest.main()
