#!/usr/bin/python3
"""Small HTTP server for the tests (standard library only).

Usage: http_server.py [--root DIR]

Listens on 127.0.0.1 on a free port and prints that port alone on its first line of
standard output, then serves until it is killed (SIGTERM).

- GET and HEAD serve a stored resource, with "Accept-Ranges: bytes" and single-range
  requests ("Range: bytes=a-b", "a-", "-n") answered with 206; 404 when it is missing.
- PUT stores the request body under the path (201).
- Resources live in memory, or in DIR with --root (paths may not leave DIR).
- Paths under /norange/ behave the same but ignore Range headers and announce no ranges.
- Paths under /private/ need the Basic credentials "user:secret" (401 otherwise).
- Paths under /trickle/ behave like /norange/ but send the body one byte a second.
"""

import argparse
import base64
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

STORE = {}
STORE_LOCK = threading.Lock()
ROOT = None
CREDENTIALS = "Basic " + base64.b64encode(b"user:secret").decode()


def resource_key(raw_path):
    path = unquote(urlsplit(raw_path).path)
    for prefix in ("/norange/", "/private/", "/trickle/"):
        if path.startswith(prefix):
            path = "/" + path[len(prefix):]
    return path


def file_for(key):
    full = os.path.realpath(os.path.join(ROOT, key.lstrip("/")))
    if full != ROOT and not full.startswith(ROOT + os.sep):
        return None
    return full


def load(key):
    if ROOT is None:
        with STORE_LOCK:
            return STORE.get(key)
    full = file_for(key)
    if full is None or not os.path.isfile(full):
        return None
    with open(full, "rb") as handle:
        return handle.read()


def save(key, data):
    if ROOT is None:
        with STORE_LOCK:
            STORE[key] = data
        return True
    full = file_for(key)
    if full is None:
        return False
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as handle:
        handle.write(data)
    return True


def parse_range(header, size):
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    first, _, last = header[len("bytes="):].partition("-")
    try:
        if first == "":
            count = int(last)
            return max(0, size - count), size - 1
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return None
    return start, min(end, size - 1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def authorised(self):
        if not urlsplit(self.path).path.startswith("/private/"):
            return True
        if self.headers.get("Authorization") == CREDENTIALS:
            return True
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="tests"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def answer(self, with_body):
        if not self.authorised():
            return
        data = load(resource_key(self.path))
        if data is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = urlsplit(self.path).path
        trickle = path.startswith("/trickle/")
        ranges = not path.startswith("/norange/") and not trickle
        span = parse_range(self.headers.get("Range"), len(data)) if ranges else None
        if span:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (span[0], span[1], len(data)))
            data = data[span[0]:span[1] + 1]
        else:
            self.send_response(200)
        if ranges:
            self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if with_body and trickle:
            self.wfile.flush()
            try:
                for byte in data:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(1)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
        elif with_body:
            self.wfile.write(data)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def do_PUT(self):
        if not self.authorised():
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        stored = save(resource_key(self.path), body)
        self.send_response(201 if stored else 403)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    global ROOT
    parser = argparse.ArgumentParser(description="HTTP server for the tests")
    parser.add_argument("--root", help="folder that holds the resources (default: memory)")
    arguments = parser.parse_args()
    if arguments.root:
        ROOT = os.path.realpath(arguments.root)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
