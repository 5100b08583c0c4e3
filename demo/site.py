#!/usr/bin/env python3
"""Demo site: stands in for the remote learning application on loopback.

    python3 demo/site.py [--port 8000]

Pages under /app show what the desktop shell gives a page (the bridge object and
the start URL) and offer buttons for the shell's page commands. Point the shell at
it with KWB_KESTRIN_DESKTOP_URL=http://127.0.0.1:8000/app (port 8000 on 127.0.0.1
is an origin the shell lets call its commands).
"""

import argparse
import errno
import re
import signal
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

PAGES = Path(__file__).resolve().parent / "pages"
HOST = "127.0.0.1"
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml"}


def safe_return_path(value):
    """The cache-reset page only sends the window back within this site: a path
    that starts with one "/" (no "//host", no backslash tricks), else /app."""
    if value and value.startswith("/") and not value.startswith("//") and "\\" not in value:
        return value
    return "/app"


class Handler(BaseHTTPRequestHandler):
    server_version = "VontaroDemo/1"

    def log_message(self, fmt, *args):
        # The user agent names the shell's version, so the log shows which build asked.
        headers = getattr(self, "headers", None)
        agent = headers.get("User-Agent", "") if headers else ""
        suffix = f' "{agent}"' if agent else ""
        sys.stdout.write(f"{time.strftime('%H:%M:%S')} {self.address_string()} {fmt % args}{suffix}\n")
        sys.stdout.flush()

    def do_GET(self):
        parts = urlsplit(self.path)
        path = parts.path
        if path in ("/", ""):
            return self._redirect("/app")
        if path == "/app/cache-reset":
            target = parse_qs(parts.query).get("redirect", [""])[0]
            return self._redirect(safe_return_path(target))
        if path in ("/app", "/app/"):
            return self._file(PAGES / "app.html")
        if re.fullmatch(r"/app/course/\d+/?", path):
            return self._file(PAGES / "course.html")
        static = re.fullmatch(r"/app/static/([a-z0-9_-]+\.(?:js|css|svg))", path)
        if static:
            return self._file(PAGES / static.group(1))
        self._send(404, "text/plain; charset=utf-8", "页面不存在 / not found\n".encode())

    def _redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _file(self, file):
        if not file.is_file():
            return self._send(404, "text/plain; charset=utf-8", b"not found\n")
        self._send(200, TYPES.get(file.suffix, "application/octet-stream"), file.read_bytes())

    def _send(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=8000, help="port on 127.0.0.1 (default 8000)")
    args = parser.parse_args()
    try:
        server = ThreadingHTTPServer((HOST, args.port), Handler)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            sys.exit(f"port {args.port} on {HOST} is taken by another process; stop it or use --port")
        sys.exit(f"cannot listen on {HOST}:{args.port}: {error}")
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"demo site on http://{HOST}:{server.server_address[1]}/app", flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
