"""Fixture sites on loopback that log every request and can hold a page load open."""

import errno
import json
import mimetypes
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qsl, unquote, urlsplit

from .failures import HarnessError

HOST = "127.0.0.1"
# The marker in a fixture page where a held load stops sending until released.
HOLD_MARKER = b"<!-- hold -->"
# Bounds a held response even if the test forgets to release it.
HOLD_LIMIT = 300.0


@dataclass(frozen=True)
class Request:
    method: str
    target: str
    path: str
    raw_query: str
    query: tuple
    headers: tuple
    body: bytes
    time: float
    wall_time: float

    def header(self, name):
        """The first header of that name (case-insensitive), or None."""
        name = name.lower()
        return next((v for k, v in self.headers if k.lower() == name), None)

    def values(self, key):
        return [v for k, v in self.query if k == key]

    def as_json(self):
        return {"method": self.method, "target": self.target, "path": self.path,
                "query": [list(p) for p in self.query], "headers": [list(h) for h in self.headers],
                "body": self.body.decode("utf-8", "replace"), "time": self.wall_time}


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    content_type: str = "text/html; charset=utf-8"
    headers: list = field(default_factory=list)
    cut_after: int = None  # announce the whole body, send this many bytes of it, close
    endless: bool = False  # no length: send blocks of the body for as long as the client reads
    pause: float = 0  # seconds between the blocks of an endless body


class Hold:
    """A path whose responses stop at the hold marker until release()."""

    def __init__(self, path):
        self.path = path
        self._released = threading.Event()
        self.reached = threading.Event()

    def release(self):
        self._released.set()

    def wait_released(self, timeout):
        return self._released.wait(timeout)


class _Handler(BaseHTTPRequestHandler):
    # HTTP/1.0: every response ends by closing the connection, so a held
    # response is an unfinished page load for as long as the socket stays open.
    protocol_version = "HTTP/1.0"
    server_version = "KwbFixture/1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._serve()

    def do_HEAD(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def do_OPTIONS(self):
        self._serve()

    def _serve(self):
        site = self.server.site
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = urlsplit(self.path)
        request = Request(
            method=self.command, target=self.path, path=unquote(parts.path),
            raw_query=parts.query, query=tuple(parse_qsl(parts.query, keep_blank_values=True)),
            headers=tuple(self.headers.items()), body=body,
            time=time.monotonic(), wall_time=time.time())
        site._record(request)
        try:
            self._answer(site, request)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _answer(self, site, request):
        if request.method == "OPTIONS":
            return self._send(Response(status=204))
        if request.path == "/report" and request.method == "POST":
            return self._send(Response(status=204))
        route = site._routes.get(request.path)
        if route is not None:
            return self._send(route(request))
        hold = site._holds.get(request.path)
        response = site._static(request.path)
        if hold is None or response.status != 200:
            return self._send(response)
        head, marker, tail = response.body.partition(HOLD_MARKER)
        self._send_head(response)
        self.wfile.write(head)
        self.wfile.flush()
        hold.reached.set()
        hold.wait_released(HOLD_LIMIT)
        if not site._stopping.is_set():
            self.wfile.write(marker + tail)

    def _send_head(self, response, length=None):
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        self.send_header("Cache-Control", "no-store")
        # Reports may come from pages on other origins (the shell's own pages).
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "*")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
        for name, value in response.headers:
            self.send_header(name, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def _send(self, response):
        if response.endless:
            self._send_head(response)
            while not self.server.site._stopping.is_set():
                self.wfile.write(response.body)
                if response.pause:
                    self.wfile.flush()
                    time.sleep(response.pause)
            return
        self._send_head(response, len(response.body))
        if self.command != "HEAD":
            self.wfile.write(response.body[:response.cut_after])


class _Server(ThreadingHTTPServer):
    daemon_threads = True


class FixtureSite:
    """Serves the files of one fixture site on 127.0.0.1.

    Port 0 takes an ephemeral port; a fixed port (8000 for the allowed origin,
    8001 for the refused one) must be free or the site refuses to start.
    """

    def __init__(self, root, *, port=0, role="fixture", tls=None):
        self.root = Path(root)
        self.role = role
        self._wanted_port = port
        self._tls = tls  # an ssl.SSLContext to serve HTTPS with, or None
        self._log = []
        self._changed = threading.Condition()
        self._routes = {}
        self._holds = {}
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    def __enter__(self):
        try:
            self._server = _Server((HOST, self._wanted_port), _Handler)
        except OSError as error:
            if error.errno == errno.EADDRINUSE:
                raise HarnessError(
                    f"port {self._wanted_port} on {HOST} is taken by another process; the "
                    f"{self.role} fixture site needs it. Stop whatever listens there "
                    f"(ss -ltnp 'sport = :{self._wanted_port}') and run again") from error
            raise HarnessError(f"cannot bind the {self.role} fixture site to "
                               f"{HOST}:{self._wanted_port}: {error}") from error
        self._server.site = self
        if self._tls is not None:
            # The handshake happens on the first read, in the request's own thread,
            # so a stalled client cannot hold up the accepting loop.
            self._server.socket = self._tls.wrap_socket(self._server.socket, server_side=True,
                                                        do_handshake_on_connect=False)
        self._port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.1},
                                        name=f"fixture-{self.role}", daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def port(self):
        return self._port

    @property
    def origin(self):
        return f"{'https' if self._tls is not None else 'http'}://{HOST}:{self.port}"

    def url(self, path_and_query="/"):
        return self.origin + path_and_query

    def route(self, path, handler):
        """Answers requests for path with handler(request) -> Response."""
        self._routes[path] = handler

    def handler(self, path):
        """The handler that route() set for path, to wrap it."""
        return self._routes[path]

    def hold(self, path):
        """Holds every response for path at the hold marker until the Hold is released."""
        hold = Hold(path)
        self._holds[path] = hold
        return hold

    def _static(self, path):
        root = self.root.resolve()
        relative = path.lstrip("/")
        for candidate in (relative, relative + ".html", f"{relative}/index.html".lstrip("/")):
            file = (root / candidate).resolve()
            if file.is_file() and file.is_relative_to(root):
                kind = mimetypes.guess_type(file.name)[0] or "application/octet-stream"
                if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
                    kind += "; charset=utf-8"
                return Response(body=file.read_bytes(), content_type=kind)
        return Response(status=404, body=b"not found", content_type="text/plain; charset=utf-8")

    def _record(self, request):
        with self._changed:
            self._log.append(request)
            self._changed.notify_all()

    def requests(self, path=None, method=None):
        with self._changed:
            return [r for r in self._log
                    if (path is None or r.path == path) and (method is None or r.method == method)]

    def reports(self):
        """Bodies of the POSTs to /report, decoded from JSON where they are JSON."""
        found = []
        for request in self.requests("/report", "POST"):
            try:
                found.append(json.loads(request.body))
            except ValueError:
                found.append(request.body.decode("utf-8", "replace"))
        return found

    def wait_for(self, select, *, timeout, what):
        """Waits until select(list of requests) gives a truthy value and returns it."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                value = select(list(self._log))
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = ", ".join(f"{r.method} {r.target}" for r in self._log) or "no request"
                    raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what} "
                                         f"at the {self.role} site ({seen})")
                self._changed.wait(left)

    def wait_for_request(self, path, *, timeout, method="GET"):
        return self.wait_for(
            lambda log: next((r for r in log if r.path == path and r.method == method), None),
            timeout=timeout, what=f"{method} {path}")

    def wait_for_report(self, match, *, timeout, what="a report"):
        """Waits for a /report body (decoded) for which match(body) is true and returns it."""
        def select(_log):
            return next((b for b in self.reports() if match(b)), None)
        return self.wait_for(select, timeout=timeout, what=what)

    def dump(self, path):
        path.write_text(json.dumps([r.as_json() for r in self.requests()], ensure_ascii=False, indent=1),
                        encoding="utf-8")

    def close(self):
        if self._server is None:
            return
        self._stopping.set()
        for hold in self._holds.values():
            hold.release()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)
        self._server = None
