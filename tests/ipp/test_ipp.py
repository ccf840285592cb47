"""IPP on a running card from the client namespace with ipptool: the printer's attributes with
the address the client used, Print-Job through the relay to the printer's IPP channel in its
PJL wrapper, Get-Jobs and Get-Job-Attributes, the statuses of the server's own rules (the
project's status.test), ipptool's IPP/1.1 conformance run, and requests split at every byte."""
import os
import re
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.printer import jobs, wait_jobs  # noqa: E402
from harness.print_service import PrintService  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = "/usr/share/cups/ipptool"
IPP_CHANNEL = "8"   # "/dev/hlio/ipp.0"
UEL = b"\x1b%-12345X"

# Sends a request whose Print-Job body stays open (chunked), so the job stays processing,
# until a line arrives on its input; then it ends the body and prints the IPP status.
HELD_JOB = r"""
import socket, struct, sys
host = sys.argv[1]
def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value
uri = ("ipp://%s/ipp/port1" % host).encode()
req = (b"\x01\x01\x00\x02\x00\x00\x00\x07\x01" + attr(0x47, b"attributes-charset", b"utf-8") +
       attr(0x48, b"attributes-natural-language", b"en") + attr(0x45, b"printer-uri", uri) +
       attr(0x42, b"requesting-user-name", b"holder") + b"\x03" + b"first part of the document\n")
s = socket.create_connection((host, 631), timeout=30)
s.sendall(b"POST /ipp/port1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
          b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % len(req) + req + b"\r\n")
print("held", flush=True)
sys.stdin.readline()
s.sendall(b"0\r\n\r\n")
data = b""
while b"\r\n\r\n" not in data:
    data += s.recv(4096)
head, body = data.split(b"\r\n\r\n", 1)
while len(body) < 64:
    more = s.recv(4096)
    if not more:
        break
    body += more
# chunked answer: the first chunk's size line, then the IPP header
line, rest = body.split(b"\r\n", 1)
print("status 0x%04x" % struct.unpack(">H", rest[2:4])[0])
"""

# Posts the IPP request given in hex, optionally in pieces of the given size, each sent on its
# own after a short pause so that the relay passes them on one by one; prints the answer's
# IPP bytes in hex.
POST = r"""
import socket, sys, time
host, body, piece = sys.argv[1], bytes.fromhex(sys.argv[2]), int(sys.argv[3])
s = socket.create_connection((host, 631), timeout=10)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s.sendall(b"POST /ipp/port1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
          b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body))
for i in range(0, len(body), piece or len(body) or 1):
    s.sendall(body[i:i + (piece or len(body))])
    if piece:
        time.sleep(0.002)
data = b""
while True:
    more = s.recv(65536)
    if not more:
        break
    data += more
head, rest = data.split(b"\r\n\r\n", 1)
out = b""
while rest:
    size, rest = rest.split(b"\r\n", 1)
    n = int(size, 16)
    if n == 0:
        break
    out += rest[:n]
    rest = rest[n + 2:]
print(head.split(b"\r\n")[0].decode(), out.hex())
"""

# Six IPP posts whose bodies never end hold the six data channels; a seventh is then posted
# whole, again (at most 50 times) while it still finds a channel that the six have not taken
# yet. Prints the seventh's last HTTP status line.
SEVEN = r"""
import socket, sys
host = sys.argv[1]
head = (b"POST /ipp/port1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
        b"Content-Length: %d\r\nConnection: close\r\n\r\n")
held = []
for _ in range(6):
    s = socket.create_connection((host, 631), timeout=20)
    s.sendall(head % 1000 + b"\x01\x01\x00\x0b\x00\x00\x00\x01\x01")
    held.append(s)
for _ in range(50):
    last = socket.create_connection((host, 631), timeout=20)
    last.sendall(head % 9 + b"\x01\x01\x00\x0b\x00\x00\x00\x01\x03")
    status = last.recv(4096).split(b"\r\n")[0].decode()
    last.close()
    if " 503 " in status:
        break
print(status)
"""


def pjl_wrapped(job_id, document):
    """What the printer's job file holds for an IPP job: the header, the document, the trailer."""
    name = b'"IPP-JOB-%04d"' % job_id
    return (UEL + b"@PJL USTATUS JOB=ON\r\n@PJL SET JOBID=ON\r\n@PJL JOB NAME=" + name + b"\r\n" + document +
            UEL + b"@PJL EOJ NAME=" + name + b"\r\n" + UEL)


def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value


def request(version, op, host, *extra):
    return (bytes(version) + struct.pack(">HI", op, 42) + b"\x01" +
            attr(0x47, b"attributes-charset", b"utf-8") + attr(0x48, b"attributes-natural-language", b"en") +
            attr(0x45, b"printer-uri", ("ipp://%s/ipp/port1" % host).encode()) + b"".join(extra) + b"\x03")


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Ipp(PrintService):
    NAME, PORT, CARD_ADDRESS = "ipp", 631, True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.uri = "ipp://%s/ipp/port1" % cls.net.CARD4
        # The PJL application learns whether the printer confirms the end of a job.
        if not eventually(lambda: "= 1" in cls.card.debug("dm get 0x08350001"), 60, 0.5):
            raise AssertionError("the printer's end-of-job support stays unknown")

    def ipptool(self, uri, test, *options, timeout=60):
        return self.net.in_lan("ipptool", "-T", "20", *options, uri, test, timeout=timeout)

    def test_printer_attributes_carry_the_address_the_client_used(self):
        r = self.ipptool(self.uri, os.path.join(HERE, "get-printer-attributes-1.1.test"), "-tv")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("printer-uri-supported (uri) = %s\n" % self.uri, r.stdout)

    def test_the_stock_printer_attributes_test_meets_the_servers_rules(self):
        # ipptool's own file asks over IPP/2.0: the server speaks 1.0 and 1.1 only.
        stock = os.path.join(SUITE, "get-printer-attributes.test")
        r = self.ipptool(self.uri, stock, "-tv")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("status-code = server-error-version-not-supported", r.stdout, r.stdout)
        # Over 1.1 every attribute it expects is there but the three the server does not keep
        # (media collections, make and model, the more-info URI); the location once it is set.
        with open(stock) as f:
            text = f.read()
        self.assertIn("VERSION 2.0", text)
        ours = self.file("get-printer-attributes-stock-1.1.test", text.replace("VERSION 2.0", "VERSION 1.1").encode())
        self.assertIn("ok", self.card.debug("dm set 0x980a0003 lab 3"))
        try:
            r = self.ipptool(self.uri, ours, "-tv")
        finally:
            self.card.debug("dm set 0x980a0003 ")
        self.assertIn("status-code = successful-ok", r.stdout, r.stdout)
        self.assertIn('printer-location (textWithoutLanguage) = lab 3', r.stdout)
        missing = sorted(set(re.findall(r"EXPECTED: (\S+)", r.stdout)))
        self.assertEqual(missing, ["media-col-default", "printer-make-and-model", "printer-more-info"], r.stdout)

    def test_print_job_reaches_the_ipp_channel_in_its_pjl_wrapper(self):
        before = len(jobs(self.card, IPP_CHANNEL))
        doc = self.file("doc.txt", b"Hello from ipptool\n" * 2000)
        r = self.ipptool(self.uri, os.path.join(SUITE, "print-job.test"), "-tv", "-f", doc)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        job_id = int(re.search(r"job-id \(integer\) = (\d+)", r.stdout).group(1))
        self.assertTrue(wait_jobs(self.card, before + 1, 30, IPP_CHANNEL))
        job = jobs(self.card, IPP_CHANNEL)[before]
        self.assertEqual(job["end"], "normal")
        with open(job["path"], "rb") as f:
            data = f.read()
        name = b'"IPP-JOB-%04d"' % job_id
        header = UEL + b"@PJL USTATUS JOB=ON\r\n@PJL SET JOBID=ON\r\n@PJL JOB NAME=" + name + b"\r\n"
        trailer = UEL + b"@PJL EOJ NAME=" + name + b"\r\n" + UEL
        self.assertTrue(data.startswith(header), data[:120])
        with open(doc, "rb") as f:
            self.assertIn(f.read(), data)
        self.assertIn(trailer, data)

        r = self.ipptool(self.uri, os.path.join(SUITE, "get-jobs.test"), "-tv")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = self.ipptool("%s/job-%04d" % (self.uri, job_id), os.path.join(SUITE, "get-job-attributes.test"), "-tv")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("job-state (enum) = completed", r.stdout)
        r = self.ipptool(self.uri, os.path.join(SUITE, "get-completed-jobs.test"), "-tv")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("job-id (integer) = %d" % job_id, r.stdout)

        # Binary data with no line end for far longer than a PJL line: the trailer's universal
        # exit starts the end-of-job command all the same, and the job completes.
        binary = self.file("doc.bin", bytes(range(11, 256)) * 40)
        r = self.ipptool(self.uri, os.path.join(SUITE, "print-job.test"), "-tv", "-f", binary)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(wait_jobs(self.card, before + 2, 30, IPP_CHANNEL))
        self.assertEqual(jobs(self.card, IPP_CHANNEL)[before + 1]["end"], "normal")

    def test_ipv6_attributes_and_a_print_job_carry_the_ipv6_address(self):
        # The listener takes its family from the IPv6 manager's state.
        self.assertTrue(eventually(lambda: "] = 1" in self.card.debug("dm get 0x08501002"), 30))
        uri = "ipp://[%s]/ipp/port1" % self.net.CARD6
        test = os.path.join(HERE, "get-printer-attributes-1.1.test")
        self.assertTrue(eventually(lambda: self.ipptool(uri, test, "-t").returncode == 0, 30, 0.5))
        r = self.ipptool(uri, test, "-tv")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        shown = uri.replace("[", "\\[")   # as ipptool prints it
        self.assertIn("printer-uri-supported (uri) = %s\n" % shown, r.stdout)
        # A document over IPv6 prints byte for byte inside its PJL wrapper.
        before = len(jobs(self.card, IPP_CHANNEL))
        document = os.urandom(64 * 1024)
        r = self.ipptool(uri, os.path.join(SUITE, "print-job.test"), "-tv", "-f", self.file("doc6.bin", document))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("job-uri (uri) = %s/job-" % shown, r.stdout)
        job_id = int(re.search(r"job-id \(integer\) = (\d+)", r.stdout).group(1))
        self.assertTrue(wait_jobs(self.card, before + 1, 30, IPP_CHANNEL))
        job = jobs(self.card, IPP_CHANNEL)[before]
        self.assertEqual(job["end"], "normal")
        with open(job["path"], "rb") as f:
            self.assertEqual(f.read(), pjl_wrapped(job_id, document))

    def test_job_accounting_gives_the_printers_page_counts(self):
        # The printer keeps a job-accounting table (PML 1.1.6.5): the job's pages and sheets are
        # the ones it counted under the job id of its end-of-job reply.
        doc = self.file("pages.txt", b"page one\fpage two\fpage three\f")
        r = self.ipptool(self.uri, os.path.join(SUITE, "print-job.test"), "-tv", "-f", doc)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        job_id = int(re.search(r"job-id \(integer\) = (\d+)", r.stdout).group(1))
        r = self.ipptool("%s/job-%04d" % (self.uri, job_id), os.path.join(SUITE, "get-job-attributes.test"), "-tv")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("job-impressions-completed (integer) = 3\n", r.stdout)
        self.assertIn("job-media-sheets-completed (integer) = 3\n", r.stdout)

    def test_statuses_of_the_servers_rules(self):
        holder = self.net.lan_popen("python3", "-c", HELD_JOB, self.net.CARD4, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "held")
            # The held job is the newest one: Get-Jobs lists the jobs not completed.
            self.assertTrue(eventually(lambda: "job-id" in self.ipptool(
                self.uri, os.path.join(SUITE, "get-jobs.test"), "-tv").stdout, 20, 0.2))
            listing = self.ipptool(self.uri, os.path.join(SUITE, "get-jobs.test"), "-tv").stdout
            held = re.findall(r"job-id \(integer\) = (\d+)", listing)[0]
            doc = self.file("busy.txt", b"refused while busy\n")
            r = self.ipptool(self.uri, os.path.join(HERE, "status.test"), "-tv", "-f", doc, "-d", "held=" + held)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            # A refused document longer than one relay message: whatever of it reached the
            # relay before the refusal is dropped there, and the answer still comes.
            refused = request((1, 1), 0x0002, self.net.CARD4) + b"d" * 7000
            for attempt in range(8):
                with self.subTest(attempt=attempt):
                    self.assertEqual(struct.unpack(">H", self.post(refused)[1][2:4])[0], 0x0507)
        finally:
            holder.stdin.write("\n")
            holder.stdin.flush()
            out = holder.communicate(timeout=30)[0]
        self.assertIn("status 0x0000", out)

    def test_the_ipp_1_1_conformance_run_fails_only_where_the_servers_rules_differ(self):
        doc = self.file("conformance.txt", b"conformance run\n")
        # ipptool reads every document a test names while it reads the file, for tests it
        # skips too, and stops at the first it cannot read: stand-ins for the suite's sample
        # documents (not shipped with the Debian package) let it run to the end. The card
        # names no media, JPEG or job holds, so the tests that would print them are skipped.
        run = os.path.join(self.tmp.name, "conformance")
        os.makedirs(run, exist_ok=True)
        stand_ins = {"document-a4.pdf": b"%PDF-1.4\n%%EOF\n", "document-letter.pdf": b"%PDF-1.4\n%%EOF\n",
                     "document-a4.ps": b"%!PS\nshowpage\n", "document-letter.ps": b"%!PS\nshowpage\n",
                     "color.jpg": b"\xff\xd8\xff\xd9", "gray.jpg": b"\xff\xd8\xff\xd9"}
        for name, data in stand_ins.items():
            with open(os.path.join(run, name), "wb") as f:
                f.write(data)
        suite = os.path.join(run, "ipp-1.1.test")
        if not os.path.exists(suite):
            os.symlink(os.path.join(SUITE, "ipp-1.1.test"), suite)
        r = self.net.in_lan("ipptool", "-I", "-T", "20", "-t", "-f", doc, self.uri, suite, timeout=240)
        self.assertIn("Summary:", r.stdout, r.stdout + r.stderr)
        self.assertNotIn("cannot be read", r.stderr)
        lines = [line for line in r.stdout.splitlines() if line.strip()]
        last = lines[[n for n, line in enumerate(lines) if line.startswith("Summary:")][0] - 1]
        self.assertIn("Release-Job", last, r.stdout)   # the file's last test
        failed = sorted(line.split("[FAIL]")[0].strip() for line in r.stdout.splitlines() if "[FAIL]" in line)
        # The server accepts request-id 0, takes the two first attributes in either order and
        # answers a request without printer-uri "not found"; none of these is checked by it.
        self.assertEqual(failed, ["RFC 8011 section 4.1.1: Bad request-id value 0",
                                  "RFC 8011 section 4.1.4: attributes-natural-language + attributes-cha",
                                  "RFC 8011 section 4.2: No printer-uri operation attribute"], r.stdout)

    def test_the_relay_answers_what_it_cannot_take(self):
        curl = ["curl", "-sS", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}"]
        r = self.net.in_lan(*curl, "http://%s:631/ipp/port1" % self.net.CARD4)
        self.assertEqual(r.stdout, "405")
        r = self.net.in_lan(*curl, "-H", "Content-Type: text/plain", "--data-binary", "x",
                            "http://%s:631/ipp/port1" % self.net.CARD4)
        self.assertEqual(r.stdout, "415")
        r = self.net.in_lan("python3", "-c", SEVEN, self.net.CARD4, timeout=60)
        self.assertEqual(r.stdout.strip(), "HTTP/1.1 503 Service Unavailable", r.stderr)
        # The channels are free again once their clients went.
        self.assertTrue(eventually(lambda: self.ipptool(
            self.uri, os.path.join(HERE, "get-printer-attributes-1.1.test"), "-t").returncode == 0, 20, 0.5))

    def test_ipp_switched_off_and_on_again_without_a_restart(self):
        test = os.path.join(HERE, "get-printer-attributes-1.1.test")
        try:
            self.card.debug("dm set 0x88012006 0")
            self.assertTrue(eventually(lambda: self.ipptool(self.uri, test, "-t").returncode != 0, 20, 0.5))
        finally:
            self.card.debug("dm set 0x88012006 1")
        self.assertTrue(eventually(lambda: self.ipptool(self.uri, test, "-t").returncode == 0, 20, 0.5))

    def test_an_answer_longer_than_one_pipe_message_arrives_whole(self):
        # Five jobs with names of 255 characters make a Get-Jobs answer of more than one
        # 2920-byte message; the history keeps the newest five.
        for n in range(6):
            name = (b"%d-" % n).ljust(255, b"n")
            _, answer = self.post(request((1, 1), 0x0002, self.net.CARD4, attr(0x42, b"job-name", name)) + b"doc\n")
            self.assertIn(struct.unpack(">H", answer[2:4])[0], (0, 1))
        _, answer = self.post(request((1, 1), 0x000A, self.net.CARD4, attr(0x44, b"which-jobs", b"completed"),
                                      attr(0x44, b"requested-attributes", b"all")))
        self.assertEqual(struct.unpack(">H", answer[2:4])[0], 0)
        self.assertGreater(len(answer), 2920)
        self.assertEqual(answer[-1:], b"\x03")
        self.assertEqual(answer.count(b"\x21\x00\x06job-id\x00\x04"), 5)
        self.assertIn(b"5-nnn", answer)
        self.assertNotIn(b"0-nnn", answer)

    def test_a_client_that_goes_aborts_its_job_and_frees_its_channel(self):
        # More drops than there are channels: each must give its channel back.
        for n in range(7):
            before = len(jobs(self.card, IPP_CHANNEL))
            holder = self.net.lan_popen("python3", "-c", HELD_JOB, self.net.CARD4, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(holder.stdout.readline().strip(), "held")
                self.assertTrue(eventually(lambda: "job-id" in self.ipptool(
                    self.uri, os.path.join(SUITE, "get-jobs.test"), "-tv").stdout, 20, 0.2))
            finally:
                holder.kill()
                holder.communicate(timeout=10)
            self.assertTrue(wait_jobs(self.card, before + 1, 30, IPP_CHANNEL), n)
            self.assertEqual(jobs(self.card, IPP_CHANNEL)[before]["end"], "abort")
        r = self.ipptool(self.uri, os.path.join(HERE, "get-printer-attributes-1.1.test"), "-t")
        self.assertEqual(r.returncode, 0, r.stdout)

    def post(self, body, piece=0):
        r = self.net.in_lan("python3", "-c", POST, self.net.CARD4, body.hex(), str(piece), timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        status_line, answer = r.stdout.split()[0:3], r.stdout.split()[-1]
        return " ".join(status_line), bytes.fromhex(answer)

    def test_the_answer_has_the_requests_version_up_to_1_1(self):
        for version, answered, status in (((1, 0), b"\x01\x00", 0), ((1, 1), b"\x01\x01", 0),
                                          ((2, 0), b"\x01\x01", 0x0503)):
            with self.subTest(version=version):
                _, answer = self.post(request(version, 0x000B, self.net.CARD4))
                self.assertEqual(answer[:2], answered)
                self.assertEqual(struct.unpack(">HI", answer[2:8]), (status, 42))

    def test_a_request_split_anywhere_is_answered_as_when_whole(self):
        body = request((1, 1), 0x000B, self.net.CARD4, attr(0x44, b"requested-attributes", b"printer-name"),
                       attr(0x44, b"", b"printer-uri-supported"))
        _, whole = self.post(body)
        self.assertEqual(struct.unpack(">H", whole[2:4])[0], 0)
        for piece in (1, 3, 7):
            with self.subTest(piece=piece):
                self.assertEqual(self.post(body, piece)[1], whole)

    def test_an_overlong_attribute_gets_an_error_answer(self):
        long_uri = attr(0x45, b"document-uri", b"x" * 10000)
        unknown = attr(0x44, b"x-vendor-blob", b"y" * 10000)
        for extra, status in ((long_uri, 0x0409), (unknown, 0x0000)):
            with self.subTest(status=status):
                _, answer = self.post(request((1, 1), 0x000B, self.net.CARD4, extra))
                self.assertEqual(struct.unpack(">H", answer[2:4])[0], status)


if __name__ == "__main__":
    unittest.main()
