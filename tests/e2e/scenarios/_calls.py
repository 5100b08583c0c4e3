"""What the page-command scenarios share: fixture pages that run planned page
calls and report each outcome, clicks with modifier keys, the shell's native
menu, and the shell started in a mount namespace of its own."""

import json
import re
import shlex
import socket
import ssl
import subprocess
from pathlib import Path
from urllib.parse import urlencode

from harness.checks import check
from harness.failures import HarnessError
from harness.fixture_server import Response
from harness.polling import stays_false, wait_until
from harness.xdotool import xdotool as harness_xdotool

ALLOWED_ORIGIN = "http://127.0.0.1:8000"
_NO_ARGS = object()


def refusal(command):
    """The access policy's refusal, as the page receives it."""
    return f"Command {command} not allowed by the access policy"


def call(step_id, command, args=_NO_ARGS, **extra):
    """One planned call of core.invoke; without args the page passes none at all."""
    step = {"id": step_id, "command": command, **extra}
    if args is not _NO_ARGS:
        step["args"] = args
    return step


def member_call(step_id, member, function, args=_NO_ARGS):
    """One planned call of another member of the page namespace, e.g. window.close()."""
    step = {"id": step_id, "member": [member, function]}
    if args is not _NO_ARGS:
        step["args"] = args
    return step


def generated(length):
    """The bytes that sites/calls/calls.js generates for a step's "generate"."""
    return bytes(((i % 251) * 37 + 11) & 255 for i in range(length))


def serve_plans(site, plans, *, once=False):
    """Answers /plan.json?name=<plan> with that list of steps (see sites/calls/calls.js);
    with once, a plan is served the first time only and is empty afterwards."""
    served = set()

    def answer(request):
        name = dict(request.query).get("name", "top")
        if name not in plans:
            return Response(status=404, body=b"no such plan", content_type="text/plain")
        steps = [] if once and name in served else plans[name]
        served.add(name)
        return Response(body=json.dumps(steps).encode(), content_type="application/json")
    site.route("/plan.json", answer)


def caller_url(origin, plan, *, frames=(), next_url=None):
    """The caller page on origin running plan, with iframes at frames, going to
    next_url when done."""
    pairs = [("plan", plan)] + [("frame", f) for f in frames] + ([("next", next_url)] if next_url else [])
    return f"{origin}/caller.html?{urlencode(pairs)}"


def outcomes(site, plan, *, timeout, origin=None):
    """Waits until the document that runs plan has finished; returns {step id: (ok, value)}."""
    def mine(r):
        return isinstance(r, dict) and r.get("plan") == plan and (origin is None or r.get("origin") == origin)
    last = site.wait_for_report(lambda r: mine(r) and r.get("kind") in ("done", "broken"), timeout=timeout,
                                what=f"the calls of plan {plan!r}")
    check(last.get("kind") == "done", f"plan {plan!r} could not run: {last}")
    return {r["id"]: (r["ok"], r["value"]) for r in site.reports() if mine(r) and r.get("kind") == "result"}


def check_outcomes(found, expected, what):
    """Compares every step's (ok, value) and names all differences at once."""
    wrong = [f"  {key}: expected {want!r}, got {found.get(key, 'no answer')!r}"
             for key, want in expected.items() if found.get(key) != want]
    check(not wrong, f"{what}:\n" + "\n".join(wrong))


def xdotool(session, *args):
    return harness_xdotool(session.env(), *args)


def move_pointer(session, window, x, y):
    """Moves the pointer to (x, y) in window's client area. Under Wayland the
    window is no X window: its place on screen is the compositor's, and the move is
    done once the compositor has given the window's client the pointer there (a
    surface just mapped takes it only from the compositor's next repaint on)."""
    if not session.wayland:
        xdotool(session, "mousemove", "--window", window.id, x, y)
        return
    at = (window.x + x, window.y + y)
    xdotool(session, "mousemove", *at)
    wait_until(lambda: session.x.pointer_at(*at, pid=window.pid), timeout=10,
               what=f"the compositor to give {window.describe()} the pointer at {at}",
               detail=lambda: f"its pointer image: {session.x.cursor()}")


def click(session, window, x, y, *, button=1, modifiers=()):
    """Moves the pointer to (x, y) in window's client area and clicks, with the
    modifier keys (xdotool names: alt, ctrl, shift) held for the click only."""
    move_pointer(session, window, x, y)
    args = []
    for key in modifiers:
        args += ["keydown", key]
    args += ["click", button]
    for key in reversed(modifiers):
        args += ["keyup", key]
    xdotool(session, *args)


def centre(rect):
    """The middle of a page element's rectangle as reported by getBoundingClientRect."""
    return int(rect["x"] + rect["width"] / 2), int(rect["y"] + rect["height"] / 2)


def popup_menus(session, run):
    """The native menus the shell shows: its viewable windows on screen that the
    window manager does not manage and that carry no role. (A menu's grab window
    of the toolkit sits off screen and is left out.) Under Wayland: its pop-up surfaces."""
    if session.wayland:
        return session.x.popups(run.pid)
    managed = set(session.x.client_list())
    found = []
    for window in session.x.windows_of(run.pid):
        info = session.x.info(window)
        if (info is not None and info.viewable and info.role is None and window not in managed
                and info.x >= 0 and info.y >= 0):
            found.append(info)
    return found


def right_click_menu(session, run, window, x, y, *, expect_menu=True, what):
    """Right-clicks at (x, y) and returns the native menu that shows (None when
    expect_menu is False and none shows within two seconds), then closes it.

    The button is held until the menu is seen, so that what is measured does not
    hang on how the menu treats the click's own release (a check of its own).
    """
    move_pointer(session, window, x, y)
    xdotool(session, "mousedown", 3)
    try:
        if expect_menu:
            menus = wait_until(lambda: popup_menus(session, run), timeout=10, what=f"the native menu for {what}")
            check(len(menus) == 1, f"one native menu for {what}, not {[m.describe() for m in menus]}")
        else:
            menus = stays_false(lambda: popup_menus(session, run), duration=2)
            check(not menus, f"no native menu for {what}: {[m.describe() for m in menus or []]}")
            return None
        xdotool(session, "key", "Escape")
        wait_until(lambda: not popup_menus(session, run), timeout=5, what=f"the native menu for {what} to close")
        return menus[0]
    finally:
        xdotool(session, "mouseup", 3)


def in_mount_namespace(setup):
    """An argument prefix that starts the program in a mount namespace of its own,
    after the shell commands in setup have changed mounts there; the program keeps
    the process id (exec), and nothing of setup is seen outside its namespace."""
    probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True, text=True, timeout=15)
    if probe.returncode != 0:
        raise HarnessError(f"cannot make a mount namespace (it needs root): {probe.stderr.strip()}")
    script = f"{setup}\nexec \"$@\""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-ec", script, "mount-setup"]


def bind_mount(source, target, *, read_only=False):
    """Shell commands for in_mount_namespace: source shows at target; read-only binds root too."""
    line = f"mount --bind {shlex.quote(str(source))} {shlex.quote(str(target))}"
    if read_only:
        line += f"\nmount -o remount,bind,ro {shlex.quote(str(target))}"
    return line


def localhost_first_address_silent(session, stack):
    """An argument prefix for session.launch under which localhost is ::1 first, then
    127.0.0.1 (the shell's own /etc/hosts, in a mount namespace of its own), and ::1
    port 8000 drops every connection attempt unanswered (a listener whose queue is
    full): a reachability check of http://localhost:8000 waits its whole time-out
    there before it reaches the allowed site. The listener stays while `stack` does."""
    hosts = session.home.root / "hosts"
    hosts.write_text("::1 localhost\n127.0.0.1 localhost\n", encoding="ascii")
    silent = stack.enter_context(socket.socket(socket.AF_INET6))
    silent.bind(("::1", 8000))
    silent.listen(0)
    stack.enter_context(socket.create_connection(("::1", 8000), timeout=5))
    return in_mount_namespace(bind_mount(hosts, "/etc/hosts"))


SYSTEM_OPENBOX_CONFIG = Path("/etc/xdg/openbox/rc.xml")


def let_alt_clicks_through(session):
    """The window manager's default configuration keeps clicks with Alt held for
    itself (move, resize); reloads it without those bindings so that such clicks
    reach the page. The session's config home is the window manager's too."""
    if not SYSTEM_OPENBOX_CONFIG.is_file():
        raise HarnessError(f"no {SYSTEM_OPENBOX_CONFIG} to derive the window manager's configuration from")
    config = session.home.config / "openbox" / "rc.xml"
    config.parent.mkdir(parents=True, exist_ok=True)
    text = SYSTEM_OPENBOX_CONFIG.read_text(encoding="utf-8")
    text, removed = re.subn(r'<mousebind button="A-[^"]*"[^>]*>.*?</mousebind>', "", text, flags=re.S)
    if not removed:
        raise HarnessError("found no Alt mouse bindings in the window manager's configuration")
    config.write_text(text, encoding="utf-8")
    session.display.reload_window_manager("the configuration without Alt bindings")


def throwaway_tls(folder, names):
    """A certificate authority made for this run only and a server certificate that
    it signed for the host names (and 127.0.0.1); returns (the authority's PEM file,
    an ssl.SSLContext for fixture sites)."""
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca, key, request, cert, extensions = (
        folder / n for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem", "server.ext"))
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    extensions.write_text("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
                          + ",".join([f"DNS:{n}" for n in names] + ["IP:127.0.0.1"]) + "\n")
    for args in (["req", "-x509", *curve, "-days", "2", "-subj", "/CN=kwb e2e throwaway CA", "-keyout", ca_key,
                  "-out", ca, "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                 ["req", *curve, "-subj", f"/CN={names[0]}", "-keyout", key, "-out", request],
                 ["x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
                  "-extfile", extensions, "-out", cert]):
        done = subprocess.run(["openssl", *map(str, args)], capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise HarnessError(f"openssl {args[0]} failed: {done.stderr.strip()}")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return ca, context
