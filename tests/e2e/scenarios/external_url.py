"""open_external_url against the desktop's default URL handler (the recording one
of the session's HOME): what it accepts, what the handler is given (the parsed
URL's serialisation, the text that was checked), and the error texts."""

from harness.checks import check, check_equal
from harness.polling import stays_false, wait_until
from harness.registry import scenario
from scenarios._calls import call, caller_url, check_outcomes, outcomes, serve_plans
from scenarios._shell import wait_viewable

INVALID = "无效外链地址：relative URL without a base"

# Name -> (url the page passes, reply (resolved?, value), what the handler is given or None).
CASES = {
    "https_path_and_query": ("https://example.test/path/a?q=1&r=2", (True, None),
                             "https://example.test/path/a?q=1&r=2"),
    "upper_case_http": ("HTTP://EXAMPLE.TEST/UPPER?Q=1", (True, None), "http://example.test/UPPER?Q=1"),
    "spaces_inside_are_encoded": ("https://example.test/a b?c=d e", (True, None),
                                  "https://example.test/a%20b?c=d%20e"),
    "spaces_around": ("  https://example.test/spaced\t ", (True, None), "https://example.test/spaced"),
    "mailto": ("mailto:someone@example.test?subject=hi", (True, None), "mailto:someone@example.test?subject=hi"),
    "tel": ("tel:+1-555-0100", (True, None), "tel:+1-555-0100"),
    "ftp": ("ftp://example.test/file", (False, "当前不允许打开 ftp 协议链接"), None),
    "file": ("file:///etc/passwd", (False, "当前不允许打开 file 协议链接"), None),
    "javascript": ("JavaScript:alert(1)", (False, "当前不允许打开 javascript 协议链接"), None),
    "bare_host": ("example.test", (False, INVALID), None),
    "empty": ("", (False, INVALID), None),
}


@scenario("external_url.default_handler", timeout=90, wayland=True)
def default_handler(session):
    site = session.allowed_site("calls")
    serve_plans(site, {"top": [call(name, "open_external_url", {"url": url}) for name, (url, _, _) in CASES.items()]})
    run = session.launch(caller_url("http://127.0.0.1:8000", "top"))
    wait_viewable(session, run, "main")
    found = outcomes(site, "top", timeout=30)
    check_outcomes(found, {name: reply for name, (_, reply, _) in CASES.items()}, "replies of open_external_url")

    # The handler is started apart from the call and may record in any order.
    expected = sorted([opened] for _, _, opened in CASES.values() if opened is not None)
    wait_until(lambda: len(session.home.opened_urls()) >= len(expected), timeout=15,
               what=f"the URL handler to be asked {len(expected)} times", detail=session.home.opened_urls)
    check(stays_false(lambda: len(session.home.opened_urls()) > len(expected), duration=1) is None,
          f"nothing else was opened: {session.home.opened_urls()}")
    check_equal(sorted(session.home.opened_urls()), expected, "what the URL handler was asked to open")
