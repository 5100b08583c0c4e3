#!/usr/bin/env python3
"""Local update service for the update demo (scripts/run.sh --update-demo).

    python3 demo/update_service.py --release <folder> --cert <pem> --key <pem> [--port 8443]

Serves over HTTPS on 127.0.0.1 the release folder that scripts/release.sh wrote:
the check request of a packaged shell (/app/api/native/updater/linux/<arch>/<version>)
gets latest.json when it offers a newer version than the one asking, and 204 No
Content otherwise; /files/<name> serves the folder's files.
"""

import argparse
import json
import re
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import unquote, urlsplit


def version_key(text):
    """Orders semantic versions: numbers, then a pre-release before its release."""
    core, _, rest = text.split("+", 1)[0].partition("-")
    return tuple(int(n) for n in core.split(".")), rest == "", rest


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--release", required=True, type=Path)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=8443)
    args = parser.parse_args()
    folder = args.release.resolve()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, fmt, *a):
            sys.stdout.write(f"{time.strftime('%H:%M:%S')} update service: {fmt % a}\n")
            sys.stdout.flush()

        def do_GET(self):
            parts = urlsplit(self.path)
            check = re.fullmatch(r"/app/api/native/updater/linux/[a-z0-9_]+/([^/]+)", parts.path)
            if check:
                document = json.loads((folder / "latest.json").read_text(encoding="utf-8"))
                if version_key(document["version"]) > version_key(unquote(check.group(1))):
                    return self._send(200, "application/json", json.dumps(document).encode())
                return self._send(204, None, b"")
            served = re.fullmatch(r"/files/([A-Za-z0-9._~+-]+)", parts.path)
            if served and (folder / served.group(1)).is_file():
                return self._send(200, "application/octet-stream", (folder / served.group(1)).read_bytes())
            self._send(404, "text/plain", b"not found\n")

        def _send(self, status, content_type, body):
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"update service on https://127.0.0.1:{args.port} serving {folder}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
