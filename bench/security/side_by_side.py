#!/usr/bin/env python3
"""HTTPS side by side with nginx: the card gets a key pair and certificate by a PKCS#12 import,
nginx in the card's namespace serves the card's status document on port 8443 with the same
certificate and key. From the client namespace, `openssl s_time -new` counts full handshakes
per second and `ab -k` (8 concurrent clients, keep-alive) HTTPS document fetches per second.
Rounds alternate card and nginx, so both meet the same machine load; a fetch round must end
without a failed or non-2xx request. Prints every round, the medians and the ratios card /
nginx (above 1: the card is faster).

Run as root from the build tree:
  bench/security/side_by_side.py [--seconds 5] [--requests 5000] [--runs 3] [--concurrency 8]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "security"))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
import sec_card as sc  # noqa: E402
from table import row  # noqa: E402

NGINX_PORT = 8443

NGINX_CONF = """daemon off;
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/nginx.err;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {root}/body;
    proxy_temp_path {root}/proxy;
    fastcgi_temp_path {root}/fastcgi;
    uwsgi_temp_path {root}/uwsgi;
    scgi_temp_path {root}/scgi;
    keepalive_requests 1000000;
    server {{
        listen {address}:{port} ssl;
        ssl_certificate {root}/id.pem;
        ssl_certificate_key {root}/id.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_session_cache off;
        ssl_session_tickets off;
        root {root}/www;
        index index.html;
    }}
}}
"""


def run(*cmd, cwd=None):
    return subprocess.run(list(cmd), cwd=cwd, capture_output=True, check=True)


def wait_listening(net, port, timeout=30):
    if not eventually(lambda: ":%d " % port in net.in_card("ss", "-ltnH").stdout, timeout, 0.1):
        raise SystemExit("nothing listens on %d" % port)


def handshakes(net, address, port, seconds):
    r = net.in_lan("openssl", "s_time", "-connect", "%s:%d" % (address, port), "-new", "-time", str(seconds),
                   timeout=seconds * 4 + 30)
    total = re.search(r"(\d+) connections in (\d+) real seconds", r.stdout)
    if not total or int(total.group(2)) == 0:
        raise SystemExit("s_time failed on %d:\n%s%s" % (port, r.stdout, r.stderr))
    return int(total.group(1)) / int(total.group(2))


def fetches(net, url, requests, concurrency):
    r = net.in_lan("ab", "-q", "-k", "-c", str(concurrency), "-n", str(requests), url, timeout=600)
    if r.returncode != 0:
        raise SystemExit("ab failed on %s:\n%s%s" % (url, r.stdout, r.stderr))
    rate = float(re.search(r"Requests per second:\s+([\d.]+)", r.stdout).group(1))
    failed = int(re.search(r"Failed requests:\s+(\d+)", r.stdout).group(1))
    if failed or re.search(r"Non-2xx responses:\s+(\d+)", r.stdout):
        raise SystemExit("errors under load on %s:\n%s" % (url, r.stdout))
    return rate


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--seconds", type=int, default=5)
    p.add_argument("--requests", type=int, default=5000)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--concurrency", type=int, default=8)
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp, netns.Pair("tlsbench", card_address=False) as net:
        os.chmod(tmp, 0o755)
        run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "id.key", "-out", "id.csr",
            "-subj", "/CN=bench", cwd=tmp)
        run("openssl", "x509", "-req", "-in", "id.csr", "-signkey", "id.key", "-days", "30", "-out", "id.pem", cwd=tmp)
        run("openssl", "pkcs12", "-export", "-in", "id.pem", "-inkey", "id.key", "-passout", "pass:bench",
            "-out", "id.p12", cwd=tmp)
        with open(os.path.join(tmp, "id.p12"), "rb") as f:
            p12 = f.read()
        with Card(prefix=net.prefix()) as card:
            card.wait_for("placeholders in use", timeout=60)
            card.wait_for("tSecUtils: the card's self-signed certificate is installed", timeout=60)
            net.configure_card(card)
            wait_listening(net, 443)
            if "sec: import 0" not in card.debug(*(sc.load(card, p12) + ["sec import bench"])):
                raise SystemExit("the card refused the key pair")
            sc.wait_result(card)
            mine = run("openssl", "x509", "-in", "id.pem", "-outform", "DER", cwd=tmp).stdout
            if not eventually(lambda: sc.get_item(card, sc.CERT) == mine, 20, 0.2):
                raise SystemExit("the card does not serve the imported certificate")
            wait_listening(net, 443)
            url = "https://%s/index.html" % net.CARD4
            body = net.in_lan("curl", "-sSk", url).stdout
            os.makedirs(os.path.join(tmp, "www"))
            with open(os.path.join(tmp, "www", "index.html"), "w") as f:
                f.write(body)
            conf = os.path.join(tmp, "nginx.conf")
            with open(conf, "w") as f:
                f.write(NGINX_CONF.format(root=tmp, port=NGINX_PORT, address=net.CARD4))
            peer = subprocess.Popen(net.prefix() + ["nginx", "-c", conf], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                wait_listening(net, NGINX_PORT)
                peer_url = "https://%s:%d/index.html" % (net.CARD4, NGINX_PORT)
                print("document: %d bytes; RSA 2048 certificate; handshakes for %d s; %d fetches, %d concurrent, "
                      "keep-alive" % (len(body.encode()), a.seconds, a.requests, a.concurrency))
                hs, peer_hs, fs, peer_fs = [], [], [], []
                for r in range(a.runs):
                    hs.append(handshakes(net, net.CARD4, 443, a.seconds))
                    peer_hs.append(handshakes(net, net.CARD4, NGINX_PORT, a.seconds))
                    fs.append(fetches(net, url, a.requests, a.concurrency))
                    peer_fs.append(fetches(net, peer_url, a.requests, a.concurrency))
                    print("round %d: handshakes/s card %.0f nginx %.0f; fetches/s card %.0f nginx %.0f"
                          % (r + 1, hs[-1], peer_hs[-1], fs[-1], peer_fs[-1]))
                mh, mph = statistics.median(hs), statistics.median(peer_hs)
                mf, mpf = statistics.median(fs), statistics.median(peer_fs)
                print("median handshakes/s: card %.0f, nginx %.0f, ratio card/nginx %.2f" % (mh, mph, mh / mph))
                print("median fetches/s: card %.0f, nginx %.0f, ratio card/nginx %.2f" % (mf, mpf, mf / mpf))
                row("HTTPS full handshakes, card / nginx", mh, mph, "1/s", "higher", a.runs)
                row("HTTPS keep-alive fetches, card / nginx", mf, mpf, "1/s", "higher", a.runs)
            finally:
                peer.terminate()
                peer.wait()


if __name__ == "__main__":
    main()
