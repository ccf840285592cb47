"""Runs a card (cardhost) on a temporary state directory for end-to-end tests."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile

from . import netns
from .wait import eventually, wait_for

BIN = os.environ.get("CARD_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
# Each cardhost's standard error is kept here (ctest gives every test a folder of its own).
ERR_DIR = os.environ.get("CARD_ERR_DIR") or tempfile.gettempdir()
# How long a starting card may take to open its control socket.
START_SECONDS = 90
SUPPRESSIONS = os.path.join(os.path.dirname(__file__), "..", "sanitizer")
# The first line of any sanitizer's report (AddressSanitizer, LeakSanitizer, ThreadSanitizer)
# and UndefinedBehaviorSanitizer's "file:line:col: runtime error: ..." lines.
SANITIZER_REPORT = re.compile(r"^(==\d+==)?(ERROR|WARNING): \w*Sanitizer|: runtime error: ", re.M)


def sanitizer_environment():
    """The environment of a card: the sanitizers' options with the suppressions the tree keeps."""
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "suppressions=" + os.path.join(SUPPRESSIONS, "asan.supp"))
    env.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.join(SUPPRESSIONS, "lsan.supp"))
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:suppressions="
                   + os.path.join(SUPPRESSIONS, "ubsan.supp"))
    return env


def sanitizer_report(text):
    """The first sanitizer report in text (from its first line on, at most 8000 characters)."""
    m = SANITIZER_REPORT.search(text)
    if not m:
        return None
    start = text.rfind("\n", 0, m.start()) + 1
    return text[start:start + 8000]


def tool(name):
    return os.path.join(BIN, name)


class Card:
    """One cardhost process. Use as a context manager; the state directory is removed after."""

    def __init__(self, state=None, args=(), keep_state=False, prefix=None, printer_faults_expected=False,
                 board=None):
        # A card given no namespace gets one of its own (loopback only) where the machine
        # allows it, so that nothing it sends or listens on reaches the machine's network.
        self.solo = None
        if prefix is None and netns.available():
            self.solo = netns.Solo("card").__enter__()
            prefix = self.solo.prefix()
        self.prefix = list(prefix or ())   # e.g. ["ip", "netns", "exec", NAME]
        self.own_state = state is None
        self.state = state or tempfile.mkdtemp(prefix="card-e2e-")
        self.args = list(args)
        # The board the card sits on (netns.default_board() unless given).
        self.board = board or netns.default_board()
        if "--board" not in self.args:
            self.args += ["--board", self.board]
        self.keep_state = keep_state
        # A card that printed must leave the simulated printer without a broken rule.
        self.printer_faults_expected = printer_faults_expected
        self.proc = None
        self.err_path = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        try:
            if exc[0] is None:
                self.check_printer()
        finally:
            self.close()

    def check_printer(self):
        """Fails when the card sent jobs and the printer saw a rule of the link broken."""
        if self.printer_faults_expected or "--no-printer" in self.args:
            return
        if not self.proc or self.proc.poll() is not None:
            return
        listing = self.ctl("printer", "jobs")
        if not any(line.startswith("job ") for line in listing.splitlines()):
            return
        violations = self.ctl("printer", "violations")
        if violations.strip() != "none":
            raise AssertionError("the printer saw the card break its rules:\n" + violations)

    def close(self):
        try:
            self.stop()
        finally:
            if self.solo:
                self.solo.__exit__()
                self.solo = None
            if self.own_state and not self.keep_state:
                shutil.rmtree(self.state, ignore_errors=True)

    @property
    def log_path(self):
        return os.path.join(self.state, "console.log")

    def start(self):
        os.makedirs(self.state, exist_ok=True)
        if not self.err_path:
            # Kept after the state directory goes, so that a report survives the clean-up.
            os.makedirs(ERR_DIR, exist_ok=True)
            fd, self.err_path = tempfile.mkstemp(prefix="cardhost-", suffix=".err", dir=ERR_DIR)
            os.close(fd)
        with open(self.err_path, "ab") as err:
            self.proc = subprocess.Popen(
                self.prefix + [tool("cardhost"), "--state", self.state, "--quiet", "--no-stdin"] + self.args,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                env=sanitizer_environment())
        # A fresh state first gets its flash images (tens of megabytes, slow under the
        # sanitizers); the card is there once its control socket is, or once it ended.
        ctl = os.path.join(self.state, "ctl.sock")
        eventually(lambda: os.path.exists(ctl), START_SECONDS, 0.05, stop=lambda: self.proc.poll() is not None)

    def stderr(self):
        """Everything the card's processes wrote to standard error so far."""
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def check_stderr(self):
        """Fails when a sanitizer reported in the card; an empty error file is removed."""
        text = self.stderr()
        report = sanitizer_report(text)
        if report:
            raise AssertionError("sanitizer report in cardhost's standard error (kept in %s):\n%s"
                                 % (self.err_path, report))
        if not text:
            os.remove(self.err_path)

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for(self, text, count=1, timeout=20):
        """Waits until the console log holds text count times; returns the log."""
        def seen():
            log = self.log()
            return log if log.count(text) >= count else None
        return wait_for(seen, "no %r (x%d) in console" % (text, count), timeout, 0.05,
                        stop=lambda: self.proc.poll() is not None, detail=lambda: self.log()[-4000:])

    def ctl(self, *words, timeout=10):
        return self._unix("ctl.sock", " ".join(words) + "\n", timeout)

    def ipv6_state(self):
        """The IPv6 manager's configuration state (0x08501002), or None while unreadable."""
        m = re.search(r"0x08501002\[0\] = (\d+)", self.debug("dm get 0x08501002"))
        return int(m.group(1)) if m else None

    def wait_ipv6_state(self, want, timeout=30):
        """True once the IPv6 state is want (or, for want "not 1", anything else)."""
        def reached():
            state = self.ipv6_state()
            return (state != 1) if want == "not 1" else (state == want)
        return eventually(reached, timeout, 0.2)

    def switch_ipv6_off_and_on(self):
        """Switches IPv6 off and on again, each time until the IPv6 manager has taken it."""
        self.debug("dm set 0x08090035 0")
        assert self.wait_ipv6_state("not 1"), "IPv6 stayed configured with the switch off"
        self.debug("dm set 0x08090035 1")
        assert self.wait_ipv6_state(1), "IPv6 did not come back with the switch on"

    def debug(self, *lines, timeout=10):
        """Runs debug-console lines and returns what the session printed."""
        return self._unix("skdb.sock", "".join(l + "\n" for l in lines) + "exit\n", timeout)

    def _unix(self, name, text, timeout):
        path = os.path.join(self.state, name)
        wait_for(lambda: os.path.exists(path), "no socket " + path, timeout, 0.05)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(path)
            s.sendall(text.encode())
            s.shutdown(socket.SHUT_WR)
            out = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
        return out.decode(errors="replace")

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Stops the card; fails when a sanitizer reported in it."""
        if not self.proc:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.err_path and os.path.exists(self.err_path):
            self.check_stderr()
        return self.proc.returncode
