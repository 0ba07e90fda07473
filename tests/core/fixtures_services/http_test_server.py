#!/usr/bin/env python3
"""Loopback HTTP server for the HTTP client tests.

Binds 127.0.0.1 on a free port, prints "PORT <n>" on the first line of standard output and
serves until killed; with "--tls CERT KEY" it speaks HTTPS with that certificate. Paths:
  /hello                 200, "hello world"
  /echo                  GET or POST: JSON with method, path, body (latin-1) and headers
  /redirect/<n>          302 to /redirect/<n-1>; /redirect/0 answers 200 "arrived"
  /to?url=U&code=C       redirect (default 302) to U
  /seq/<key>?codes=a,b,..&retry=R
                         answers the codes in turn (the last one repeats), with a
                         Retry-After header of R on 429 answers when given
  /notfound              404 with an HTML body of several lines
  /stall?bytes=N         200 announcing 1000 bytes, sends N (default 10) of them, then stalls
  /big                   200 with Content-Length, 2 MiB
  /nolength              200 without Content-Length, body ends at connection close
  /hits/<path>           number of requests seen for <path>
  /sized?bytes=N&how=H&code=C&announce=A&location=L&tag=T
                         answers C (default 200) with N bytes whose byte i is i % 251, sent
                         as H says: "announced" (Content-Length N, or A when given),
                         "unannounced" (the closed connection ends it) or "chunked"; it
                         stops sending once the reader leaves. With L, a Location header
                         of L; with T, the bytes it could send are counted under T
  /sent?tag=T            the number of body bytes /sized could send under tag T
  /objects/<n>/<name>    GET or POST: 200, a JSON list of empty objects, "[{},{},...]", of at
                         most n bytes (any name but "ws", which a bus peer asks for: 404)
  /bodiless?code=C&announce=A
                         answers C (an answer that carries no body: 204, 304) with a
                         Content-Length of A and no body
  CONNECT (as a proxy)   "200 Connection established" announcing a Content-Length of
                         10737418240, then closes the connection; counted in /hits/CONNECT
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

# 251 (a prime) times 4096 bytes: pieces of it follow each other without a seam.
PATTERN = bytes(i % 251 for i in range(251 * 4096))
hits = {}
sequences = {}
sent_under = {}
object_lists = {}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, code, body=b"", headers=None, content_type="text/plain"):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self, method):
        parts = urlsplit(self.path)
        path = parts.path
        query = parse_qs(parts.query)
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        with lock:
            hits[path] = hits.get(path, 0) + 1

        if path == "/hello":
            self.reply(200, "hello world")
        elif path == "/echo" or path == "/landing":
            self.reply(200, json.dumps({
                "method": method, "path": path, "body": body.decode("latin-1"),
                "headers": {k.lower(): v for k, v in self.headers.items()}}),
                content_type="application/json")
        elif path.startswith("/redirect/"):
            n = int(path.split("/")[2])
            if n <= 0:
                self.reply(200, "arrived")
            else:
                self.reply(302, "", {"Location": "/redirect/%d" % (n - 1)})
        elif path == "/to":
            self.reply(int(query.get("code", ["302"])[0]), "", {"Location": query["url"][0]})
        elif path.startswith("/seq/"):
            key = path[5:]
            codes = [int(c) for c in query["codes"][0].split(",")]
            with lock:
                i = sequences.get(key, 0)
                sequences[key] = i + 1
            code = codes[min(i, len(codes) - 1)]
            headers = {}
            if code == 429 and "retry" in query:
                headers["Retry-After"] = query["retry"][0]
            self.reply(code, "answer %d" % code, headers)
        elif path == "/notfound":
            page = "<html>\n<head><title>404 Not Found</title></head>\n<body>\n" + \
                   "<h1>Not Found</h1>\n<p>" + "The requested page does not exist here. " * 6 + \
                   "</p>\n</body>\n</html>\n"
            self.reply(404, page, content_type="text/html")
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789"[:int(query.get("bytes", ["10"])[0])])
            self.wfile.flush()
            time.sleep(60)
        elif path == "/big":
            size = 2 * 1024 * 1024
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"x" * 65536
            for _ in range(size // len(chunk)):
                self.wfile.write(chunk)
        elif path == "/nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            for _ in range(32):
                self.wfile.write(b"y" * 4096)
        elif path == "/sized":
            self.sized(int(query["bytes"][0]), query.get("how", ["announced"])[0], int(query.get("code", ["200"])[0]),
                       query.get("announce", [None])[0], query.get("location", [None])[0], query.get("tag", [None])[0])
        elif path == "/sent":
            with lock:
                self.reply(200, str(sent_under.get(query["tag"][0], 0)))
        elif path == "/bodiless":
            self.send_response(int(query["code"][0]))
            self.send_header("Content-Length", query["announce"][0])
            self.end_headers()
        elif path.startswith("/objects/") and not path.endswith("/ws"):
            size = int(path.split("/")[2])
            with lock:
                if size not in object_lists:
                    count = max(1, (size - 1) // 3)
                    object_lists[size] = b"[" + b"{}," * (count - 1) + b"{}]"
                body = object_lists[size]
            self.reply(200, body, content_type="application/json")
        elif path.startswith("/hits/"):
            with lock:
                self.reply(200, str(hits.get(path[5:], 0)))
        else:
            self.reply(404, "")

    def sized(self, total, how, code, announce, location=None, tag=None):
        self.send_response(code)
        if location is not None:
            self.send_header("Location", location)
        if how == "announced":
            self.send_header("Content-Length", announce or str(total))
        elif how == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = how != "announced"
        frame = (lambda b: b"%x\r\n" % len(b) + b + b"\r\n") if how == "chunked" else (lambda b: b)
        sent = 0
        try:
            while sent < total:
                part = PATTERN[:min(len(PATTERN), total - sent)]
                self.wfile.write(frame(part))
                sent += len(part)
                if tag is not None:
                    with lock:
                        sent_under[tag] = sent_under.get(tag, 0) + len(part)
            if how == "chunked":
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_CONNECT(self):
        with lock:
            hits["/CONNECT"] = hits.get("/CONNECT", 0) + 1
        self.send_response(200, "Connection established")
        self.send_header("Content-Length", "10737418240")
        self.end_headers()
        self.close_connection = True


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
