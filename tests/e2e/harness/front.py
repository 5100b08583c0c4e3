"""A TCP listener on loopback that plays what may stand between the shell and a
service: a server or proxy that accepts and never answers, one that resets the
connection once the request is in, or a plain path through to the service. The
mode applies to connections that arrive after it is set."""

import socket
import struct
import threading

from .proxy import serve_each, splice, stop_listening


class Front:
    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._mode = ("silent", None)
        self._held = []
        self._lock = threading.Lock()
        self.connections = 0
        threading.Thread(target=serve_each, args=(self._listener, self._serve), daemon=True).start()

    def silent(self):
        self._mode = ("silent", None)

    def reset(self):
        self._mode = ("reset", None)

    def forward(self, port):
        self._mode = ("forward", port)

    def close(self):
        stop_listening(self._listener)
        with self._lock:
            for held in self._held:
                held.close()

    def _serve(self, client):
        mode, port = self._mode
        with self._lock:
            self.connections += 1
        if mode == "silent":
            with self._lock:
                self._held.append(client)
            return
        if mode == "reset":
            with client:
                try:
                    client.recv(65536)
                    # Linger 0: close sends a reset, not the orderly end of the stream.
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                except OSError:
                    pass
            return
        with client:
            try:
                upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
            except OSError:
                return
            upstream.settimeout(None)
            with upstream:
                splice(client, upstream)
