"""A telnet client (no password set) run in the client namespace: connects to ADDRESS port 23,
then for each line read from standard input sends it and prints what the card answered up to
its next prompt, followed by a line "=== done"; "exit" ends the session and the client."""
import socket
import sys
import time


def main():
    s = socket.create_connection((sys.argv[1], 23), timeout=10)
    seen = b""

    def until_prompt(timeout=20):
        nonlocal seen
        end = time.monotonic() + timeout
        while b"\n> " not in seen and not seen.endswith(b"> ") and time.monotonic() < end:
            try:
                part = s.recv(4096)
            except socket.timeout:
                continue
            if not part:
                break
            seen += part
        out, seen = seen, b""
        return out.decode("latin-1")

    greeting = until_prompt()
    if "Another telnet session" in greeting:
        print("=== busy", flush=True)
        return
    print("=== done", flush=True)
    for line in sys.stdin:
        s.sendall(line.rstrip("\n").encode() + b"\r\n")
        if line.strip() == "exit":
            # The card offers to save; Enter answers it.
            time.sleep(0.2)
            s.sendall(b"\r\n")
            until_prompt(5)
            break
        print(until_prompt(), flush=True)
        print("=== done", flush=True)
    s.close()


main()
