"""The demo site (demo/site.py) that stands in for the remote application."""

import http.client
import re
import subprocess
import sys
from pathlib import Path

from harness.checks import check, check_equal
from harness.processes import Child
from harness.registry import scenario

SITE = Path(__file__).resolve().parents[3] / "demo" / "site.py"

# Target -> (status, Location). The cache-reset page returns only to paths of the
# site itself; anything that would leave it goes to /app.
ROUTES = {
    "/app": (200, None),
    "/app/course/12": (200, None),
    "/app/static/app.js": (200, None),
    "/nope": (404, None),
    "/": (302, "/app"),
    "/app/cache-reset?redirect=%2Fapp%2Fcourse%2F12%3Ftab%3D2&desktop_reset=1": (302, "/app/course/12?tab=2"),
    "/app/cache-reset?desktop_reset=1": (302, "/app"),
    "/app/cache-reset?redirect=%2F%2Fevil.example%2Fx": (302, "/app"),
    "/app/cache-reset?redirect=https%3A%2F%2Fevil.example%2F": (302, "/app"),
    "/app/cache-reset?redirect=%2F%5Cevil.example": (302, "/app"),
}


def start_demo_site(session):
    """Starts the demo site on a free port; returns (its Child, the port, its log)."""
    log = open(session.artefacts / "demo-site.log", "w+b")
    site = Child("demo site", [sys.executable, "-u", SITE, "--port", "0"], env=session.env(), stdout=log,
                 stderr=subprocess.STDOUT)
    for _ in range(100):
        log.seek(0)
        found = re.search(rb"http://127\.0\.0\.1:(\d+)/app", log.read())
        if found:
            return site, int(found.group(1)), log
        if site.wait(0.1) is not None:
            break
    site.stop()
    log.close()
    check(False, "the demo site announced its address")


@scenario("demo.site_routes", needs_program=False, exclusive=False, timeout=30)
def site_routes(session):
    site, port, log = start_demo_site(session)
    try:
        for target, (status, location) in ROUTES.items():
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            connection.request("GET", target)
            response = connection.getresponse()
            response.read()
            connection.close()
            check_equal((response.status, response.getheader("Location")), (status, location), target)
    finally:
        site.stop()
        log.close()
