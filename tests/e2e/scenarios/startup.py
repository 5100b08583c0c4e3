"""Start-up: the splash window first, the main window after its first page, two launches."""

from harness.checks import check, check_equal
from harness.polling import stays_false, wait_until
from harness.registry import scenario
from scenarios._calls import xdotool
from scenarios._shell import (WM_CLASS, ReferenceTexts, bands, brand_mark, check_no_criticals, check_text,
                              looks_like_splash, viewable, wait_for_look, wait_gone, wait_viewable)


def _centred(session, info):
    """The client area's centre lies on the screen's, give or take the frame
    the window manager puts around it."""
    left, right, top, bottom = info.frame_extents or (0, 0, 0, 0)
    dx, dy = info.centre_offset(session.screen)
    return abs(dx) <= max(left, right) + 2 and abs(dy) <= top + bottom + 2


def _check_main_shown(session, run):
    main = wait_viewable(session, run, "main")
    check_equal((main.width, main.height), (1440, 960), "main window inner size")
    check_equal(main.title, "", "main window title")
    if session.wayland:
        # A Wayland client neither places its windows nor learns where they are, nor
        # who has the focus; the compositor decides. What the client names is checked.
        check_equal(main.app_id, WM_CLASS[0], "main window application id")
        wait_gone(session, run, "splash")
        return main
    check(_centred(session, main), f"main window centred: {main.describe()}")
    check_equal(main.min_size, (1120, 760), "main window minimum size")
    check(main.resizable and main.decorated, f"main window is framed and resizable: {main.describe()}")
    check(not main.above and not main.skip_taskbar, f"main window is ordinary: {main.describe()}")
    check_equal(main.wm_class, WM_CLASS, "main window class")
    wait_until(lambda: session.x.focused() == main.id, timeout=5, what="the main window to have the focus",
               detail=lambda: f"focus on {session.x.focused()}, main is {main.id}")
    wait_gone(session, run, "splash")
    check(session.x.window(run.pid, "splash") is None, "the splash window is closed, not just hidden")
    return main


def _check_splash_window_manager_state(session, run, splash):
    check(not splash.decorated, f"splash has no frame: motif hints {splash.motif_hints}")
    check(not splash.resizable, f"splash cannot be resized: min {splash.min_size} max {splash.max_size}")
    check("_NET_WM_ACTION_RESIZE" not in splash.allowed_actions, "the window manager offers no resizing")
    check("_NET_WM_ACTION_MAXIMIZE_HORZ" not in splash.allowed_actions, "nor maximising")
    # The window manager sets the window's state just after mapping it; under load
    # the first reading can come before that.
    def with_state():
        info = session.x.window(run.pid, "splash")
        return info if info is not None and info.net_wm_state else None
    splash = wait_until(with_state, timeout=5, what="the window manager to set the splash window's state")
    check(splash.above, f"splash kept above: {sorted(splash.net_wm_state)}")
    check(splash.skip_taskbar, f"splash not in the taskbar: {sorted(splash.net_wm_state)}")
    check_equal(splash.centre_offset(session.screen), (0.0, 0.0), "splash centre against the screen's")
    check_equal(splash.wm_class, WM_CLASS, "splash window class")


@scenario("startup.splash_first", timeout=90, wayland=True)
def splash_first(session):
    site = session.site("reporter")
    hold = site.hold("/app")
    run = session.launch(site.url("/app"))
    splash = wait_viewable(session, run, "splash")
    check(hold.reached.wait(15), "the main window requested its first page")
    check(viewable(session, run, "main") is None, "only the splash window shows while the main page loads")

    check_equal((splash.width, splash.height), (360, 240), "splash inner size")
    check_equal(splash.title, "Vontaro", "splash title")
    if session.wayland:
        # Keeping above, the taskbar and the place are the compositor's under Wayland.
        check(not splash.decorated, f"splash has no frame and no shadow: {splash.describe()}")
        check_equal(splash.app_id, WM_CLASS[0], "splash application id")
    else:
        _check_splash_window_manager_state(session, run, splash)

    page = wait_for_look(session, run, "splash", looks_like_splash, "the brand mark")
    pixels, box = brand_mark(page)
    print(f"brand mark: {pixels} pixels of #36b82a in {box}")
    mark, _spinner, status = bands(page)
    check(mark.y0 <= box.y0 and box.y1 <= mark.y1, "the mark is the top element")

    hold.release()
    _check_main_shown(session, run)
    run.stop()
    check_text(page, status, ReferenceTexts(session, site).masks["status"], "the splash status line")


@scenario("startup.main_after_load", timeout=90, wayland=True)
def main_after_load(session):
    site = session.site("reporter")
    hold = site.hold("/app")
    run = session.launch(site.url("/app"))
    wait_viewable(session, run, "splash")
    check(hold.reached.wait(15), "the main window requested its first page")
    shown = stays_false(lambda: viewable(session, run, "main"), duration=3)
    check(shown is None, f"the main window stays hidden while its page loads: {shown and shown.describe()}")
    check(viewable(session, run, "splash") is not None, "the splash window stays meanwhile")

    released_at = run.elapsed()
    hold.release()
    _check_main_shown(session, run)
    took = run.elapsed() - released_at
    print(f"main window shown {took:.1f} s after the page finished")
    check(run.elapsed() < 19, "the hand-off came from the finished load, not the 20-second time-out")
    check(site.wait_for_report(lambda r: r.get("kind") == "page", timeout=5), "the page ran")
    # The focus came with the hand-off: what the user types goes to the page.
    xdotool(session, "key", "k")
    site.wait_for_report(lambda r: r.get("kind") == "key" and r.get("key") == "k", timeout=5,
                         what="the page to receive the key typed after the hand-off")
    check_no_criticals(run)


@scenario("startup.never_finishing_page", timeout=120)
def never_finishing_page(session):
    site = session.site("reporter")
    hold = site.hold("/app")
    run = session.launch(site.url("/app"))
    wait_viewable(session, run, "splash")
    check(hold.reached.wait(15), "the main window requested its first page")
    early = stays_false(lambda: viewable(session, run, "main"), duration=max(0.0, 18 - run.elapsed()))
    check(early is None, f"the main window showed after {run.elapsed():.1f} s, before the time-out")
    main = _check_main_shown(session, run)
    shown_at = run.elapsed()
    print(f"main window shown {shown_at:.1f} s after launch")
    check(shown_at < 30, f"the main window showed only after {shown_at:.1f} s")
    check(not hold.wait_released(0), "the page was still loading when the window showed")
    check_equal((main.width, main.height), (1440, 960), "main window inner size")
