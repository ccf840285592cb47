"""The card's TFTP client against in.tftpd (tftpd-hpa) in the client namespace: files of every
size that matters arrive byte-identical in octet and netascii mode, a lost request is sent again,
forged blocks from another port or host are refused, a missing file gives the server's error and
a server that stops answering times out."""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402


def tftpd():
    return shutil.which("in.tftpd") or shutil.which("in.tftpd", path="/usr/sbin:/sbin")


def start_tftpd(net, root, address=None):
    """in.tftpd in the foreground in the client namespace; waits until its port answers."""
    address = address or net.LAN4
    proc = net.lan_popen(tftpd(), "-L", "-s", root, "-a", "%s:69" % address,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    if not eventually(lambda: "%s:69 " % address in net.in_lan("ss", "-uln").stdout, 10, 0.05,
                      stop=lambda: proc.poll() is not None):
        raise AssertionError("in.tftpd did not start")
    return proc


def digest(data, chunk=32768):
    """What the card's console shows: the SHA-256, or over the chunks' SHA-256 digests."""
    if len(data) <= chunk:
        return hashlib.sha256(data).hexdigest()
    return hashlib.sha256(b"".join(hashlib.sha256(data[i:i + chunk]).digest()
                                   for i in range(0, len(data), chunk))).hexdigest()


SINK = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 69))
print("ready", flush=True)
s.settimeout(20)
data, peer = s.recvfrom(600)
print("dropped", data[:2].hex(), peer[0], flush=True)
"""


# A server of our own on ADDRESS:69 that answers from transfer port A and, between its blocks,
# sends forged blocks from port B and from a stranger's address S; it prints what the card
# answered the forgers.
FORGER = r"""
import socket, sys
address, stranger = sys.argv[1], sys.argv[2]
listen = socket.socket(2, 2); listen.bind((address, 69))
a = socket.socket(2, 2); a.bind((address, 0))
b = socket.socket(2, 2); b.bind((address, 0))
c = socket.socket(2, 2); c.bind((stranger, a.getsockname()[1]))   # the same port, another host
for s in (listen, a, b, c): s.settimeout(10)
print("ready", flush=True)
rrq, card = listen.recvfrom(600)
a.sendto(b"\0\3\0\1" + b"A" * 512, card)
ack, _ = a.recvfrom(600)
b.sendto(b"\0\3\0\2forged-port", card)
c.sendto(b"\0\3\0\2forged-host", card)
answer_b, _ = b.recvfrom(600)
answer_c, _ = c.recvfrom(600)
a.sendto(b"\0\3\0\2real", card)
last, _ = a.recvfrom(600)
print("b", answer_b[:4].hex(), answer_b[4:-1].decode(), flush=True)
print("c", answer_c[:4].hex(), answer_c[4:-1].decode(), flush=True)
print("acks", ack.hex(), last.hex(), flush=True)
"""


def stop(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGCONT)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
@unittest.skipUnless(tftpd(), "tftpd-hpa is not installed")
class TftpClient(unittest.TestCase):
    SIZES = (0, 511, 512, 513, 10 * 1024 * 1024)

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zj-tftp-")
        os.chmod(cls.root, 0o755)
        cls.files = {}
        for size in cls.SIZES:
            cls.put("bin%d" % size, os.urandom(size))
        # Text with every line end, a CR that falls on a block's end and a NUL byte.
        text = b"a\nb\r\nc\rd" + b"x" * 500 + b"\r" * 1 + b"\n" + b"y" * 600 + b"\r" + b"\0z\n"
        cls.put("text.txt", text)
        cls.net = netns.Pair("tftp", card_address=False).__enter__()
        cls.server = None
        try:
            cls.server = start_tftpd(cls.net, cls.root)
            cls.card = Card(prefix=cls.net.prefix()).__enter__()
            cls.card.wait_for("placeholders in use", timeout=60)
            cls.net.configure_card(cls.card)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def put(cls, name, data):
        with open(os.path.join(cls.root, name), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(cls.root, name), 0o644)
        cls.files[name] = data

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "card", None):
            cls.card.__exit__(None, None, None)
        stop(cls.server)
        cls.net.__exit__(None, None, None)
        shutil.rmtree(cls.root, ignore_errors=True)

    def get(self, name, mode="octet", timeout=15, server=None):
        server = server or self.net.LAN4
        out = self.card.debug("tftp get %s %s %s %d" % (server, name, mode, timeout),
                              timeout=120)
        return [l for l in out.splitlines() if l.startswith("tftp:")][-1]

    def assert_arrived(self, name, mode="octet", server=None):
        line = self.get(name, mode, server=server)
        data = self.files[name]
        self.assertEqual(line, "tftp: got %d bytes sha256 %s" % (len(data), digest(data)), name)

    def test_files_arrive_byte_identical_in_octet_mode(self):
        for size in self.SIZES:
            with self.subTest(size=size):
                self.assert_arrived("bin%d" % size)

    def test_text_arrives_byte_identical_in_netascii_mode(self):
        # The server sends LF as CR LF and CR as CR NUL; the client gives back the file.
        self.assert_arrived("text.txt", "ascii")
        for size in (0, 512, 513):
            with self.subTest(size=size):
                self.assert_arrived("bin%d" % size, "netascii")

    def test_a_missing_file_gives_the_servers_error(self):
        self.assertEqual(self.get("no-such-file"),
                         "tftp: failed: tftp transfer failed: error 0x4b0009")

    def test_a_lost_request_is_sent_again(self):
        # A second server address whose port 69 first belongs to a sink: it takes the card's
        # request and drops it, then in.tftpd takes the port. Only the card's retransmission
        # (5 s later) reaches the server.
        address = "10.77.0.3"
        self.net.in_lan("ip", "addr", "add", address + "/24", "dev", self.net.BRIDGE)
        sink = self.net.lan_popen(sys.executable, "-c", SINK, address, stdout=subprocess.PIPE,
                                  text=True)
        server = None
        try:
            self.assertEqual(sink.stdout.readline().strip(), "ready")
            result = {}
            start = time.monotonic()
            worker = threading.Thread(
                target=lambda: result.setdefault("line", self.get("bin513", server=address)))
            worker.start()
            dropped = sink.stdout.readline().split()
            self.assertEqual(dropped[:3], ["dropped", "0001", self.net.CARD4], dropped)
            sink.wait(10)
            server = start_tftpd(self.net, self.root, address)
            worker.join(30)
            elapsed = time.monotonic() - start
            data = self.files["bin513"]
            self.assertEqual(result.get("line"),
                             "tftp: got %d bytes sha256 %s" % (len(data), digest(data)))
            self.assertGreater(elapsed, 4.5)
            self.assertLess(elapsed, 14)
        finally:
            stop(sink)
            sink.stdout.close()
            stop(server)
            self.net.in_lan("ip", "addr", "del", address + "/24", "dev", self.net.BRIDGE)

    def test_datagrams_from_other_ports_or_hosts_are_refused_and_ignored(self):
        address, stranger = "10.77.0.4", "10.77.0.5"
        for a in (address, stranger):
            self.net.in_lan("ip", "addr", "add", a + "/24", "dev", self.net.BRIDGE)
        forger = self.net.lan_popen(sys.executable, "-c", FORGER, address, stranger,
                                    stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(forger.stdout.readline().strip(), "ready")
            line = self.get("anything", server=address)
            data = b"A" * 512 + b"real"
            self.assertEqual(line, "tftp: got %d bytes sha256 %s" % (len(data), digest(data)))
            answers = [forger.stdout.readline().split() for _ in range(3)]
            self.assertEqual(answers[0], ["b", "00050005", "Unknown", "transfer", "ID"])
            self.assertEqual(answers[1], ["c", "00050005", "Unknown", "transfer", "ID"])
            self.assertEqual(answers[2], ["acks", "00040001", "00040002"])
        finally:
            stop(forger)
            forger.stdout.close()
            for a in (address, stranger):
                self.net.in_lan("ip", "addr", "del", a + "/24", "dev", self.net.BRIDGE)

    def test_z_a_server_that_stops_answering_times_out(self):
        self.server.send_signal(signal.SIGSTOP)
        try:
            start = time.monotonic()
            self.assertEqual(self.get("bin511", timeout=3),
                             "tftp: failed: tftp transfer failed: error 0x4b0007")
            self.assertLess(time.monotonic() - start, 10)
        finally:
            self.server.send_signal(signal.SIGCONT)


if __name__ == "__main__":
    unittest.main()
