#!/usr/bin/env python3
"""Local HTTPS update service for the updater's tests and benchmark.

Serves on a loopback port (ephemeral unless --port names one) and prints "PORT <n>"
once listening. The answers come from <root>/routes.json, read again for every
request:

  { "/path?query": {"status": 200, "reason": "OK", "body": "text" | "file": "name",
                     "headers": {...}, "no_length": false} }

A route is looked up by path with query first, then by path alone; anything else is
404. "reason": "" sends a status line without a reason phrase; "no_length" sends the
body without Content-Length and closes the connection after it; "stall_after": n
sends the head and the first n bytes of the body, then nothing until the client
goes away (or two minutes pass); "cut_after": n sends the head and the first n bytes
of the body, then closes the connection; "announce": n sends n as the
Content-Length whatever the body is; "endless": true sends a body of zeros without
Content-Length until the client goes away; "trickle": s sends the body one byte
every s seconds. Every request is
appended to <root>/requests.jsonl. The server exits when its standard input closes.
"""
import argparse
import http.server
import json
import os
import shutil
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    root = args.root
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def do_GET(self):
            with log_lock, open(os.path.join(root, "requests.jsonl"), "a") as log:
                log.write(json.dumps({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
            try:
                with open(os.path.join(root, "routes.json")) as f:
                    routes = json.load(f)
            except FileNotFoundError:
                routes = {}
            route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0]) or {"status": 404, "body": "no route"}

            status = route.get("status", 200)
            reason = route.get("reason", http.HTTPStatus(status).phrase if status in http.HTTPStatus._value2member_map_ else "")
            source = None
            if "file" in route:
                path = os.path.join(root, route["file"])
                length = os.path.getsize(path)
                source = open(path, "rb")
            else:
                body = route.get("body", "").encode()
                length = len(body)

            head = "HTTP/1.1 %d%s\r\n" % (status, " " + reason if reason else "")
            headers = dict(route.get("headers", {}))
            if route.get("no_length"):
                headers["Connection"] = "close"
                self.close_connection = True
            elif route.get("endless"):
                headers["Connection"] = "close"
                self.close_connection = True
            elif status not in (204, 304):
                headers["Content-Length"] = str(route.get("announce", length))
            for k, v in headers.items():
                head += "%s: %s\r\n" % (k, v)
            self.wfile.write((head + "\r\n").encode("latin-1"))
            if status in (204, 304):
                return
            if route.get("endless"):
                block = bytes(1 << 16)
                try:
                    while True:
                        self.wfile.write(block)
                except OSError:
                    pass
                return
            if "cut_after" in route:
                if source:
                    with source:
                        body = source.read()
                self.wfile.write(body[:route["cut_after"]])
                self.wfile.flush()
                self.close_connection = True
                return
            if "stall_after" in route:
                if source:
                    with source:
                        body = source.read()
                self.wfile.write(body[:route["stall_after"]])
                self.wfile.flush()
                self.stall()
                return
            if "trickle" in route:
                if source:
                    with source:
                        body = source.read()
                try:
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        time.sleep(route["trickle"])
                except OSError:
                    pass
                return
            if source:
                with source:
                    shutil.copyfileobj(source, self.wfile, 1 << 20)
            else:
                self.wfile.write(body)
            self.wfile.flush()

        def stall(self):
            self.close_connection = True
            self.connection.settimeout(120)
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()  # returns when the parent closes the pipe or dies
    os._exit(0)


if __name__ == "__main__":
    main()
