"""Checks of the harness itself; they need no shell and guard the tools the
scenarios rely on."""

import http.client
import socket
import subprocess

from harness.checks import check, check_equal
from harness.failures import HarnessError
from harness.fixture_server import HOLD_MARKER, FixtureSite
from harness.polling import wait_until
from harness.registry import scenario
from harness.screenshot import Box, hex_colour
from harness.session import SITES
from harness.weston import parse_scene, pointer_at


def _get(site, target, *, method="GET", body=None, headers=None, timeout=5):
    connection = http.client.HTTPConnection("127.0.0.1", site.port, timeout=timeout)
    try:
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


@scenario("harness.fixture_site", needs_program=False, exclusive=False, timeout=30)
def fixture_site(session):
    site = session.site("harness")
    status, headers, body = _get(site, "/page?a=1&a=2&b=%E4%B8%AD&empty=", headers={"X-Probe": "yes"})
    check_equal(status, 200, "static page status")
    check(headers["Content-Type"].startswith("text/html"), f"content type {headers['Content-Type']}")
    check(HOLD_MARKER in body, "an unheld page is sent whole, marker included")
    logged = site.requests("/page")[0]
    check_equal(logged.query, (("a", "1"), ("a", "2"), ("b", "中"), ("empty", "")), "logged query pairs")
    check_equal(logged.raw_query, "a=1&a=2&b=%E4%B8%AD&empty=", "raw query kept as sent")
    check_equal(logged.header("x-probe"), "yes", "headers are logged")
    check_equal(_get(site, "/missing")[0], 404, "missing file")
    check_equal(_get(site, "/../harness_checks.py")[0], 404, "no way out of the site folder")

    status, headers, _ = _get(site, "/report", method="POST", body=b'{"kind": "probe", "n": 1}')
    check_equal(status, 204, "report status")
    check_equal(headers.get("Access-Control-Allow-Origin"), "*", "reports accepted from any origin")
    check_equal(site.wait_for_report(lambda r: r.get("kind") == "probe", timeout=1), {"kind": "probe", "n": 1},
                "report body")
    check_equal(site.requests("/report")[0].body, b'{"kind": "probe", "n": 1}', "raw report body")


@scenario("harness.fixture_hold", needs_program=False, exclusive=False, timeout=30)
def fixture_hold(session):
    site = session.site("harness")
    hold = site.hold("/page")
    connection = socket.create_connection(("127.0.0.1", site.port), timeout=5)
    with connection:
        connection.sendall(b"GET /page HTTP/1.0\r\nHost: x\r\n\r\n")
        check(hold.reached.wait(5), "the held request reached the hold")
        received = b""
        connection.settimeout(0.5)
        try:
            while True:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                received += chunk
        except socket.timeout:
            pass
        check(b"before" in received and b"after" not in received,
              f"a held page is sent up to the marker only, got {received[-80:]!r}")
        hold.release()
        connection.settimeout(5)
        while chunk := connection.recv(4096):
            received += chunk
        check(received.rstrip().endswith(b"</html>"), "a released page is completed and closed")


@scenario("harness.fixture_port_taken", needs_program=False, exclusive=False, timeout=30)
def fixture_port_taken(session):
    blocker = socket.socket()
    blocker.bind(("127.0.0.1", 0))
    blocker.listen()
    with blocker:
        port = blocker.getsockname()[1]
        try:
            FixtureSite(SITES / "harness", port=port, role="allowed").__enter__()
        except HarnessError as error:
            check(f"port {port}" in str(error) and "taken" in str(error), f"unclear message: {error}")
        else:
            raise AssertionError("a taken port was not reported")


@scenario("harness.url_handler", needs_program=False, exclusive=False, timeout=30)
def url_handler(session):
    urls = ["https://example.test/a?b=1&c=中#f", "http://127.0.0.1:9/x", "mailto:a@example.test",
            "tel:+861234"]
    for url in urls:
        done = subprocess.run(["gio", "open", url], env=session.env(), capture_output=True, text=True,
                              timeout=15)
        check_equal(done.returncode, 0, f"gio open {url} ({done.stderr.strip()})")
    opened = wait_until(lambda: len(session.home.opened_urls()) == len(urls) and session.home.opened_urls(),
                        timeout=10, what="the URL handler to record every URL",
                        detail=session.home.opened_urls)
    check_equal(sorted(a[0] for a in opened), sorted(urls), "recorded URLs")
    dirs = (session.home.config / "user-dirs.dirs").read_text(encoding="utf-8")
    check(session.home.downloads.is_dir() and session.home.downloads.name in dirs,
          "the Downloads folder exists and is named in user-dirs.dirs")


@scenario("harness.window_reading", needs_program=False, exclusive=False, timeout=40)
def window_reading(session):
    """An xmessage window, dressed with the properties the shell's windows carry,
    read back through the same functions the scenarios use."""
    green = "#36b82a"
    log = open(session.artefacts / "xmessage.log", "wb")
    client = subprocess.Popen(["xmessage", "-geometry", "300x200+40+50", "-bg", green, "-fg", green,
                               "-name", "probe", "x"], env=session.env(), stdout=log, stderr=log)
    try:
        window = int(wait_until(
            lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "probe"],
                                   env=session.env(), capture_output=True, text=True).stdout.split()[:1],
            timeout=30, what="the xmessage window")[0])
        for prop, fmt, value in (("_NET_WM_PID", "32c", str(client.pid)),
                                 ("WM_WINDOW_ROLE", "8s", "probe-role")):
            subprocess.run(["xprop", "-id", str(window), "-f", prop, fmt, "-set", prop, value],
                           env=session.env(), check=True)
        info = wait_until(lambda: session.x.window(client.pid, "probe-role"), timeout=5,
                          what="the window found by pid and role")
        check_equal((info.width, info.height), (300, 200), "client size")
        check(info.viewable and info.decorated and info.resizable, info.describe())
        check_equal(info.wm_class, ("probe", "Xmessage"), "WM_CLASS")
        check(info.frame_extents is not None and info.frame_extents[2] > 0, "openbox framed the window")

        subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], env=session.env(), timeout=10)
        wait_until(lambda: session.x.active() == window, timeout=5, what="_NET_ACTIVE_WINDOW",
                   detail=session.x.active)

        shot = session.screenshot("probe")
        # The window's colour fills exactly the rectangle that xwininfo reports.
        margin = 15
        around = shot.crop(info.x - margin, info.y - margin, info.width + 2 * margin, info.height + 2 * margin)
        check_equal(around.bounds(hex_colour(green)), Box(margin, margin, margin + 300, margin + 200),
                    "where the screenshot shows the window")
        check(around.count(hex_colour(green)) > 0.8 * 300 * 200, "the colour covers the window")
    finally:
        client.kill()
        client.wait()
        log.close()
    check(wait_until(lambda: session.x.window(client.pid, "probe-role") is None, timeout=5,
                     what="the window to go"), "gone")



# weston's scene graph while the shell's main window shows its menu and its splash
# window is still up (recorded, trimmed), and a pop-up not yet drawn.
SCENE = """\
Layer 1 (pos 0xfffffffe):
\tView 0 (role wl_pointer-cursor, PID 1110, surface ID 16, cursor, 0x564f11e47aa0):
\t\tposition: (956, 536) -> (980, 560)
\t\t[not opaque]
\t\toutputs: 0 (screen0) (primary)
\t\t[buffer not available]

Layer 5 (pos 0x50000000):
\tView 0 (role xdg_popup, PID 1110, surface ID 24, [no description available], 0x563f20f69c70):
\t\tposition: (673, 162) -> (882, 401)
\t\t[not opaque]
\t\toutputs: 0 (screen0) (primary)
\t\t[buffer not available]
\tView 1 (role xdg_popup, PID 1110, surface ID 25, [no description available], 0x563f20f69c80):
\t\tposition: (0, 0) -> (0, 0)
\t\t[not opaque]
\t\t[buffer not available]
\tView 2 (role xdg_toplevel, PID 1110, surface ID 23, top-level window 'Vontaro' of com.vontaro.kestrin.desktop, 0x565462f25990):
\t\tposition: (1183, 46) -> (1543, 286)
\t\t[fully opaque]
\t\toutputs: 0 (screen0) (primary)
\t\t[buffer not available]
\tView 3 (role xdg_toplevel, PID 1110, surface ID 18, top-level window '' of com.vontaro.kestrin.desktop, 0x564f11e47610):
\t\tposition: (313, 7) -> (1805, 1056)
\t\t[opaque: (339, 30) -> (1779, 1027)]
\t\toutputs: 0 (screen0) (primary)
\t\t[buffer not available]
"""


@scenario("harness.scene_graph_reading", needs_program=False, exclusive=False, timeout=30)
def scene_graph_reading(session):
    """Under Wayland the window questions are answered from weston's scene graph:
    client areas without GTK's shadows and title bar, titles and app ids, pop-ups
    only once they have a size."""
    found = {v.id: (v.kind, v.title, v.app_id, (v.x, v.y, v.width, v.height), v.decorated)
             for v in parse_scene(SCENE)}
    app = "com.vontaro.kestrin.desktop"
    check_equal(found, {
        16: ("wl_pointer-cursor", None, None, (956, 536, 24, 24), False),
        24: ("xdg_popup", None, None, (678, 166, 199, 229), True),
        23: ("xdg_toplevel", "Vontaro", app, (1183, 46, 360, 240), False),
        18: ("xdg_toplevel", "", app, (339, 67, 1440, 960), True),
    }, "the views read from the scene graph")
    # The harness waits for weston to take the pointer by where it draws it.
    views = parse_scene(SCENE)
    at = {point: pointer_at(views, *point) for point in ((960, 540), (956, 536), (979, 559), (980, 560), (100, 100))}
    check_equal(at, {(960, 540): True, (956, 536): True, (979, 559): True, (980, 560): False, (100, 100): False},
                "the pointer's place read from its image")
    check(not pointer_at([v for v in views if v.kind != "wl_pointer-cursor"], 960, 540),
          "no pointer image: the pointer is nowhere")
    check_equal((pointer_at(views, 960, 540, pid=1110), pointer_at(views, 960, 540, pid=1111)), (True, False),
                "the pointer over a window of the process whose image it shows, and of another")
