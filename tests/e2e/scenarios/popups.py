"""Sign-in pop-ups: window.open() from a click opens a related window of the shell,
over the main window and centred on it, sized by its features and named by its
document; the identity provider's page (another origin) sends it back to the
application's callback page, which talks with its opener and closes itself. A
pop-up is never the main window: no bridge, no page command, whatever its origin.
A page opens no more than a few at once; links with a target open nothing."""

from harness.checks import check, check_equal
from harness.polling import stays_false, wait_until
from harness.registry import scenario
from scenarios._calls import ALLOWED_ORIGIN, centre, click, refusal, xdotool
from scenarios._shell import USER_AGENT, check_no_criticals, wait_gone, wait_viewable

IDP_ORIGIN = "http://127.0.0.1:8001"


def _popups(session, run):
    """The shell's pop-up windows on screen: by role (popup-<n>) under X11; under
    Wayland, whose windows carry no role, its windows other than the splash and
    the main window."""
    if session.wayland:
        return [v for role, v in session.x.toplevels(run.pid).items() if role not in ("main", "splash")]
    return [info for role, info in session.x.windows_by_role(run.pid).items()
            if role.startswith("popup-") and info.viewable]


def _report(site, kind, what=None, timeout=20):
    return site.wait_for_report(lambda r: isinstance(r, dict) and r.get("kind") == kind, timeout=timeout,
                                what=what or f"the {kind} report")


def _start(session):
    app = session.allowed_site("popups")
    idp = session.refused_site("popups")
    run = session.launch(f"{ALLOWED_ORIGIN}/app.html?idp={IDP_ORIGIN}")
    main = wait_viewable(session, run, "main")
    if session.wayland:
        wait_gone(session, run, "splash")
    return app, idp, run, main, _report(app, "app", "the application's page")["rects"]


@scenario("popups.sign_in", timeout=90, wayland=True)
def sign_in(session):
    app, idp, run, main, rects = _start(session)
    click(session, main, *centre(rects["signin"]))
    check(_report(app, "opened")["window"], "window.open() gave a window")
    popup = wait_until(lambda: _popups(session, run), timeout=15, what="the pop-up window")[0]
    titles = ("统一身份认证", "登录完成")  # its documents', the provider's page then the callback
    popup = wait_until(lambda: next((p for p in _popups(session, run) if p.title in titles), None), timeout=10,
                       what="the pop-up to be named by its document",
                       detail=lambda: [p.describe() for p in _popups(session, run)])
    check(_report(idp, "signin", "the identity provider's page")["opener"], "the provider's page has its opener")

    if not session.wayland:
        main = session.x.window(run.pid, "main")
        check_equal((popup.width, popup.height), (480, 600), "the pop-up's size, from window.open's features")
        # GTK centres the window on its parent's client area, knowing its client
        # size only: its frame's corner goes where a frameless window's would, so
        # the client area lies lower and further right by the frame's width.
        left, _, top, _ = popup.frame_extents or (0, 0, 0, 0)
        dx = (popup.x + popup.width / 2) - (main.x + main.width / 2)
        dy = (popup.y + popup.height / 2) - (main.y + main.height / 2)
        check(abs(dx - left) <= 2 and abs(dy - top) <= 2,
              f"the pop-up is centred on the main window: off by {dx}, {dy} with a frame of {left}, {top}; "
              f"{popup.describe()} over {main.describe()}")

    callback = _report(app, "callback", "the callback page in the pop-up")
    check_equal({k: callback[k] for k in ("bridge", "namespace", "opener")},
                {"bridge": "undefined", "namespace": "object", "opener": True},
                "what the pop-up's page on the application's origin gets")
    check(callback["userAgent"] != USER_AGENT and "AppleWebKit" in callback["userAgent"],
          f"the pop-up has the engine's user agent, a browser's: {callback['userAgent']!r}")
    check_equal(callback["call"], {"ok": False, "value": refusal("open_external_url")},
                "a page command from the pop-up")
    message = _report(app, "message", "the code at the opener")
    check_equal((message["data"], message["origin"]), ({"code": "42"}, ALLOWED_ORIGIN), "the pop-up's message")
    ack = _report(app, "ack", "the opener's answer in the pop-up")
    check_equal((ack["data"], ack["origin"]), ({"ack": "42"}, ALLOWED_ORIGIN), "the opener's message")
    wait_until(lambda: not _popups(session, run), timeout=10, what="window.close() to close the pop-up",
               detail=lambda: [p.describe() for p in _popups(session, run)])
    check(viewable_main(session, run), "the main window stays")
    check_equal(session.home.opened_urls(), [], "nothing handed to the URL handler")
    check_no_criticals(run)


def viewable_main(session, run):
    info = session.x.window(run.pid, "main")
    return info is not None and info.viewable


@scenario("popups.few_and_links", timeout=90)
def few_and_links(session):
    app, idp, run, main, rects = _start(session)
    # Links with a target keep their treatment: nothing opens.
    for link in ("blank-ftp", "blank-about", "blank-same"):
        click(session, main, *centre(rects[link]))
    check(stays_false(lambda: _popups(session, run), duration=2) is None, "no window for links with a target")

    for number in range(1, 5):
        click(session, main, *centre(rects["another"]))
        wait_until(lambda: len([r for r in app.reports() if r.get("kind") == "opened"]) >= number, timeout=10,
                   what=f"the page's window.open() number {number}")
    opened = [r["window"] for r in app.reports() if r.get("kind") == "opened"]
    check_equal(opened, [True, True, True, False], "what window.open() gave, one click each")
    wait_until(lambda: len(_popups(session, run)) == 3, timeout=10, what="three pop-up windows",
               detail=lambda: [p.describe() for p in _popups(session, run)])
    check("不打开新窗口：已有 3 个弹出窗口" in run.stderr(), f"a line says why: {run.stderr()!r}")
    check_equal(app.requests("/wait.html", "GET")[0].query, (), "only script opened windows")

    # The pop-ups go with the main window, and the shell ends.
    xdotool(session, "windowactivate", "--sync", main.id, "key", "--clearmodifiers", "alt+F4")
    check(run.wait(15) is not None, "the shell ends when its main window closes with pop-ups open")
    check_no_criticals(run)
