#!/usr/bin/python3
"""Loopback helpers for capture.sh (Debian's python3, standard library only).

  listen.py tls PORT OUT       accepts one TCP connection, writes its first TLS
                               record (header and body) to OUT, closes it
  listen.py udp PORT OUT       writes the first datagram that reaches PORT to OUT
  listen.py dns PORT NAME TYPE OUT [tcp]
                               asks the DNS server on 127.0.0.1:PORT for NAME
                               (TYPE A or AAAA) and writes its raw answer to OUT;
                               over TCP the answer keeps its 2-byte length prefix
"""
import random
import socket
import struct
import sys


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise SystemExit("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def tls(port, out):
    with socket.create_server(("127.0.0.1", port)) as server:
        server.settimeout(20)
        conn, _ = server.accept()
        with conn:
            header = read_exactly(conn, 5)
            body = read_exactly(conn, struct.unpack("!H", header[3:5])[0])
    with open(out, "wb") as f:
        f.write(header + body)


def udp(port, out):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", port))
        s.settimeout(20)
        data, _ = s.recvfrom(65535)
    with open(out, "wb") as f:
        f.write(data)


def dns(port, name, qtype, out, transport="udp"):
    qtypes = {"A": 1, "AAAA": 28}
    question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
    query = struct.pack("!HHHHHH", random.randrange(65536), 0x0100, 1, 0, 0, 0)
    query += question + struct.pack("!HH", qtypes[qtype], 1)
    if transport == "tcp":
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(struct.pack("!H", len(query)) + query)
            length = read_exactly(s, 2)
            answer = length + read_exactly(s, struct.unpack("!H", length)[0])
    else:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(10)
            s.sendto(query, ("127.0.0.1", port))
            answer, _ = s.recvfrom(65535)
    with open(out, "wb") as f:
        f.write(answer)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "tls":
        tls(int(sys.argv[2]), sys.argv[3])
    elif mode == "udp":
        udp(int(sys.argv[2]), sys.argv[3])
    elif mode == "dns":
        dns(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], *sys.argv[6:])
    else:
        raise SystemExit(__doc__)
