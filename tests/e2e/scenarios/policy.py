"""Who may call the page commands: the origin of the calling document (a frame's
own, not its parent's), only the five commands by their exact names, and none of
the namespace's other members; so the URL opener's link script, whose call is
refused, opens nothing."""

import os

from harness.checks import check, check_equal
from harness.polling import stays_false, wait_until
from harness.registry import scenario
from scenarios._calls import (bind_mount, call, caller_url, centre, check_outcomes, click, in_mount_namespace,
                              let_alt_clicks_through, member_call, outcomes, refusal, serve_plans, throwaway_tls)
from scenarios._shell import viewable, wait_viewable

# An empty text makes open_external_url fail in its own body, without side effects:
# that answer proves that the call passed the policy and reached the command.
REACHED = (False, "无效外链地址：relative URL without a base")
REFUSED = (False, refusal("open_external_url"))

# Plan -> {step id: (step, expected outcome)}.
PLANS = {
    "top": {
        "allowed": (call("allowed", "open_external_url", {"url": ""}), REACHED),
        "unknown_name": (call("unknown_name", "no_such_command", {}), (False, refusal("no_such_command"))),
        "case_variant": (call("case_variant", "Open_External_Url", {"url": ""}),
                         (False, refusal("Open_External_Url"))),
        "window_close": (member_call("window_close", "window", "close"), (False, refusal("kwb:window.close"))),
        "opener_open_url": (member_call("opener_open_url", "opener", "openUrl", {"url": "https://example.test/"}),
                            (False, refusal("kwb:opener.openUrl"))),
        "updater_check": (member_call("updater_check", "updater", "check"), (False, refusal("kwb:updater.check"))),
    },
    # Frames inside the allowed page: each is judged by its own origin.
    "same_origin_frame": {"call": (call("call", "open_external_url", {"url": ""}), REACHED)},
    "cross_origin_refused_frame": {"call": (call("call", "open_external_url", {"url": ""}), REFUSED)},
    "cross_origin_allowed_frame": {"call": (call("call", "open_external_url", {"url": ""}), REACHED)},
    # Where the main window goes next: a refused origin at the top.
    "refused_top": {"call": (call("call", "open_external_url", {"url": ""}), REFUSED)},
}


def _serve(*sites):
    for site in sites:
        serve_plans(site, {name: [step for step, _ in rows.values()] for name, rows in PLANS.items()})


def _check_plan(site, plan, origin):
    found = outcomes(site, plan, timeout=30, origin=origin)
    check_outcomes(found, {key: want for key, (_, want) in PLANS[plan].items()}, f"calls of {plan} ({origin})")


@scenario("policy.origins_and_frames", timeout=120)
def origins_and_frames(session):
    allowed = session.allowed_site("calls")
    refused = session.refused_site("calls")
    _serve(allowed, refused)
    frames = [caller_url("http://127.0.0.1:8000", "same_origin_frame"),
              caller_url("http://localhost:8001", "cross_origin_refused_frame"),
              caller_url("http://localhost:8000", "cross_origin_allowed_frame")]
    start = caller_url("http://127.0.0.1:8000", "top", frames=frames,
                       next_url=caller_url("http://localhost:8001", "refused_top"))
    run = session.launch(start)
    main = wait_viewable(session, run, "main")

    _check_plan(allowed, "top", "http://127.0.0.1:8000")
    _check_plan(allowed, "same_origin_frame", "http://127.0.0.1:8000")
    _check_plan(refused, "cross_origin_refused_frame", "http://localhost:8001")
    _check_plan(allowed, "cross_origin_allowed_frame", "http://localhost:8000")
    _check_plan(refused, "refused_top", "http://localhost:8001")

    # The refused calls changed nothing: the window is still there, nothing was opened.
    check(viewable(session, run, "main") is not None, "the main window outlived the refused window.close()")
    check_equal(session.x.window(run.pid, "main").id, main.id, "the main window")
    check(stays_false(session.home.opened_urls, duration=1) is None,
          f"nothing was handed to the URL handler: {session.home.opened_urls()}")


# An application page frames a foreign page, which frames application pages of
# both local forms: those grandchildren may call nothing, while the top still may.
GRANTED_URL = "https://example.test/granted"
CHAIN_PLANS = {
    "chain_top": {"frames": (call("frames", None, framesDone=True), (True, None)),
                  "after": (call("after", "open_external_url", {"url": ""}), REACHED)},
    "chain_middle": {"call": (call("call", "open_external_url", {"url": ""}), REFUSED)},
    "chain_grandchild": {
        "save": (call("save", "save_download_bytes", {"bytes": [1, 2, 3], "filename": "framed.txt"}),
                 (False, refusal("save_download_bytes"))),
        "save_large": (call("save_large", "save_download_bytes", {"filename": "framed.bin"},
                            generate={"key": "bytes", "length": 4096}), (False, refusal("save_download_bytes"))),
        "open": (call("open", "open_external_url", {"url": GRANTED_URL}), REFUSED),
    },
}


@scenario("policy.framed_by_foreign", timeout=120)
def framed_by_foreign(session):
    allowed = session.allowed_site("calls")
    refused = session.refused_site("calls")
    for site in (allowed, refused):
        serve_plans(site, {name: [step for step, _ in rows.values()] for name, rows in CHAIN_PLANS.items()})
    grandchildren = [caller_url(origin, "chain_grandchild") for origin in ("http://127.0.0.1:8000",
                                                                            "http://localhost:8000")]
    middle = caller_url("http://127.0.0.1:8001", "chain_middle", frames=grandchildren)
    run = session.launch(caller_url("http://127.0.0.1:8000", "chain_top", frames=[middle]))
    wait_viewable(session, run, "main")

    for plan, site, origins in (("chain_grandchild", allowed, ("http://127.0.0.1:8000", "http://localhost:8000")),
                                ("chain_middle", refused, ("http://127.0.0.1:8001",)),
                                ("chain_top", allowed, ("http://127.0.0.1:8000",))):
        for origin in origins:
            found = outcomes(site, plan, timeout=30, origin=origin)
            check_outcomes(found, {key: want for key, (_, want) in CHAIN_PLANS[plan].items()},
                           f"calls of {plan} ({origin})")
    check(stays_false(session.home.opened_urls, duration=1) is None,
          f"nothing was handed to the URL handler: {session.home.opened_urls()}")
    downloads = session.home.downloads
    check_equal(sorted(os.listdir(downloads)) if downloads.exists() else [], [], "the Downloads folder")


# Link in sites/calls/links.html, modifier keys held -> whether the shell's link
# script cancels the click (and then asks for the opener's own command, refused).
LINK_CLICKS = {
    "new_window_https": ("blank-https", (), True),
    "new_window_mailto": ("blank-mailto", (), True),
    "ctrl_same_window_https": ("plain-https", ("ctrl",), True),
    "alt_new_window_https": ("blank-https", ("alt",), False),
    "new_window_ftp": ("blank-ftp", (), False),
}


@scenario("policy.link_script_opens_nothing", timeout=90)
def link_script_opens_nothing(session):
    let_alt_clicks_through(session)
    site = session.allowed_site("calls")
    run = session.launch("http://127.0.0.1:8000/links.html")
    main = wait_viewable(session, run, "main")
    rects = site.wait_for_report(lambda r: r.get("kind") == "links", timeout=20, what="the links' layout")["rects"]

    for name, (link, modifiers, _) in LINK_CLICKS.items():
        clicks = len([r for r in site.reports() if r.get("kind") == "click"])
        click(session, main, *centre(rects[link]), modifiers=modifiers)
        site.wait_for_report(lambda r, n=clicks: len([x for x in site.reports() if x.get("kind") == "click"]) > n,
                             timeout=10, what=f"the page to see the click {name}")
    seen = [(r["link"], r["altKey"], r["ctrlKey"], r["defaultPrevented"]) for r in site.reports()
            if r.get("kind") == "click"]
    check_equal(seen, [(link, "alt" in mods, "ctrl" in mods, cancelled) for link, mods, cancelled in
                       LINK_CLICKS.values()], "clicks the page saw after the link script (link, Alt, Ctrl, cancelled)")

    click(session, main, *centre(rects["marker"]))
    marker = site.wait_for_report(lambda r: r.get("kind") == "marker", timeout=10, what="the marker call")
    check_equal((marker["ok"], marker["value"]), (True, None), "open_external_url of the marker address")
    wait_until(session.home.opened_urls, timeout=10, what="the URL handler to be asked for the marker address")
    check(stays_false(lambda: len(session.home.opened_urls()) > 1, duration=1) is None,
          f"only the marker address was opened: {session.home.opened_urls()}")
    check_equal(session.home.opened_urls(), [["https://example.test/marker"]], "addresses the URL handler was given")


@scenario("policy.https_localhost_8000", timeout=90)
def https_localhost_8000(session):
    # Port 8000 over https is not the allowed http origin. Inside the shell's own
    # mount namespace a throwaway authority is the only trusted one, so the engine
    # loads the page as it would any valid https page, and the page's call meets
    # the policy with the origin https://localhost:8000.
    authority, tls = throwaway_tls(session.home.root / "tls", ["localhost"])
    prefix = in_mount_namespace(bind_mount(authority, "/etc/ssl/certs/ca-certificates.crt"))
    site = session.site("calls", port=8000, role="calls (https, port 8000)", tls=tls)
    _serve(site)
    run = session.launch(caller_url("https://localhost:8000", "refused_top"), prefix=prefix)
    wait_viewable(session, run, "main")
    _check_plan(site, "refused_top", "https://localhost:8000")
