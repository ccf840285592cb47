"""The README's journeys as a new user follows them: the command blocks of its "Journeys"
section run in order, as written, on a fresh state. Only the namespace names, the state and
build folders, the checkout's scripts and FILE are put in for the test's own; every command
must end well and show what its journey says, and the card's first start prints no ERROR."""
import os
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness import netns  # noqa: E402
from harness.card import BIN  # noqa: E402
from harness.wait import eventually  # noqa: E402
from tools.test_run_card import Script, namespaces  # noqa: E402

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
README = os.path.join(TOP, "README.md")
DATA = b"a journey of the README\n" * 64


def journey_commands(text):
    """The commands of the section "## Journeys": its lines indented by four spaces."""
    section = text.split("\n## Journeys\n", 1)[1].split("\n## ", 1)[0]
    return [line[4:] for line in section.splitlines() if line.startswith("    ") and line.strip()]


class Journeys(unittest.TestCase):
    """Each README command matches one row of CHECKS (a pattern of the command, the check of
    what it shows, and whether the user waits for it: a state the card reaches in time, or
    one it reaches after the restart that the command before it made)."""

    def setUp(self):
        netns.remove_stale()
        suffix = netns._unique("readme")
        self.card_ns, self.lan_ns = netns.PREFIX + "c-" + suffix, netns.PREFIX + "l-" + suffix
        netns._live.update((self.card_ns, self.lan_ns))
        self.tmp = tempfile.TemporaryDirectory()
        os.chmod(self.tmp.name, 0o755)   # CUPS's backends read the file as the user lp
        self.state = os.path.join(self.tmp.name, "state")
        self.build = os.path.abspath(os.path.join(BIN, ".."))
        self.file = os.path.join(self.tmp.name, "journey.txt")
        with open(self.file, "wb") as f:
            f.write(DATA)
        os.chmod(self.file, 0o644)
        self.env = dict(os.environ, CARD_NS=self.card_ns, LAN_NS=self.lan_ns, CARD_STATE=self.state,
                        BUILD_DIR=self.build, CARD_BUILD="0")
        for name in ("CARD_ADDRESS", "LAN_ADDRESS", "SUDO_USER", "CARD_BOARD"):
            self.env.pop(name, None)
        self.seen_jobs = set()
        self.run_card = None

    def tearDown(self):
        if self.run_card and self.run_card.proc.poll() is None:
            os.killpg(self.run_card.proc.pid, signal.SIGKILL)
        for ns in (self.card_ns, self.lan_ns):
            netns._kill_and_delete(ns)
            netns._live.discard(ns)
        self.tmp.cleanup()

    def localise(self, command):
        """The README's command with the test's names, folders and file."""
        command = command.replace("ip netns exec lan ", "ip netns exec %s " % self.lan_ns)
        command = command.replace("--state state ", "--state %s " % self.state)
        command = re.sub(r"(^|[\s:=])build/", lambda m: m.group(1) + self.build + "/", command)
        command = re.sub(r"(^|\s)\./scripts/", lambda m: m.group(1) + TOP + "/scripts/", command)
        command = re.sub(r"@tests/", "@" + TOP + "/tests/", command)
        command = re.sub(r"(^|\s)tests/", lambda m: m.group(1) + TOP + "/tests/", command)
        return re.sub(r"\bFILE\b", self.file, command)

    # What each journey shows.

    def loads(self):
        """How often the card has loaded its module (its first start, a reset, a new firmware)."""
        path = os.path.join(self.state, "console.log")
        if not os.path.exists(path):
            return 0
        with open(path, errors="replace") as f:
            return f.read().count("cardhost: loaded ")

    def new_jobs(self):
        jobs = os.path.join(self.state, "printer", "jobs")
        names = sorted(n for n in os.listdir(jobs) if n.endswith(".prn")) if os.path.isdir(jobs) else []
        fresh = [n for n in names if n not in self.seen_jobs]
        return [os.path.join(jobs, n) for n in fresh]

    def job_holds(self, exact):
        """A new job (the file byte for byte, or inside a protocol's wrapper) is printed whole."""
        found = []

        def printed():
            for path in self.new_jobs():
                meta = path[:-4] + ".json"
                if not os.path.exists(meta):
                    continue
                with open(meta) as f:
                    if '"end": "normal"' not in f.read():
                        continue
                with open(path, "rb") as f:
                    data = f.read()
                self.seen_jobs.add(os.path.basename(path))
                if data == DATA if exact else DATA in data:
                    found.append(path)
                    return True
            return False

        self.assertTrue(eventually(printed, timeout=60), "no job holds the file; jobs: %s" % self.new_jobs())

    def check(self, row, out):
        kind = row[1]
        if kind == "raw job":
            self.job_holds(exact=True)
        elif kind == "job":
            self.job_holds(exact=False)
        elif kind == "ipp job":
            self.assertIn("[PASS]", out)
            self.job_holds(exact=False)
        elif kind is not None:
            self.assertRegex(out, kind)

    CHECKS = [
        (r"nc -N \S+ 9100 <", "raw job", False),
        (r"\blpr -h -P RAW@", "job", False),
        (r"\bipptool .* print-job\.test", "ipp job", False),
        (r"\blpadmin -p card .*/lp -d card ", "job", False),
        (r"curl -T \S+ -u guest:x ftp://\S+/PORT1/", "job", False),
        (r"dlc_peer\.py port0 find print ", "raw job", False),
        (r"curl -s -o /dev/null .* http://", r"^200\n$", False),
        (r"curl -sk -o /dev/null .* https://", r"^200\n$", False),
        (r"openssl s_client .* -subject -issuer", r"subject=(CN = .+)\nissuer=\1\n", False),
        (r"\btelnet 10\.10\.0\.2$", r"Password is not set[\s\S]*\n> ", False),
        (r"snmpget -v1 ", r"\.3\.6\.1\.2\.1\.1\.1\.0 = STRING: \"", False),
        (r"snmpwalk -v2c ", r"\.3\.6\.1\.2\.1\.1\.5\.0 = STRING: \"", False),
        (r"snmpget -v3 .*-u alice ", r"\.3\.6\.1\.2\.1\.1\.5\.0 = STRING: \"", False),
        (r"avahi-browse -rt _ipp\._tcp", r"(?s)(?=.*br0 IPv4 .*Internet Printer)(?=.*br0 IPv6 .*Internet Printer)"
                                         r".*\"rp=ipp/port1\"", True),
        (r"curl -s -H 'Content-Type: application/soap\+xml' .*discovery$", r"ProbeMatch", False),
        (r"console dm set 0x88011026 0x80$", r"dm: set 0x88011026 ok", False),
        (r"cardctl --state \S+ reset$", r"resetting", False),
        (r"console ipv4$", r"ipv4: method 0x80 state 1 address 169\.254\.\d+\.\d+ mask 255\.255\.0\.0", True),
        (r"console ipv4 10\.10\.0\.2/24$", r"ipv4: applied, address 10\.10\.0\.2 mask 255\.255\.255\.0", True),
        (r"fwsign .* --out new\.dl ", r"^$", False),
        (r"curl -T new\.dl -u admin: ftp://\S+/DOWNLOAD/", None, False),
        (r"console dld$", r"firmware date 20991231", "restart"),
    ]

    def row_of(self, command):
        rows = [row for row in self.CHECKS if re.search(row[0], command)]
        self.assertEqual(len(rows), 1, "the README's command %r has %d checks" % (command, len(rows)))
        return rows[0]

    def run_one(self, command):
        """The command in a shell (in the test's folder, as the user's checkout); its status and
        output. Telnet is answered as a user does: `exit` once the prompt is there."""
        if not re.search(r"\btelnet ", command):
            r = subprocess.run(["bash", "-c", command], cwd=self.tmp.name, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=240)
            return r.returncode, (r.stdout + r.stderr).decode(errors="replace")
        p = subprocess.Popen(["bash", "-c", command], cwd=self.tmp.name, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seen, answered, deadline = b"", False, time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([p.stdout], [], [], 1)
            if ready:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
            if not answered and b"\n> " in seen:
                p.stdin.write(b"exit\n")
                p.stdin.flush()
                answered = True
        if p.poll() is None:
            p.kill()
        p.stdin.close()
        p.stdout.close()
        return p.wait(30), seen.decode(errors="replace")

    @unittest.skipUnless(netns.available(), "needs root for network namespaces")
    @unittest.skipIf(os.environ.get("ZJ_SANITIZE"), "a sanitizer build's module does not fit the image area")
    def test_the_readme_journeys_work_as_written(self):
        with open(README) as f:
            commands = journey_commands(f.read())
        self.assertTrue(commands[0].startswith("./scripts/run-card.sh"), commands[0])
        rows = [self.row_of(c) for c in commands[1:]]
        self.assertEqual([r[0] for r in rows], [r[0] for r in self.CHECKS],
                         "the journeys and the test's checks are not in the same order")

        run_command = shlex.split(commands[0])
        self.run_card = Script(self.env, run_command[1:])
        self.run_card.line_with("card: print to port 9100", 180)
        console_log = os.path.join(self.state, "console.log")
        first_start = None
        before = self.loads()
        for command, row in zip(commands[1:], rows):
            if first_start is None and row[1] == "resetting":
                with open(console_log, errors="replace") as f:
                    first_start = f.read()
            local = self.localise(command)
            # The module loads the card had before the command before this one.
            loads, before = before, self.loads()
            with self.subTest(command=command):
                outcome = []

                def shown():
                    outcome[:] = self.run_one(local)
                    return outcome[0] == 0 and re.search(row[1] or "", outcome[1]) is not None

                if row[2] == "restart":
                    self.assertTrue(eventually(lambda: self.loads() > loads, timeout=180, interval=1),
                                    "the card did not restart")
                if row[2]:
                    eventually(shown, timeout=180, interval=1)
                else:
                    shown()
                self.assertEqual(outcome[0], 0, "%s\nexit status %d:\n%s" % (local, outcome[0], outcome[1]))
                self.check(row, outcome[1])

        os.killpg(self.run_card.proc.pid, signal.SIGINT)
        self.assertEqual(self.run_card.proc.wait(60), 130)
        self.assertNotIn(self.lan_ns, namespaces())
        with open(console_log, errors="replace") as f:
            log = f.read()
        self.assertEqual(log.count("cardhost: loaded "), 3, "the reset and the download each load the module")
        self.assertEqual([l for l in (first_start or log).splitlines() if "ERROR" in l], [])


if __name__ == "__main__":
    unittest.main()
