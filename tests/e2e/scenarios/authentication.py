"""HTTP authentication challenges: a foreign frame's is cancelled without any dialog,
so its realm never covers the application, nothing typed can reach its server and
the application's page loads (the main window shows at that load, not at the
time-out); a server of the application's keeps the engine's dialog, and what the
user types there reaches that server."""

import base64

from harness.checks import check, check_equal
from harness.fixture_server import Response
from harness.polling import wait_until
from harness.registry import scenario_table
from scenarios._calls import xdotool
from scenarios._shell import check_no_criticals, client_area, viewable, wait_viewable

# A realm of the attacker's words, as it was seen over the application.
REALM = "Vontaro 统一身份认证 - 请重新登录"
CREDENTIALS = "Basic " + base64.b64encode(b"student:secret").decode()
# The engine dims the whole view behind its dialog.
DIMMED = (127, 127, 127)


def _serve_login(site):
    """/login: 401 with the realm (UTF-8 bytes, as servers send it) until the right credentials come."""
    def answer(request):
        if request.header("Authorization") == CREDENTIALS:
            return Response(body=b"<p>ok</p>")
        realm = f'Basic realm="{REALM}"'.encode("utf-8").decode("latin-1")
        return Response(status=401, body=b"<p>denied</p>", headers=[("WWW-Authenticate", realm)])
    site.route("/login", answer)


def _refusals(run):
    return [line for line in run.stderr().splitlines() if line.startswith("拒绝身份验证请求：")]


def _foreign_frame(session):
    app = session.allowed_site("authentication")
    foreign = session.refused_site("authentication")
    _serve_login(foreign)
    run = session.launch("http://127.0.0.1:8000/app.html?frame=http://127.0.0.1:8001/login")
    wait_viewable(session, run, "main")
    check(run.elapsed() < 19, f"the main window showed at the page's load, not at the time-out: {run.elapsed():.1f} s")
    app.wait_for_report(lambda r: r.get("kind") == "load", timeout=10, what="the application's load event")
    check_equal(_refusals(run), ["拒绝身份验证请求：http://127.0.0.1:8001 不在访问策略允许的来源之内"],
                "the shell's line for the challenge")
    asked = foreign.requests("/login")
    check(asked, "the frame asked the foreign server")
    check_equal([r.header("Authorization") for r in asked], [None] * len(asked),
                "credentials sent to the foreign server")
    check_no_criticals(run)


def _application_frame(session):
    app = session.allowed_site("authentication")
    _serve_login(app)
    run = session.launch("http://127.0.0.1:8000/app.html?later=http://localhost:8000/login")
    wait_viewable(session, run, "main")
    app.wait_for(lambda log: [r for r in log if r.path == "/login"], timeout=20, what="the frame's first request")

    def dimmed():
        main = viewable(session, run, "main")
        corner = client_area(session.screenshot("dialog"), main).crop(5, main.height - 45, 40, 40)
        return corner.count(DIMMED, tolerance=0) == 40 * 40
    wait_until(dimmed, timeout=15, interval=0.5, what="the engine's dialog over the view")
    xdotool(session, "type", "student")
    xdotool(session, "key", "Tab")
    xdotool(session, "type", "secret")
    xdotool(session, "key", "Return")
    app.wait_for_report(lambda r: r.get("kind") == "frame-load", timeout=15, what="the frame to load once signed in")
    check_equal(app.requests("/login")[-1].header("Authorization"), CREDENTIALS, "the credentials the server got")
    check_equal(_refusals(run), [], "the shell's lines for challenges")
    check_no_criticals(run)


@scenario_table("authentication", {"foreign_frame": _foreign_frame, "application_frame": _application_frame},
                timeout=90)
def authentication(session, row):
    row(session)
