#!/usr/bin/env python3
"""A small HTTP server for the tests, bound to 127.0.0.1 on a free port.

Usage: http_test_server.py ROOT LOG
Serves the files under ROOT by their path as requested (no decoding), writes
the raw path of every request as one line to LOG, and prints the port on its
first line of output. Paths with a leading mode folder behave differently:
  /nolength/<path>     the file, without Content-Length (size unknown)
  /redirect/<path>     302 to /<path>
  /status/<code>/...   an empty reply with that status
"""
import http.server
import os
import sys

ROOT, LOG = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(LOG, "a", encoding="utf-8", errors="surrogateescape") as log:
            log.write(self.path + "\n")
        path = self.path
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            self.send_response(code)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", path[len("/redirect"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with_length = True
        if path.startswith("/nolength/"):
            with_length = False
            path = path[len("/nolength"):]
        file = os.path.join(ROOT, path.lstrip("/"))
        if not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if with_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for start in range(0, len(body), 65536):
            self.wfile.write(body[start:start + 65536])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
