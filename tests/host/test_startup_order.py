"""The start-up sequence: every step and table entry in its order, and what is left running."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.wait import eventually  # noqa: E402

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")
GOLDEN = os.path.join(SOURCE, "tests", "golden", "startup_mainimage.txt")


def placeholder_names():
    """The functions that the placeholder files of cmake/placeholders.cmake define."""
    with open(os.path.join(SOURCE, "cmake", "placeholders.cmake")) as f:
        files = re.findall(r"\$\{PROJECT_SOURCE_DIR\}/(\S+\.cpp)", f.read())
    names = set()
    for path in files:
        with open(os.path.join(SOURCE, path)) as f:
            names.update(re.findall(r"^ZJ_PLACEHOLDER [^(]*?\b(\w+)\(", f.read(), re.M))
    return names
SEQUENCE = re.compile(r"^zjStart: ((?:step|phase|bpf|service|init|actv) \d\d .*)$", re.M)


def task_names(pid):
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass   # the thread ended meanwhile
    return names


class StartupOrder(unittest.TestCase):
    def test_steps_and_tables_run_in_the_golden_order(self):
        with open(GOLDEN) as f:
            golden = f.read().splitlines()
        with Card(args=["--trace-startup"]) as card:
            log = card.wait_for("placeholders in use", timeout=60)
            self.assertEqual(SEQUENCE.findall(log), golden)
            # "strtjr" runs beside the tables and waits there until IPv4 is configured: this
            # card has no address, so the web server's start must not come.
            jr = re.findall(r"^zjStart: strtjr \d\d (\S+)$", card.wait_for("strtjr 01", timeout=30), re.M)
            self.assertEqual(jr, ["waitIPConfig"])
            # The start's count of placeholders comes last, in one line; the console's
            # "placeholders" names only what ran, one line each.
            report = log[log.index("zjStart: step 48 end"):]
            count = int(re.search(r"zjStart: (\d+) placeholders in use", report).group(1))
            self.assertEqual(re.findall(r"^zjStart: placeholder ", report, re.M), [])
            listed = re.findall(r"^zjStart: placeholder (\S+)$", card.debug("placeholders"), re.M)
            self.assertEqual(len(listed), count)
            self.assertEqual(len(set(listed)), count)
            # Only placeholders are reported, whichever of them are still left.
            self.assertLessEqual(set(listed), placeholder_names())
            self.assertNotIn("brantle_tcpMgrInit", listed)
            for name in ("dmInit", "usrNetBpfDrvInit", "usrDnsInit", "httpDownloadInit"):
                self.assertNotIn(name, listed)   # provided for real already

            # After start-up: one deletion task, and the start-up task has ended.
            eventually(lambda: "zjstrt" not in task_names(card.proc.pid), 10, 0.1)
            names = task_names(card.proc.pid)
            self.assertEqual(names.count("TDelete"), 1)
            self.assertNotIn("zjstrt", names)

            # The console lists the tasks and the placeholders too.
            out = card.debug("i")
            self.assertIn("NAME       ENTRY    TCB      TID   PRI   STATUS", out)
            self.assertRegex(out, r"\nTDelete +[0-9a-f]{8} [0-9a-f]{8} +\d+ +20 ")
            self.assertNotIn("zjstrt", out)
            out = card.debug("placeholders")
            now = int(re.search(r"zjStart: (\d+) placeholders in use", out).group(1))
            self.assertGreaterEqual(now, count)   # "strtjr" may have added its own since

    def test_no_trace_without_the_option(self):
        with Card() as card:
            log = card.wait_for("placeholders in use", timeout=60)
            self.assertEqual(SEQUENCE.findall(log), [])


if __name__ == "__main__":
    unittest.main()
