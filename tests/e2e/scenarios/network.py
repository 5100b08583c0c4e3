"""The network coming back while the offline page shows loads the application with
no click; a change while the application shows does nothing. The scenario's own
network namespace plays the network: loopback down and no default route is a
machine without a network, loopback up with a default route one that has it."""

import os
import subprocess

from harness.checks import check
from harness.failures import HarnessError
from harness.polling import stays_false
from harness.registry import scenario
from scenarios._shell import looks_like_offline, wait_for_look


def ip(*args, must=True):
    # Only ever inside the namespace that run.py made for this scenario.
    if not os.environ.get("KWB_E2E_NETNS"):
        raise HarnessError("needs the scenario's own network namespace (run as root)")
    subprocess.run(["ip", *args], check=must, capture_output=True, timeout=10)


def network_down():
    ip("route", "del", "default", must=False)  # absent at first
    ip("link", "set", "lo", "down")


def network_up():
    ip("link", "set", "lo", "up")
    ip("route", "replace", "default", "dev", "lo")


def app_requests(site):
    return site.requests("/retry-app.html")


@scenario("network.comes_back", timeout=90, wayland=True)
def comes_back(session):
    site = session.allowed_site("calls")  # bound while loopback is still up
    network_down()
    try:
        run = session.launch("http://127.0.0.1:8000/retry-app.html")
        wait_for_look(session, run, "main", looks_like_offline, "the offline page", timeout=25)
        check(not app_requests(site), "the application was not reachable at the start")
        network_up()
        site.wait_for_report(lambda r: isinstance(r, dict) and r.get("kind") == "retry-app", timeout=20,
                             what="the application to load once the network was back, with no click")
    finally:
        network_up()

    # Now the application shows: the network going away and coming back leaves it be.
    loads = len(app_requests(site))
    network_down()
    network_up()
    check(stays_false(lambda: len(app_requests(site)) > loads, duration=3) is None,
          "a network change reloaded the application")
    check(run.poll() is None, "the shell still runs")
