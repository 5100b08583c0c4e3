"""What the benchmark scripts share: a display, a private network, a one-page server."""
import http.server, os, shutil, subprocess, sys, threading, time


def ensure_display(window_manager=True):
    """Starts Xvfb (+ openbox unless told not to) when there is no display; returns
    the processes to end."""
    if os.environ.get("DISPLAY"):
        return []
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24"], pass_fds=[w])
    os.close(w)
    number = os.read(r, 16).decode().strip()
    os.environ["DISPLAY"] = ":" + number
    if not window_manager:
        return [xvfb]
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return [wm, xvfb]


def isolate_network():
    """Re-runs the script in a network namespace of its own when it may, so that a
    fixed port (the shell's allowed origin) is free."""
    if os.environ.get("KWB_BENCH_NETNS") or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    env = dict(os.environ, KWB_BENCH_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                           sys.executable, *sys.argv], env)


class _OnePage(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(self.server.page)))
        self.end_headers()
        self.wfile.write(self.server.page)

    def do_POST(self):
        if self.path.split("?")[0] == self.server.signal_path:
            self.server.signalled_at = time.monotonic()
            self.server.signalled.set()
        self.send_response(204)
        self.end_headers()


class PageServer(http.server.ThreadingHTTPServer):
    """Serves one page for every GET, on loopback, in a thread of its own; a POST to
    signal_path (sent by the page's script) sets `signalled`."""
    daemon_threads = True

    def __init__(self, page, signal_path, port=0):
        super().__init__(("127.0.0.1", port), _OnePage)
        self.page, self.signal_path = page, signal_path
        self.signalled = threading.Event()
        self.signalled_at = None
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]
