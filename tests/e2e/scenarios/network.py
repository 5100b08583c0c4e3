"""The network coming back while the offline page shows loads the application with
no click; a change while the application shows does nothing. The scenario's own
network namespace plays the network: loopback down and no default route is a
machine without a network, loopback up with a default route one that has it."""

import os
import subprocess
from contextlib import ExitStack

from harness.checks import check
from harness.failures import HarnessError
from harness.polling import stays_false
from harness.registry import scenario
from scenarios._calls import localhost_first_address_silent
from scenarios._shell import looks_like_offline, wait_for_look, wait_viewable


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


@scenario("network.comes_back_while_the_user_reloads", timeout=90)
def comes_back_while_the_user_reloads(session):
    """The network's retry checks the start address (here 3 s, its first address
    dropping packets) while the user reloads the offline page from the menu and the
    application loads: when the check ends, the page the user reached stays."""
    from scenarios.context_menu import _choose, _menu_site  # noqa: PLC0415 (the menu's own helpers)
    ip("route", "del", "default", must=False)  # no network; nothing listens on port 8000 yet
    with ExitStack() as stack:
        stack.callback(network_up)
        # localhost is ::1 first, which drops packets, then 127.0.0.1, where the
        # site comes up only once the offline page shows.
        prefix = localhost_first_address_silent(session, stack)
        run = session.launch("http://localhost:8000/app", prefix=prefix)
        main = wait_viewable(session, run, "main", timeout=25)
        wait_for_look(session, run, "main", looks_like_offline, "the offline page", timeout=25)
        site = _menu_site(session)
        ip("route", "replace", "default", "dev", "lo")  # the network is back: its retry starts
        _choose(session, run, main, (60, 60), "重新加载", what="the offline page")
        reload = site.wait_for_request("/app/cache-reset", timeout=20)

        def booted_after_reload():
            return [r for r in site.requests("/app") if "desktop_boot=" in r.raw_query
                    and r.wall_time > reload.wall_time]
        replaced = stays_false(booted_after_reload, duration=6)
        check(replaced is None, f"the network's retry replaced the page the user reached: {replaced}")
        check(run.poll() is None, "the shell still runs")
