#!/usr/bin/env python3
"""The loopback servers of tests/fixtures/net/local_servers.py, with files to serve.

Usage: registry_servers.py FOLDER. Everything local_servers.py offers stays; these routes
are added (FOLDER/files/NAME is written by the test, whenever it likes):
  /files/NAME           the file with Content-Length, 404 when it is missing
  /chunked-file/NAME    the file in chunks, without Content-Length
  /cut-file/NAME        announces the file's length, sends its first half and closes
  /declare/N            announces Content-Length N, sends nothing and closes
  /stall-body/N         announces N bytes, sends 16 of them and never more
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "net"))

import local_servers  # noqa: E402  (reads FOLDER from the same command line)


def file_bytes(name):
    path = os.path.join(local_servers.FOLDER, "files", os.path.basename(name))
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Handler(local_servers.Handler):
    def do_GET(self):
        path = self.path.split("?", 1)[0]
        route, _, rest = path.lstrip("/").partition("/")
        if route == "files":
            self.record()
            body = file_bytes(rest)
            if body is None:
                self.answer(404, b"missing")
            else:
                self.answer(200, body)
        elif route == "chunked-file":
            self.record()
            body = file_bytes(rest) or b""
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(body), 16384):
                piece = body[start:start + 16384]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif route == "cut-file":
            self.record()
            body = file_bytes(rest) or b""
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif route == "declare":
            self.record()
            self.send_response(200)
            self.send_header("Content-Length", rest)
            self.end_headers()
            self.close_connection = True
        elif route == "stall-body":
            self.record()
            self.send_response(200)
            self.send_header("Content-Length", rest)
            self.end_headers()
            self.wfile.write(b"z" * 16)
            self.wfile.flush()
            time.sleep(3600)
        else:
            super().do_GET()


class PlainHandler(Handler):
    scheme = "http"


if __name__ == "__main__":
    os.makedirs(os.path.join(local_servers.FOLDER, "files"), exist_ok=True)
    local_servers.Handler = Handler
    local_servers.PlainHandler = PlainHandler
    local_servers.main()
