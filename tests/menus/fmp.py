"""A client of the card's Flex Menu Protocol on 127.0.0.1:9032, run inside the card's
namespace: each argument is one request "COMMAND[:TEXT]" on one connection; prints one line
per answer: status, flags, length and the text (newlines as \\n)."""
import socket
import struct
import sys

COMMANDS = {"open": 0, "commit": 1, "close": 2, "locale": 4, "all": 5, "get": 6, "set": 7}


def main():
    s = socket.create_connection(("127.0.0.1", 9032), timeout=20)
    handle = 0
    for request in sys.argv[1:]:
        name, _, text = request.partition(":")
        data = text.encode() + b"\0" if text else b""
        s.sendall(struct.pack(">IIBBBBI", 0, handle, COMMANDS[name], 0, 0, 0, len(data)) + data)
        head = b""
        while len(head) < 16:
            part = s.recv(16 - len(head))
            if not part:
                raise SystemExit("closed")
            head += part
        _, got, _, status, _, flags, length = struct.unpack(">IIBBBBI", head)
        body = b""
        while len(body) < length:
            part = s.recv(length - len(body))
            if not part:
                raise SystemExit("closed")
            body += part
        if name == "open" and status == 0:
            handle = got
        text = body.rstrip(b"\0").decode("utf-8", "replace").replace("\n", "\\n")
        print("%s status %d flags %d length %d %s" % (name, status, flags, length, text))


main()
