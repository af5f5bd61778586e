#!/usr/bin/env python3
"""The network tests' HTTP server: standard library only, on 127.0.0.1.

Serves the files of ROOT in the ways the tests need, well and badly. It
prints its port on standard output, logs each request's head to LOG (one
JSON object a line) and ends when standard input closes or after
--lifetime seconds. Every loop is bounded in count and in time.

Paths (NAME is a file below ROOT; queries as shown):
  /file/NAME            Content-Length, ranges served ("Accept-Ranges: bytes")
  /noranges/NAME        Content-Length, ranges ignored
  /nolength/NAME        no Content-Length: the body ends when the connection closes
  /chunked/NAME         chunked transfer coding
  /typed/TYPE/SUB/NAME  served as TYPE/SUB (say text/plain)
  /icy/NAME?metaint=N&titles=A|B|C&every=K&status=icy|http&hold=1
                        ICY stream: a metadata block after every N bytes,
                        the titles in turn, each sent once and then K-1
                        empty blocks; "ICY 200 OK" or an HTTP status line;
                        with hold, 1.5 s of nothing after the first block
  /meta255/NAME         ICY, metaint 8192, each length byte 255 and junk
  /metaint/VALUE/NAME   claims icy-metaint VALUE, sends the plain file
  /redirect/K/NAME      K redirects (relative Location) before /file/NAME
  /loop/a, /loop/b      redirect to each other
  /status/CODE          that status with a small HTML body
  /html                 an HTML page
  /list/NAME            a .m3u or .pls file of ROOT served with its list type,
                        other files as audio
  /listtyped/TYPE/SUB/NAME  a file served with that type
  /cut/BYTES/NAME       the first BYTES bytes, then the connection closes
                        (?length=1 still claims the whole Content-Length)
  /stall/BYTES/NAME     the first BYTES bytes, then nothing (20 s at most)
  /trickle/BYTES/NAME   the first BYTES bytes, then one byte every 0.2 s
                        (100 at most), then the end
  /pause/BYTES/NAME      Content-Length, the first BYTES bytes, 1.5 s of
                        nothing, then the rest
  /silent               reads the request, answers nothing (20 s at most)
  /slowhead             a status line, then a header line one byte every
                        0.2 s (100 at most)
  /endless              a status line, then header lines without end
                        (20000 at most)
  http://HOST/...       (a proxy's request) the same paths, logged with the host
"""

import argparse
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

ROOT = "."
LOG = None
LOG_LOCK = threading.Lock()
DEADLINE = 0.0
TLS = None


def log(entry):
    if LOG is None:
        return
    with LOG_LOCK:
        with open(LOG, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")


def file_bytes(name):
    path = os.path.normpath(os.path.join(ROOT, name))
    if not path.startswith(os.path.normpath(ROOT) + os.sep) or not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def icy_block(text):
    data = text.encode("latin-1")
    data += b"\0" * (-len(data) % 16)
    return bytes([len(data) // 16]) + data


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.settimeout(20)

    def send(self, data):
        try:
            self.request.sendall(data)
            return True
        except OSError:
            return False

    def head(self, status, fields):
        text = status + "\r\n" + "".join("%s: %s\r\n" % f for f in fields) + "\r\n"
        return self.send(text.encode("latin-1"))

    def read_request(self):
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536 and time.time() < DEADLINE:
            try:
                piece = self.request.recv(4096)
            except OSError:
                return None
            if not piece:
                return None
            data += piece
        lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            return None
        fields = {}
        for line in lines[1:]:
            if ":" in line:
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.strip()
        return parts[1], fields

    def handle(self):
        request = self.read_request()
        if request is None:
            return
        target, fields = request
        host = None
        if target.startswith("http://"):
            parsed = urllib.parse.urlsplit(target)
            host = parsed.netloc
            target = parsed.path + ("?" + parsed.query if parsed.query else "")
        log({"path": target, "proxy_host": host, "fields": fields})
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query, encoding="latin-1"))
        parts = [urllib.parse.unquote(p) for p in url.path.split("/")[1:]]
        self.route(parts, query, fields)

    def not_found(self):
        body = b"<html><body>Not Found</body></html>"
        self.head("HTTP/1.1 404 Not Found",
                  [("Content-Type", "text/html"), ("Content-Length", len(body)), ("Connection", "close")])
        self.send(body)

    def route(self, parts, query, fields):
        kind = parts[0] if parts else ""
        if kind == "silent":
            end = min(DEADLINE, time.time() + 20)
            while time.time() < end:
                time.sleep(0.05)
            return
        if kind == "slowhead":
            if not self.send(b"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nX-Slow: "):
                return
            for i in range(100):
                time.sleep(0.2)
                if time.time() > DEADLINE or not self.send(b"x"):
                    return
            return
        if kind == "endless":
            self.send(b"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n")
            for i in range(20000):
                if time.time() > DEADLINE or not self.send(b"X-Filler-%d: %s\r\n" % (i, b"x" * 40)):
                    return
            return
        if kind == "status" and len(parts) == 2:
            code = int(parts[1])
            reason = {404: "Not Found", 500: "Internal Server Error", 403: "Forbidden"}.get(code, "Error")
            body = b"<html><body>%d</body></html>" % code
            self.head("HTTP/1.1 %d %s" % (code, reason),
                      [("Content-Type", "text/html"), ("Content-Length", len(body)), ("Connection", "close")])
            self.send(body)
            return
        if kind == "html":
            body = b"<!DOCTYPE html>\n<html><head><title>Radio</title></head><body>" + b"<p>Listen</p>" * 200 + b"</body></html>\n"
            self.head("HTTP/1.1 200 OK",
                      [("Content-Type", "text/html; charset=utf-8"), ("Content-Length", len(body)),
                       ("Connection", "close")])
            self.send(body)
            return
        if kind == "loop" and len(parts) == 2:
            other = "b" if parts[1] == "a" else "a"
            self.head("HTTP/1.1 302 Found", [("Location", other), ("Content-Length", 0), ("Connection", "close")])
            return
        if kind == "redirect" and len(parts) >= 3:
            left = int(parts[1])
            name = "/".join(parts[2:])
            where = "/redirect/%d/%s" % (left - 1, name) if left > 1 else "/file/" + name
            self.head("HTTP/1.1 301 Moved Permanently",
                      [("Location", where), ("Content-Type", "text/html"), ("Content-Length", 5),
                       ("Connection", "close")])
            self.send(b"moved")
            return

        # The rest serve a file: the name is what follows the kind's own parts.
        skip = {"typed": 3, "listtyped": 3, "metaint": 2, "cut": 2, "stall": 2, "trickle": 2, "pause": 2}.get(kind, 1)
        name = "/".join(parts[skip:])
        data = file_bytes(name) if name else None
        if data is None:
            self.not_found()
            return

        if kind in ("file", "noranges", "list"):
            status, body = "HTTP/1.1 200 OK", data
            extra = []
            if kind == "file":
                extra.append(("Accept-Ranges", "bytes"))
                wanted = fields.get("range", "")
                if wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit():
                    first = int(wanted[6:-1])
                    if first < len(data):
                        status, body = "HTTP/1.1 206 Partial Content", data[first:]
                        extra.append(("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data))))
            ctype = "audio/mpeg"
            if kind == "list" and name.endswith(".pls"):
                ctype = "audio/x-scpls"
            elif kind == "list" and name.endswith(".m3u"):
                ctype = "audio/x-mpegurl"
            self.head(status, [("Content-Type", ctype), ("Content-Length", len(body)), ("Connection", "close")] + extra)
            self.send(body)
        elif kind in ("typed", "listtyped"):
            self.head("HTTP/1.1 200 OK", [("Content-Type", parts[1] + "/" + parts[2]),
                                          ("Content-Length", len(data)), ("Connection", "close")])
            self.send(data)
        elif kind == "pause":
            count = int(parts[1])
            self.head("HTTP/1.1 200 OK", [("Content-Type", "audio/mpeg"), ("Content-Length", len(data)),
                                          ("Connection", "close")])
            if not self.send(data[:count]):
                return
            end = min(DEADLINE, time.time() + 1.5)
            while time.time() < end:
                time.sleep(0.05)
            self.send(data[count:])
        elif kind == "nolength":
            self.head("HTTP/1.0 200 OK", [("Content-Type", "audio/mpeg"), ("Connection", "close")])
            self.send(data)
        elif kind == "chunked":
            self.head("HTTP/1.1 200 OK", [("Content-Type", "audio/mpeg"), ("Transfer-Encoding", "chunked"),
                                          ("Connection", "close")])
            for at in range(0, len(data), 3000):
                piece = data[at:at + 3000]
                if not self.send(b"%x\r\n%s\r\n" % (len(piece), piece)):
                    return
            self.send(b"0\r\n\r\n")
        elif kind == "icy":
            self.icy(data, query, fields)
        elif kind == "meta255":
            self.head("ICY 200 OK", [("Content-Type", "audio/mpeg"), ("icy-metaint", 8192)])
            junk = bytes((i * 37 + 11) % 256 for i in range(255 * 16))
            for at in range(0, len(data), 8192):
                if not self.send(data[at:at + 8192]):
                    return
                if at + 8192 < len(data) and not self.send(b"\xff" + junk):
                    return
        elif kind == "metaint":
            self.head("HTTP/1.0 200 OK", [("Content-Type", "audio/mpeg"), ("icy-metaint", parts[1])])
            self.send(data)
        elif kind == "cut":
            count = int(parts[1])
            length = len(data) if query.get("length") == "1" else None
            fields_out = [("Content-Type", "audio/mpeg"), ("Connection", "close")]
            if length is not None:
                fields_out.append(("Content-Length", length))
            self.head("HTTP/1.1 200 OK" if length is not None else "HTTP/1.0 200 OK", fields_out)
            self.send(data[:count])
        elif kind in ("stall", "trickle"):
            count = int(parts[1])
            self.head("HTTP/1.0 200 OK", [("Content-Type", "audio/mpeg"), ("Connection", "close")])
            if not self.send(data[:count]):
                return
            if kind == "stall":
                end = min(DEADLINE, time.time() + 20)
                while time.time() < end:
                    time.sleep(0.05)
                return
            for i in range(100):
                if count + i >= len(data) or time.time() > DEADLINE:
                    return
                time.sleep(0.2)
                if not self.send(data[count + i:count + i + 1]):
                    return
        else:
            self.not_found()

    def icy(self, data, query, fields):
        metaint = int(query.get("metaint", "8192"))
        titles = [t for t in query.get("titles", "").split("|") if t]
        every = max(1, int(query.get("every", "1")))
        fields_out = [("Content-Type", "audio/mpeg"), ("icy-name", query.get("name", "Test Radio")),
                      ("icy-genre", "Test"), ("icy-url", "http://radio.invalid/"), ("icy-br", "128")]
        send_meta = fields.get("icy-metadata") == "1"
        if send_meta:
            fields_out.append(("icy-metaint", metaint))
        status = "ICY 200 OK" if query.get("status", "icy") == "icy" else "HTTP/1.0 200 OK"
        if not self.head(status, fields_out):
            return
        block = 0
        for at in range(0, len(data), metaint):
            if not self.send(data[at:at + metaint]):
                return
            if not send_meta or at + metaint > len(data):
                continue
            title_index = block // every
            if block % every == 0 and title_index < len(titles):
                meta = icy_block("StreamTitle='%s';StreamUrl='';" % titles[title_index])
            else:
                meta = b"\0"
            block += 1
            if not self.send(meta):
                return
            if block == 1 and query.get("hold") == "1":
                end = min(DEADLINE, time.time() + 1.5)
                while time.time() < end:
                    time.sleep(0.05)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, address = super().get_request()
        if TLS is not None:
            sock.settimeout(10)
            sock = TLS.wrap_socket(sock, server_side=True)
        return sock, address


def main():
    global ROOT, LOG, DEADLINE, TLS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    ROOT = os.path.abspath(args.root)
    LOG = args.log
    DEADLINE = time.time() + args.lifetime
    if args.cert:
        TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        TLS.load_cert_chain(args.cert, args.key)

    server = Server(("127.0.0.1", 0), Handler)
    server.timeout = 0.2
    print(server.server_address[1], flush=True)

    # Ends when the test closes standard input, or at the deadline.
    def watch():
        try:
            sys.stdin.read()
        except OSError:
            pass
        global DEADLINE
        DEADLINE = 0

    threading.Thread(target=watch, daemon=True).start()
    while time.time() < DEADLINE:
        server.handle_request()
    server.server_close()


if __name__ == "__main__":
    main()
