"""A web proxy on loopback as school networks have them: CONNECT tunnels (HTTPS)
and absolute-form requests (plain HTTP). It reaches only the routes it is given,
{(host, port): target port on 127.0.0.1}, so that a test can place a service
where nothing but the proxy gets to it; everything else is refused with 502."""

import socket
import threading
from urllib.parse import urlsplit

HEAD_LIMIT = 64 * 1024


def _pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def splice(client, upstream):
    """Pipes the two sockets into each other until both directions have ended."""
    back = threading.Thread(target=_pipe, args=(upstream, client), daemon=True)
    back.start()
    _pipe(client, upstream)
    back.join(60)


def serve_each(listener, serve):
    """serve(client) on a thread of its own for each connection, until the listener closes."""
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(client,), daemon=True).start()


def stop_listening(listener):
    try:
        listener.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    listener.close()


class Proxy:
    def __init__(self, routes):
        self.routes = dict(routes)
        self.log = []  # "CONNECT host:port" or "GET http://..." in order of arrival
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def requests(self):
        with self._lock:
            return list(self.log)

    def close(self):
        stop_listening(self._listener)

    def _accept(self):
        serve_each(self._listener, self._serve)

    def _serve(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < HEAD_LIMIT:
                data = client.recv(65536)
                if not data:
                    return
                head += data
            line, _, rest = head.partition(b"\r\n")
            method, target, version = line.decode("latin-1").split(" ", 2)
            with self._lock:
                self.log.append(f"{method} {target}")
            if method == "CONNECT":
                host, _, port = target.rpartition(":")
                upstream = self._open(client, host, port)
                if upstream is None:
                    return
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                # What the client sent after the CONNECT head is already the tunnel's.
                upstream.sendall(head.partition(b"\r\n\r\n")[2])
            else:
                parts = urlsplit(target)
                upstream = self._open(client, parts.hostname or "", str(parts.port or 80))
                if upstream is None:
                    return
                path = (parts.path or "/") + (f"?{parts.query}" if parts.query else "")
                upstream.sendall(f"{method} {path} {version}\r\n".encode("latin-1") + rest)
            with upstream:
                splice(client, upstream)

    def _open(self, client, host, port):
        target = self.routes.get((host, int(port))) if port.isdigit() else None
        if target is None:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return None
        upstream = socket.create_connection(("127.0.0.1", target), timeout=10)
        upstream.settimeout(None)
        return upstream
