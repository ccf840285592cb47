"""The client side of the card's SSL client proxy (TCP 52577) and route validation (52578): the
typed messages, spoken from outside the card's namespace through socat, which forwards each
connection of a Unix socket to the card's loopback address. Test certificates made with the
openssl command line."""
import os
import socket
import struct
import subprocess
import time

from harness.wait import eventually

PROXY, ROUTE = 52577, 52578


def message(kind, value=b""):
    if isinstance(value, str):
        value = value.encode()
    return struct.pack(">BI", kind, len(value)) + value


class Forward:
    """socat in the card's namespace: every connection to the Unix socket becomes one to the
    card's loopback address and port."""

    def __init__(self, net, directory, port):
        self.path = os.path.join(directory, "fwd-%d.sock" % port)
        self.port = port
        self.proc = subprocess.Popen(net.prefix() + ["socat", "UNIX-LISTEN:%s,fork,backlog=64" % self.path,
                                                     "TCP:127.0.0.1:%d" % port],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not eventually(lambda: os.path.exists(self.path), 10, 0.05):
            raise AssertionError("socat made no socket")

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(45)
        s.connect(self.path)
        return s

    def stop(self):
        self.proc.kill()
        self.proc.wait(10)


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def read_all(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


class Client:
    """One connection to the proxy."""

    def __init__(self, forward):
        self.s = forward.connect()

    def ask(self, kind, value=b"", answer=1):
        self.s.sendall(message(kind, value))
        return read_exactly(self.s, answer)

    def byte(self, kind, value=b""):
        got = self.ask(kind, value)
        if len(got) != 1:
            raise AssertionError("no answer to request %d" % kind)
        return got[0]

    def close(self):
        self.s.close()


def route(forward, kind, value):
    """The answer byte of one route validation request (None when the card closed first)."""
    s = forward.connect()
    try:
        s.sendall(message(kind, value))
        got = read_exactly(s, 1)
        return got[0] if got else None
    finally:
        s.close()


def openssl(*args, cwd=None):
    return subprocess.run(["openssl"] + list(args), capture_output=True, cwd=cwd, check=True)


def make_pki(d, server_name):
    """A test root, an intermediate, a server certificate for server_name signed by the
    intermediate (chain.pem: both), and an unrelated self-signed root."""
    with open(os.path.join(d, "inter.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n" % server_name)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
            "-days", "30", "-subj", "/CN=Test Root", cwd=d)
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "inter.key", "-out", "inter.csr",
            "-subj", "/CN=Test Intermediate", cwd=d)
    openssl("x509", "-req", "-in", "inter.csr", "-CA", "root.pem", "-CAkey", "root.key", "-set_serial", "2",
            "-days", "30", "-extfile", "inter.ext", "-out", "inter.pem", cwd=d)
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=%s" % server_name, cwd=d)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "inter.pem", "-CAkey", "inter.key", "-set_serial", "3",
            "-days", "30", "-extfile", "server.ext", "-out", "server.pem", cwd=d)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem",
            "-days", "30", "-subj", "/CN=Other Root", cwd=d)


def der_of(d, name):
    return openssl("x509", "-in", os.path.join(d, name), "-outform", "DER").stdout


def now_text(offset=0):
    return str(int(time.time()) + offset)
