"""The first run of a new user: scripts/run-card.sh with their own namespaces and one address
prints the print command only once the card answers, the command prints a job at once, a
second run with the same names refuses, and SIGTERM stops the card and removes its network."""
import os
import queue
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import BIN  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually, wait_for  # noqa: E402

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(TOP, "scripts", "run-card.sh")
CARD_ADDRESS = "192.168.77.5/24"


def namespaces():
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


class Script:
    """run-card.sh (with arguments for cardhost) in the background; its output lines arrive on a
    queue."""

    def __init__(self, env, args=()):
        self.proc = subprocess.Popen(["bash", SCRIPT] + list(args), env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line_with(self, text, timeout):
        ended = []

        def next_with():
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                return None
            if line is None:
                ended.append(True)
                return None
            self.seen.append(line)
            return line if text in line else None
        return wait_for(next_with, "no %r from run-card.sh" % text, timeout, 0, stop=lambda: ended,
                        detail=lambda: "\n".join(self.seen))


class BuildStep(unittest.TestCase):
    """The run command builds the target "card": what the card needs, and no test, benchmark
    or fuzzer (the test command builds those)."""

    def test_the_card_target_builds_the_card_and_nothing_of_the_tests(self):
        build = os.path.abspath(os.path.join(BIN, ".."))
        plan = subprocess.run(["ninja", "-C", build, "-t", "commands", "card"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(plan.returncode, 0, plan.stdout + plan.stderr)
        for needed in ("bin/cardhost", "lib/mainimage.so", "lib/smallstack.so", "bin/cardctl",
                       "bin/mkmfg"):
            self.assertIn(needed, plan.stdout)
        extra = [line[:160] for line in plan.stdout.splitlines()
                 if re.search(r"gtest|benchmark|/tests?/|fuzz", line)]
        self.assertEqual(extra, [])


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class FirstRun(unittest.TestCase):
    def setUp(self):
        netns.remove_stale()
        suffix = netns._unique("runcard")
        self.card_ns, self.lan_ns = netns.PREFIX + "c-" + suffix, netns.PREFIX + "l-" + suffix
        netns._live.update((self.card_ns, self.lan_ns))
        self.tmp = tempfile.TemporaryDirectory()
        self.state = os.path.join(self.tmp.name, "state")
        self.env = dict(os.environ, CARD_ADDRESS=CARD_ADDRESS, CARD_NS=self.card_ns,
                        LAN_NS=self.lan_ns, CARD_STATE=self.state,
                        BUILD_DIR=os.path.abspath(os.path.join(BIN, "..")), CARD_BUILD="0")
        self.env.pop("LAN_ADDRESS", None)
        self.env.pop("SUDO_USER", None)

    def tearDown(self):
        for ns in (self.card_ns, self.lan_ns):
            netns._kill_and_delete(ns)
            netns._live.discard(ns)
        self.tmp.cleanup()

    def test_one_address_is_enough_and_the_printed_command_prints_at_once(self):
        run = Script(self.env)
        try:
            line = run.line_with("card: print to port 9100", 120)
            command = line.split("card: print to port 9100", 1)[1].strip()
            self.assertTrue(command.endswith("< FILE"), command)
            words = shlex.split(command[:-len("< FILE")])
            self.assertEqual(words[:4], ["ip", "netns", "exec", self.lan_ns])
            self.assertIn(CARD_ADDRESS.split("/")[0], words)
            # The client side took the first other address of the card's network.
            br0 = subprocess.run(["ip", "-n", self.lan_ns, "-4", "-o", "addr", "show", "br0"],
                                 capture_output=True, text=True).stdout
            self.assertIn("inet 192.168.77.1/24", br0)

            data = b"first job of a new user\n" * 200
            job = os.path.join(self.tmp.name, "job.txt")
            with open(job, "wb") as f:
                f.write(data)
            with open(job, "rb") as f:
                sent = subprocess.run(words, stdin=f, capture_output=True, timeout=60)
            self.assertEqual(sent.returncode, 0, sent.stderr)
            jobs_dir = os.path.join(self.state, "printer", "jobs")
            def printed():
                for name in sorted(os.listdir(jobs_dir)) if os.path.isdir(jobs_dir) else []:
                    meta = os.path.join(jobs_dir, name)
                    # The raw port prints on channel 3; the card's own PJL probe on another.
                    if name.endswith(".json") and '"normal"' in open(meta).read() and \
                            '"channel": 3,' in open(meta).read():
                        with open(meta[:-5] + ".prn", "rb") as f:
                            return [f.read()]
                return None
            self.assertEqual((eventually(printed, 30, 0.1) or [None])[0], data)

            # The same names again: refused, and the running card is left alone.
            second = subprocess.run(["bash", SCRIPT], env=self.env, capture_output=True,
                                    text=True, timeout=60, stdin=subprocess.DEVNULL)
            self.assertNotEqual(second.returncode, 0)
            self.assertIn("a card runs", second.stderr)
            self.assertIsNone(run.proc.poll())
            status = subprocess.run([os.path.join(BIN, "cardctl"), "--state", self.state,
                                     "status"], capture_output=True, text=True)
            self.assertIn("state running", status.stdout)
        finally:
            if run.proc.poll() is None:
                os.kill(run.proc.pid, signal.SIGTERM)
            rc = run.proc.wait(30)
        self.assertEqual(rc, 130)
        self.assertNotIn(self.card_ns, namespaces())
        self.assertNotIn(self.lan_ns, namespaces())
        with open(os.path.join(self.state, "console.log"), errors="replace") as f:
            console = f.read()
        self.assertIn("cardhost: stopped", console)
        # The first start of a new card, on its network with its address, is healthy.
        self.assertEqual([l for l in console.splitlines() if "ERROR" in l], [])

    def stop(self, run):
        if run.proc.poll() is None:
            os.kill(run.proc.pid, signal.SIGTERM)
        self.assertEqual(run.proc.wait(30), 130)

    def console(self, line):
        return subprocess.run([os.path.join(BIN, "cardctl"), "--state", self.state, "console", line],
                              capture_output=True, text=True, timeout=60).stdout

    def test_a_card_on_another_method_keeps_it_and_a_manual_one_takes_the_address(self):
        # First start: the manual address. The card is switched to DHCP and stopped; the next
        # run leaves the method alone and says so. Back on the manual method, a run gives it
        # CARD_ADDRESS again.
        run = Script(self.env)
        try:
            run.line_with("card: print to port 9100", 120)
            # Stored at once: the stop keeps it.
            self.assertIn("ok", self.console("dm set 0x88011026 16"))
        finally:
            self.stop(run)
        run = Script(self.env)
        try:
            run.line_with("configuration method DHCP (stored)", 120)
            self.assertIn("0x88011026[0] = 16", self.console("dm get 0x88011026"))
            self.assertNotIn("ipv4: committed", "\n".join(run.seen))
            self.assertIn("ok", self.console("dm set 0x88011026 32768"))
        finally:
            self.stop(run)
        other = dict(self.env, CARD_ADDRESS="192.168.77.9/24")
        run = Script(other)
        try:
            line = run.line_with("card: print to port 9100", 120)
            self.assertIn("192.168.77.9", line)
        finally:
            self.stop(run)

    def test_bad_addresses_are_refused_before_anything_starts(self):
        for address in ("192.168.77.300/24", "192.168.77.5/31", "card"):
            with self.subTest(address=address):
                env = dict(self.env, CARD_ADDRESS=address)
                r = subprocess.run(["bash", SCRIPT], env=env, capture_output=True, text=True,
                                   timeout=60, stdin=subprocess.DEVNULL)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("CARD_ADDRESS", r.stderr)
                self.assertNotIn(self.card_ns, namespaces())


if __name__ == "__main__":
    unittest.main()
