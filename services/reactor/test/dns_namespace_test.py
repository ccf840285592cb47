#!/usr/bin/python3
"""Runs the reactor's DNS tests inside a network namespace of their own, against dnsmasq.

Usage: dns_namespace_test.py REACTOR_TEST_BINARY
"""
import os
import shutil
import subprocess
import sys
import time

NAME = "printer.test"
ADDRESS = "192.0.2.7"
SKIP = 77


def run(*args, **kw):
    return subprocess.run(list(args), check=True, timeout=30, **kw)


def main():
    binary = sys.argv[1]
    if os.geteuid() != 0 or not shutil.which("dnsmasq"):
        print("needs root and dnsmasq")
        return SKIP
    ns = "zjdns%d" % os.getpid()
    etc = "/etc/netns/" + ns
    server = None
    try:
        os.makedirs(etc)
        with open(etc + "/resolv.conf", "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        run("ip", "netns", "add", ns)
        run("ip", "-n", ns, "link", "set", "lo", "up")
        # An address besides loopback, as a card has one: lookups that ask only for the
        # families configured on the host see IPv4 then.
        run("ip", "-n", ns, "link", "add", "d0", "type", "veth", "peer", "name", "d1")
        run("ip", "-n", ns, "addr", "add", "198.51.100.2/24", "dev", "d0")
        run("ip", "-n", ns, "link", "set", "d0", "up")
        run("ip", "-n", ns, "link", "set", "d1", "up")
        server = subprocess.Popen(
            ["ip", "netns", "exec", ns, "dnsmasq", "-k", "--no-resolv", "--no-hosts",
             "--bind-interfaces", "--listen-address=127.0.0.1", "--pid-file=",
             "--address=/%s/%s" % (NAME, ADDRESS)])
        for _ in range(100):
            probe = subprocess.run(["ip", "netns", "exec", ns, "getent", "ahostsv4", NAME],
                                   capture_output=True, text=True, timeout=10)
            if ADDRESS in probe.stdout:
                break
            time.sleep(0.1)
        else:
            print("dnsmasq did not answer")
            return 1
        env = dict(os.environ, REACTOR_DNS_NAME=NAME, REACTOR_DNS_ADDR=ADDRESS,
                   REACTOR_DNS_PID=str(server.pid))
        result = subprocess.run(["ip", "netns", "exec", ns, binary,
                                 "--gtest_filter=ReactorDns.*"], env=env, capture_output=True,
                                text=True, timeout=90)
        print(result.stdout, result.stderr)
        if "[  SKIPPED ]" in result.stdout:
            return 1
        return result.returncode
    finally:
        if server:
            server.kill()
            server.wait(10)
        subprocess.run(["ip", "netns", "del", ns], timeout=30)
        shutil.rmtree(etc, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
