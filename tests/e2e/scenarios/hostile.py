"""Hostile pages: requests of the page-call transport written by hand that must be
answered and change nothing, and a foreign page that takes over the main window
and frames the application, which must neither borrow the application's rights
nor leave the user without a way back."""

import os

from harness.checks import check, check_equal
from harness.polling import wait_until
from harness.registry import scenario
from harness.fixture_server import Response
from scenarios._calls import call, caller_url, check_outcomes, outcomes, popup_menus, serve_plans, xdotool
from scenarios._shell import check_no_criticals, wait_viewable

LIMIT = 512 * 1024 * 1024
TOO_LARGE = f"the call's bytes exceed the limit of {LIMIT} bytes"
OPEN = "open_external_url"
# An empty text makes open_external_url fail in its own body, without side effects:
# the answer proves that the call passed the transport and the policy.
REACHED = (False, "无效外链地址：relative URL without a base")


def post(step_id, path, body="x"):
    return {"id": step_id, "post": {"path": path, "body": body}}


def post_parts(step_id, path, *parts):
    return {"id": step_id, "post": {"path": path, "parts": [list(p) for p in parts]}}


MIB = 1024 * 1024
TEXT_CEILING = 16 * MIB
DEPTH = 64


def _invalid(key, command, reason):
    return (False, f"invalid args `{key}` for command `{command}`: {reason}")


TOO_DEEP = f"the arguments nest deeper than {DEPTH} levels"
TOO_LONG = f"the arguments take more than {TEXT_CEILING} bytes of text besides the `bytes` array"
NUMBER_CEILING = 32
TOO_LONG_NUMBER = f"the arguments hold a number longer than {NUMBER_CEILING} characters"


# Each hostile request, then a normal call that must still be answered.
HOSTILE = [
    ("huge_total", post("huge_total", "chunk/save_download_bytes/x/9999999999999"), (False, TOO_LARGE)),
    ("ceiling_plus_one", post("ceiling_plus_one", f"chunk/save_download_bytes/y/{LIMIT + 1}"), (False, TOO_LARGE)),
    ("zero_total", post("zero_total", "chunk/save_download_bytes/z/0"),
     (False, "the call's bytes announce no size")),
    ("negative_total", post("negative_total", "chunk/save_download_bytes/n/-1"), (False, "malformed page call")),
    ("overflowing_digits", post("overflowing_digits", "chunk/save_download_bytes/o/" + "9" * 40),
     (False, "malformed page call")),
    ("overrun", post("overrun", "chunk/save_download_bytes/r/2", "abc"),
     (False, "the call's bytes overrun their announced size")),
    ("short_then_call", post("short_then_call", "chunk/save_download_bytes/s/10", "abc"), (True, None)),
    ("claim_short", post("claim_short", "bytes/save_download_bytes/s", '{"filename":"short.bin"}'),
     (False, "the call's bytes did not arrive")),
    # Parked by the framed document of the other origin below under the same id:
    # this page cannot claim it.
    # Argument texts that are not JSON, though a lax reader would stop before the fault
    # and act: save one byte as "f", open a menu.
    ("nul_in_bytes", post("nul_in_bytes", "json/save_download_bytes", '{"bytes":[7\u0000garbage],"filename":"f"}'),
     (False, "invalid args `bytes` for command `save_download_bytes`: invalid JSON in the command arguments near byte 19")),
    ("nul_after_literal", post("nul_after_literal", "json/show_web_context_menu", '{"editable":true\u0000!!}'),
     (False, "invalid args `editable` for command `show_web_context_menu`: "
             "invalid JSON in the command arguments near byte 19")),
    ("byte_order_mark", post("byte_order_mark", "json/open_external_url", '\ufeff{"url":""}'),
     (False, "invalid args `url` for command `open_external_url`: invalid JSON in the command arguments near byte 0")),
    ("claim_foreign_id", post("claim_foreign_id", "bytes/save_download_bytes/shared-id", '{"filename":"x.bin"}'),
     (False, "the call's bytes did not arrive")),
    # 64 MiB of brackets or of digits as a URL, and texts just beyond the ceilings:
    # refused before anything of their size is built (memory and time in bench/invoke).
    ("deep_url", post_parts("deep_url", "json/open_external_url", ('{"url":', 1), ("[", 32 * MIB), ("]", 32 * MIB),
                            ("}", 1)),
     _invalid("url", OPEN, TOO_DEEP)),
    ("one_level_too_deep", post_parts("one_level_too_deep", "json/open_external_url", ('{"url":"","x":', 1),
                                      ("[", DEPTH), ("]", DEPTH), ("}", 1)),
     _invalid("url", OPEN, TOO_DEEP)),
    ("long_url", post_parts("long_url", "json/open_external_url", ('{"url":"', 1), ("x", TEXT_CEILING), ('"}', 1)),
     _invalid("url", OPEN, TOO_LONG)),
    ("long_number", post_parts("long_number", "json/open_external_url", ('{"url":', 1), ("1", 64 * MIB), ("}", 1)),
     _invalid("url", OPEN, TOO_LONG_NUMBER)),
    ("long_name_beside_bytes", post_parts("long_name_beside_bytes", "json/save_download_bytes",
                                          ('{"bytes":[1],"filename":"', 1), ("x", TEXT_CEILING), ('"}', 1)),
     _invalid("bytes", "save_download_bytes", TOO_LONG)),
    # Just within: the URL is read, and refused by open_external_url itself.
    ("deepest_ignored_value", post_parts("deepest_ignored_value", "json/open_external_url", ('{"url":"","x":', 1),
                                         ("[", DEPTH - 1), ("]", DEPTH - 1), ("}", 1)), REACHED),
]


def _hand_out_after(site, plan, other_site, other_plan):
    """site hands out plan only once other_site's document has run other_plan."""
    plain = site.handler("/plan.json")

    def answer(request):
        if dict(request.query).get("name") == plan:
            other_site.wait_for_report(lambda r: r.get("plan") == other_plan and r.get("kind") == "done",
                                       timeout=30, what=f"the calls of plan {other_plan!r}")
        return plain(request)
    site.route("/plan.json", answer)


@scenario("hostile.transport_requests", timeout=120)
def transport_requests(session):
    site = session.allowed_site("calls")
    steps = []
    expected = {}
    for name, step, want in HOSTILE:
        steps.append(step)
        expected[name] = want
        steps.append(call(f"after_{name}", OPEN, {"url": ""}))
        expected[f"after_{name}"] = REACHED
    # A frame of another allowed origin (localhost:8000, the same server) parks an
    # upload under an id; the top page's plan is handed out only once that is done.
    plans = {"park": [post("park", "chunk/save_download_bytes/shared-id/4", "abcd")], "top": steps}
    serve_plans(site, plans)
    _hand_out_after(site, "top", site, "park")
    start = caller_url("http://127.0.0.1:8000", "top", frames=[caller_url("http://localhost:8000", "park")])
    run = session.launch(start)
    wait_viewable(session, run, "main")
    parked = outcomes(site, "park", timeout=30, origin="http://localhost:8000")
    check_equal(parked, {"park": (True, None)}, "the framed page's upload")
    found = outcomes(site, "top", timeout=60, origin="http://127.0.0.1:8000")
    check_outcomes(found, expected, "hostile transport requests and the calls after them")
    check(run.poll() is None, f"the shell is still running (exit {run.poll()})")
    downloads = sorted(os.listdir(session.home.downloads)) if session.home.downloads.exists() else []
    # The parked upload is open still, so its hidden file is there; nothing else is.
    hidden = [name for name in downloads if name.startswith(".vontaro-download-")]
    check_equal([name for name in downloads if name not in hidden], [], "files in the Downloads folder")
    check(len(hidden) <= 1, f"one hidden file, for the parked upload: {hidden}")
    check_no_criticals(run)


def probe(step_id):
    return {"id": step_id, "probe": True}


REFUSED = (False, f"Command {OPEN} not allowed by the access policy")
SHELL_GLOBALS = {"bridge": "object", "startUrl": "string", "namespace": "object"}
NO_SHELL_GLOBALS = {"bridge": "undefined", "startUrl": "undefined", "namespace": "object"}


@scenario("hostile.foreign_top_frames_the_application", timeout=120)
def foreign_top_frames_the_application(session):
    app = session.allowed_site("calls")
    foreign = session.refused_site("calls")
    foreign_top = caller_url("http://127.0.0.1:8001", "foreign", frames=[caller_url("http://127.0.0.1:8000", "framed")])
    # Every plan runs once: the application page, shown again by Back, runs nothing
    # and frames nothing that would send it away a second time.
    serve_plans(app, {"app": [probe("globals"), call("call", OPEN, {"url": ""})],
                      "framed": [call("call", OPEN, {"url": ""})]}, once=True)
    serve_plans(foreign, {"bust": [{"id": "bust", "navigateTop": foreign_top}],
                          "foreign": [probe("globals"), call("call", OPEN, {"url": ""})]}, once=True)
    # The cross-origin frame takes the top-level document away, with no user
    # gesture, once the application page has shown what it may do.
    _hand_out_after(foreign, "bust", app, "app")

    run = session.launch(caller_url("http://127.0.0.1:8000", "app", frames=[caller_url("http://127.0.0.1:8001", "bust")]))
    main = wait_viewable(session, run, "main")
    check_outcomes(outcomes(app, "app", timeout=30, origin="http://127.0.0.1:8000"),
                   {"globals": (True, SHELL_GLOBALS), "call": REACHED}, "the application page at the top")

    # The foreign page now holds the window: it learns nothing of the shell, and the
    # application page it frames cannot lend it the application's rights.
    check_outcomes(outcomes(foreign, "foreign", timeout=30, origin="http://127.0.0.1:8001"),
                   {"globals": (True, NO_SHELL_GLOBALS), "call": REFUSED}, "the foreign page at the top")
    check_outcomes(outcomes(app, "framed", timeout=30, origin="http://127.0.0.1:8000"),
                   {"call": REFUSED}, "the application page framed by the foreign page")

    # The engine's own menu shows on the foreign page; its first item, Back, returns
    # to the application.
    app_loads = len(app.requests("/caller.html"))
    xdotool(session, "mousemove", "--window", main.id, 700, 500, "click", 3)
    menus = wait_until(lambda: popup_menus(session, run), timeout=10, what="a menu on the foreign page")
    check(len(menus) == 1, f"one menu on the foreign page, not {[m.describe() for m in menus]}")
    xdotool(session, "key", "Down", "Return")

    def back_on_the_application():
        shown_again = [r for r in app.reports() if r.get("kind") == "pageshow" and r.get("plan") == "app"]
        return shown_again or len(app.requests("/caller.html")) > app_loads
    wait_until(back_on_the_application, timeout=15, what="the application page after Back")
    check_no_criticals(run)
