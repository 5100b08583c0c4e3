"""One shell per profile: a second launch ends at once with status 0 and brings the
running shell's window forward; nothing the first one stored is lost; a launch
after the first has ended, or was killed, starts as usual."""

import ctypes
import os
import re
import signal
import socket
import subprocess
import time
from pathlib import Path

from harness.checks import check, check_equal
from harness.polling import stays_false, wait_until
from harness.registry import scenario, scenario_table
from scenarios._calls import ALLOWED_ORIGIN, xdotool
from scenarios._shell import wait_viewable

STORED = [f"a{i}" for i in range(30)]


def page(tag):
    return f"{ALLOWED_ORIGIN}/index.html?tag={tag}"


def report_of(site, tag, timeout=30):
    return site.wait_for_report(lambda r: isinstance(r, dict) and r.get("tag") == tag, timeout=timeout,
                                what=f"the page of launch {tag!r}")


def startup_id_of(session, window):
    """_NET_STARTUP_ID of the window's client leader, where GTK notes the launch it answers."""
    def prop(target, name):
        done = subprocess.run(["xprop", "-id", str(target), name], env=session.env(), capture_output=True,
                              text=True, timeout=10)
        return done.stdout
    leader = re.search(r"window id # (0x[0-9a-f]+)", prop(window, "WM_CLIENT_LEADER"))
    found = re.search(r'= "(.*)"', prop(int(leader.group(1), 16), "_NET_STARTUP_ID")) if leader else None
    return found.group(1) if found else None


def check_second_launch_ends(session, site, line, extra_env=None):
    second = session.launch(page("b"), extra_env=extra_env, tag="second-launch")
    check_equal(second.wait(20), 0, "the second launch's exit code")
    check(line in second.stderr(), f"the second launch said why it ended: {second.stderr()[-1000:]!r}")
    check(stays_false(lambda: [r for r in site.reports() if isinstance(r, dict) and r.get("tag") == "b"],
                      duration=1) is None, "the second launch loaded no page")


def close_and_restart(session, site, run, main, extra_env=None):
    # Closed as a user closes it; the next shell finds all the first one stored.
    xdotool(session, "windowactivate", "--sync", main.id, "key", "--clearmodifiers", "alt+F4")
    check_equal(run.wait(20), 0, "the first shell's exit code after its main window closed")
    third = session.launch(page("c"), extra_env=extra_env)
    found = report_of(site, "c")
    check_equal(sorted(c.split("=")[0] for c in found["cookies"] if c.startswith("a")), sorted(STORED),
                "the first shell's cookies")
    check_equal([k for k in found["stored"] if k.startswith("a")], sorted(STORED), "the first shell's storage")

    # A shell that was killed holds nothing that blocks the next one.
    os.kill(third.pid, signal.SIGKILL)
    third.wait(10)
    session.launch(page("d"), extra_env=extra_env)
    report_of(site, "d")


# Without a bus to reach the first shell by, the profile's lock and the socket
# beside it stand in.
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
# A data home as long as those of domain-joined homes: the socket's whole path is
# longer than a socket address holds.
LONG_DATA_HOME = "home/.local/share/a-long-folder-of-a-domain-joined-home/and-one-more-below-it"
PROFILE = "com.vontaro.kestrin.desktop"


def sockets_under(folder):
    return sorted(str(path) for path in Path(folder).rglob("*") if path.is_socket())


@scenario_table("single_instance.second_launch", {
    "session_bus": {},
    "without_session_bus": NO_BUS,
    "without_session_bus.long_data_home": dict(NO_BUS, XDG_DATA_HOME=LONG_DATA_HOME),
}, timeout=150)
def second_launch(session, bus_env):
    if "XDG_DATA_HOME" in bus_env:
        bus_env = dict(bus_env, XDG_DATA_HOME=str(session.home.root / bus_env["XDG_DATA_HOME"]))
        check(len(bus_env["XDG_DATA_HOME"]) + len(f"/{PROFILE}/launch/socket") > 107,
              f"the socket's path is longer than an address holds: {bus_env['XDG_DATA_HOME']}")
    site = session.allowed_site("profile")
    first = session.launch(page("a"), extra_env=bus_env)
    report_of(site, "a")
    if bus_env:
        # The socket is in the profile, whatever the length of its path, and nowhere
        # else (the runtime folder holds the session's own: its bus, the display's).
        data_home = Path(bus_env.get("XDG_DATA_HOME", session.home.data))
        check_equal(sockets_under(session.home.home), [str(data_home / PROFILE / "launch" / "socket")],
                    "the sockets the shell made")
    main = wait_viewable(session, first, "main")
    xdotool(session, "windowminimize", "--sync", main.id)
    wait_until(lambda: not session.x.info(main.id).viewable, timeout=10, what="the main window to be minimised")

    # The launch's activation token (as a Wayland launcher names it) goes to the first
    # shell, whose window then comes forward on behalf of that launch.
    launch_id = f"e2e-second-launch_TIME{int(time.time())}"
    check_second_launch_ends(session, site, "已有一个实例在运行",
                             extra_env=dict(bus_env, XDG_ACTIVATION_TOKEN=launch_id))
    main = wait_viewable(session, first, "main", timeout=10)
    wait_until(lambda: session.x.active() == main.id, timeout=10, what="the main window to be the active one",
               detail=lambda: f"active {session.x.active()}, main {main.id}")
    check_equal(startup_id_of(session, main.id), launch_id, "the startup id the first shell answered")
    close_and_restart(session, site, first, main, extra_env=bus_env)


def _descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


@scenario("single_instance.idle_connections", timeout=90)
def idle_connections(session):
    """A local process opens a thousand connections to the launch socket and says
    nothing: the shell holds a few of them for a second each, never runs out of
    descriptors, and a real launch still brings its window forward."""
    site = session.allowed_site("profile")
    first = session.launch(page("a"), extra_env=NO_BUS)
    report_of(site, "a")
    main = wait_viewable(session, first, "main")
    before = _descriptors(first.pid)
    path = str(session.home.data / PROFILE / "launch" / "socket")
    held = []
    try:
        deadline = time.monotonic() + 2
        while len(held) < 1000 and time.monotonic() < deadline:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.setblocking(False)
            if connection.connect_ex(path) == 0:
                held.append(connection)
            else:  # the queue is full: the shell takes no more than it can hold
                connection.close()
                time.sleep(0.01)
        most = _descriptors(first.pid) - before
        # A few the shell holds, and none of the connections that wait in its queue.
        check(most <= 8 + 2, f"the shell holds {most} more descriptors with {len(held)} connections open")
        xdotool(session, "windowminimize", "--sync", main.id)
        wait_until(lambda: not session.x.info(main.id).viewable, timeout=10, what="the main window to be minimised")
        check_second_launch_ends(session, site, "已有一个实例在运行", extra_env=NO_BUS)
        wait_viewable(session, first, "main", timeout=10)
    finally:
        for connection in held:
            connection.close()
    check("Too many open files" not in first.stderr(), f"the shell ran out of descriptors: {first.stderr()[-2000:]!r}")
    check(first.poll() is None, "the shell still runs")


def _activate(address, startup_id):
    """Sends the running shell the desktop's activation with `startup_id`, through
    GLib's own D-Bus client (a command line cannot carry 16 MiB)."""
    gio = ctypes.CDLL("libgio-2.0.so.0")
    glib = ctypes.CDLL("libglib-2.0.so.0")
    gio.g_dbus_connection_new_for_address_sync.restype = ctypes.c_void_p
    gio.g_dbus_connection_new_for_address_sync.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p,
                                                           ctypes.c_void_p, ctypes.c_void_p]
    glib.g_variant_parse.restype = ctypes.c_void_p
    glib.g_variant_parse.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p,
                                     ctypes.c_void_p]
    gio.g_dbus_connection_call_sync.restype = ctypes.c_void_p
    gio.g_dbus_connection_call_sync.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                                ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                                ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
    client_and_bus = 1 | 8  # G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | MESSAGE_BUS_CONNECTION
    connection = gio.g_dbus_connection_new_for_address_sync(address.encode(), client_and_bus, None, None, None)
    check(connection, "a connection to the session bus")
    parameters = glib.g_variant_parse(None, f"({{'desktop-startup-id': <'{startup_id}'>}},)".encode(), None, None,
                                      None)
    reply = gio.g_dbus_connection_call_sync(connection, PROFILE.encode(), b"/com/vontaro/kestrin/desktop",
                                            b"org.freedesktop.Application", b"Activate", parameters, None, 0,
                                            30000, None, None)
    check(reply, "the shell answered the activation")


@scenario("single_instance.huge_startup_id", timeout=90)
def huge_startup_id(session):
    """An activation over the session bus whose startup id is 16 MiB: the shell
    ignores the id before it reaches the display system (set as a window property,
    it ended the shell) and still brings its window forward."""
    site = session.allowed_site("profile")
    first = session.launch(page("a"))
    report_of(site, "a")
    main = wait_viewable(session, first, "main")
    xdotool(session, "windowminimize", "--sync", main.id)
    wait_until(lambda: not session.x.info(main.id).viewable, timeout=10, what="the main window to be minimised")
    _activate(session.env()["DBUS_SESSION_BUS_ADDRESS"], "x" * (16 << 20))
    main = wait_viewable(session, first, "main", timeout=10)
    check(first.poll() is None, f"the shell still runs: {first.stderr()[-2000:]!r}")
    check(startup_id_of(session, main.id) in (None, ""), "the huge id was not set on the window")
