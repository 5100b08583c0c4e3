"""The offline page's retry button against the real reachability check: busy
("重试中") on screen while the check runs, ready ("重试") again when the site is
still down, and the remote application when it is back."""

import json
import os
import socket
import time
from contextlib import ExitStack

from harness.checks import check
from harness.fixture_server import Response
from harness.ink import ink_mask
from harness.polling import stays_false, wait_until
from harness.registry import scenario
from harness.screenshot import Box
from scenarios._calls import click, localhost_first_address_silent
from scenarios._shell import (GREEN, button_text_mask, check_likeness, client_area, looks_like_offline,
                              wait_for_look, wait_viewable)

# The button at opacity 0.7 over white, as the disabled retry button is drawn.
BUSY_GREEN = tuple(round(0.7 * c + 0.3 * 255) for c in GREEN)


def button(image):
    """("ready" | "busy", Box) of the retry button in the offline page, or (None, None)."""
    for state, colour, tolerance in (("ready", GREEN, 0), ("busy", BUSY_GREEN, 3)):
        pixels, box = image.largest_blob(colour, tolerance)
        if box is not None and 100 <= box.width <= 160 and 36 <= box.height <= 44:
            return state, box
    return None, None


def busy_text_mask(image, box):
    return ink_mask(image, Box(box.x0 + 12, box.y0 + 4, box.x1 - 12, box.y1 - 4), BUSY_GREEN)


def reference_masks(session):
    """The two button texts drawn by the shell's engine in sites/calls/retry-texts.html."""
    site = session.site("calls", role="retry texts")
    run = session.launch(site.url("/retry-texts.html"), tag="retry-texts")
    try:
        site.wait_for_report(lambda r: r.get("kind") == "retry-texts", timeout=20, what="the reference buttons")
        shot = wait_for_look(session, run, "main", lambda image: button(image)[0] is not None, "reference buttons")
    finally:
        run.stop()
    ready = shot.largest_blob(GREEN)[1]
    busy = shot.largest_blob(BUSY_GREEN, 3)[1]
    check(ready is not None and busy is not None, "both reference buttons were drawn")
    return {"ready": button_text_mask(shot, ready), "busy": busy_text_mask(shot, busy)}


def _offline_main(session, run):
    wait_for_look(session, run, "main", looks_like_offline, "the offline page", timeout=25)
    return wait_viewable(session, run, "main")


def _look(session, run, main, what):
    image = client_area(session.screenshot(what), main)
    return image, *button(image)


def _click_retry(session, main, image):
    state, box = button(image)
    check(state == "ready", "the retry button is ready before the click")
    click(session, main, (box.x0 + box.x1) // 2, (box.y0 + box.y1) // 2)


@scenario("retry.site_still_down", timeout=150)
def site_still_down(session):
    with ExitStack() as stack:
        # A listener whose queue is full drops every new connection attempt
        # unanswered, so each reachability check waits its whole time-out.
        silent = stack.enter_context(socket.socket())
        silent.bind(("127.0.0.1", 0))
        silent.listen(0)
        stack.enter_context(socket.create_connection(silent.getsockname(), timeout=5))
        run = session.launch(f"http://127.0.0.1:{silent.getsockname()[1]}/app")
        main = _offline_main(session, run)
        image, _, _ = _look(session, run, main, "offline before the click")
        clicked = time.monotonic()
        _click_retry(session, main, image)

        busy = wait_until(lambda: (lambda shot: shot if shot[1] == "busy" else None)(
            _look(session, run, main, "busy while the check runs")), timeout=3, interval=0.2,
            what="the button to turn busy")
        busy_seen = time.monotonic() - clicked
        ready = wait_until(lambda: (lambda shot: shot if shot[1] == "ready" else None)(
            _look(session, run, main, "ready again")), timeout=10, interval=0.3,
            what="the button to be ready again")
        took = time.monotonic() - clicked
    print(f"busy seen {busy_seen:.1f} s after the click; ready again after {took:.1f} s", flush=True)
    # Ready again only after the check's connection time-out: the busy button was
    # painted while the check ran, so the check did not hold up the window.
    check(took >= 2.5, f"the button came back after {took:.1f} s, before the check's 3-second time-out")
    check(looks_like_offline(ready[0]), "the offline page stays, heading and explanation included")
    run.stop()

    references = reference_masks(session)
    check_likeness(busy_text_mask(busy[0], busy[2]), references["busy"], "the busy button's text")
    check_likeness(button_text_mask(ready[0], ready[2]), references["ready"], "the ready button's text")


@scenario("retry.site_back_up", timeout=120)
def site_back_up(session):
    # Nothing listens on the allowed port at first: the window starts offline.
    run = session.launch("http://127.0.0.1:8000/retry-app.html")
    main = _offline_main(session, run)
    image, _, _ = _look(session, run, main, "offline before the site is up")

    site = session.allowed_site("calls")
    hold = site.hold("/retry-app.html")
    _click_retry(session, main, image)
    check(hold.reached.wait(15), "the retry asked for the start URL")
    # While the remote application loads, the engine keeps showing the offline
    # page's last frame, so the button's state is asked by clicking it again: a
    # button enabled again would start a second retry and a second request.
    def second_request():
        return len(site.requests("/retry-app.html")) > 1
    check(stays_false(second_request, duration=1) is None, "one click started one retry")
    _, box = button(image)
    click(session, main, (box.x0 + box.x1) // 2, (box.y0 + box.y1) // 2)
    check(stays_false(second_request, duration=2) is None,
          "a second click while the application loads started no second retry")
    hold.release()
    report = site.wait_for_report(lambda r: r.get("kind") == "retry-app", timeout=20,
                                  what="the remote application to run")
    check("desktop_boot=" in report["href"], f"the retry loaded the boot URL: {report['href']}")
    wait_until(lambda: button(_look(session, run, main, "the remote application")[0])[0] is None, timeout=10,
               what="the offline page to be gone")


def _threads(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


@scenario("retry.calls_at_once", timeout=90)
def calls_at_once(session, count=300):
    """A page's 300 retries at once while the host's first address drops packets (the
    check waits its 3 s there, then reaches the second): one check serves them all,
    with a bounded number of threads, and one navigation follows."""
    with ExitStack() as stack:
        prefix = localhost_first_address_silent(session, stack)
        site = session.allowed_site("self-update")
        served = []

        def plan(request):
            calls = ["retry_start_url"] * count if not served else []
            served.append(request.values("desktop_boot"))
            return Response(body=json.dumps({"calls": calls}).encode(), content_type="application/json")
        site.route("/plan", plan)
        run = session.launch("http://localhost:8000/app", prefix=prefix)
        site.wait_for_report(lambda r: isinstance(r, dict) and r.get("kind") == "boot", timeout=30,
                             what="the page that makes the calls")
        most = 0

        def loaded_again():
            nonlocal most
            if run.poll() is None:
                most = max(most, _threads(run.pid))
            return len(served) > 1
        wait_until(loaded_again, timeout=30, interval=0.1, what="the load that the retries asked for")
        # Every navigation asks for the page, even one that the next cuts short.
        loads = lambda: len(site.requests("/app"))
        check(stays_false(lambda: loads() > 2, duration=2) is None,
              f"one navigation for {count} retries; the page was asked for {loads()} times")
        print(f"{count} retries: at most {most} threads", flush=True)
        # The engine and GLib run a few dozen threads of their own, more with more
        # processors; a check per call would be hundreds.
        bound = 40 + (os.cpu_count() or 1)
        check(most <= bound, f"the shell ran at most {bound} threads, not {most}")
        check(run.poll() is None, "the shell keeps running")
