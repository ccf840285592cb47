"""A configuration server for the card's announcement agent: TLS on port 3329 (python's ssl
module), one request read per connection (its length from the header) and written to
DIR/request-N.bin, then the 12-byte answer whose byte 2 is the given result. Ends after its
time or its count of connections.

    mgmt_server.py --cert C --key K --dir DIR [--result N] [--port P] [--seconds S]
"""
import argparse
import os
import socket
import ssl
import struct
import time


def read_request(conn):
    data = b""
    while len(data) < 12:
        chunk = conn.recv(12 - len(data))
        if not chunk:
            return data
        data += chunk
    length = struct.unpack_from("<I", data, 8)[0]
    while len(data) < min(length, 4096):
        chunk = conn.recv(length - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--result", type=int, default=0)
    ap.add_argument("--port", type=int, default=3329)
    ap.add_argument("--seconds", type=float, default=240)
    args = ap.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", args.port))
    listener.listen(8)
    end = time.monotonic() + args.seconds
    count = 0
    open(os.path.join(args.dir, "listening"), "w").close()
    while time.monotonic() < end and count < 50:
        listener.settimeout(max(0.1, end - time.monotonic()))
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            break
        count += 1
        raw.settimeout(30)
        try:
            with ctx.wrap_socket(raw, server_side=True) as conn:
                request = read_request(conn)
                with open(os.path.join(args.dir, "request-%d.bin" % count), "wb") as f:
                    f.write(request)
                conn.sendall(bytes([1, 0, args.result]) + bytes(9))
        except (ssl.SSLError, OSError) as e:
            with open(os.path.join(args.dir, "refused-%d.txt" % count), "w") as f:
                f.write(str(e))


if __name__ == "__main__":
    main()
