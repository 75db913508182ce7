"""Opens keep-alive connections to the server, asks one page on each, holds them idle
for a while and then asks again on each: the idle crowd a server must carry while
others work.

    python3 hold_connections.py <port> <connections> <seconds> <target>

Prints how many connections were opened, and how many answered 200 at the start and
at the end.
"""
import resource
import socket
import sys
import time


def ask(sock, request):
    """Sends one request and reads its whole answer; returns the status."""
    sock.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return 0
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return 0
        body += chunk
    return status


def main():
    port, count, seconds, target = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 64)), hard))
    request = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    socks, first = [], 0
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        socks.append(s)
        first += ask(s, request) == 200
    print(f"opened {len(socks)}, answered 200 at the start: {first}", flush=True)
    time.sleep(seconds)
    last = 0
    for s in socks:
        try:
            last += ask(s, request) == 200
        except OSError:
            pass
        s.close()
    print(f"answered 200 at the end: {last}", flush=True)


if __name__ == "__main__":
    main()
