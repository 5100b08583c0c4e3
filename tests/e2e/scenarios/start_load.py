"""A start load that cannot end at the application: a server or a proxy that
accepts the connection and never answers, a server that resets it, a network
whose portal shows a certificate nobody trusts. The reachability check passes in
each (a TCP connection is all it asks for); the main window then shows the offline
page with one line that says what went wrong, and its retry (the button, or the
network coming back) loads the application once the way is clear."""

from harness.checks import check
from harness.front import Front
from harness.proxy import Proxy
from harness.registry import scenario_table
from scenarios._calls import bind_mount, click, in_mount_namespace, throwaway_tls
from scenarios._shell import (ReferenceTexts, bands, brand_mark, check_text, looks_like_offline_with_line,
                              wait_for_look, wait_viewable)
from scenarios.network import network_down, network_up


def loaded(site):
    return site.wait_for_report(lambda r: isinstance(r, dict) and r.get("kind") == "loaded", timeout=30,
                                what="the application page to load")


def press_retry(session, run):
    main = wait_viewable(session, run, "main")
    image = wait_for_look(session, run, "main", looks_like_offline_with_line, "the offline page")
    box = brand_mark(image)[1]
    click(session, main, (box.x0 + box.x1) // 2, (box.y0 + box.y1) // 2)


def network_changes(session, run):
    network_down()
    network_up()


# Row: what stands in the way at first, which line the offline page shows, the
# retry that follows once the way is clear.
ROWS = {
    "silent_server": ("silent", "no_answer", press_retry),
    "silent_proxy": ("silent proxy", "no_answer", network_changes),
    "connection_reset": ("reset", "connection_reset", network_changes),
    "untrusted_certificate": ("portal", "untrusted_certificate", press_retry),
}


@scenario_table("start_load", ROWS, timeout=150)
def start_load(session, row):
    obstacle, line, retry = row
    references = ReferenceTexts(session, session.site("reporter")).masks
    front = Front()
    extra_env, prefix, scheme = None, (), "http"
    try:
        if obstacle == "portal":
            # The shell trusts one authority; the portal's certificate comes from another.
            trusted, tls = throwaway_tls(session.home.root / "tls", ["localhost"])
            _, portal_tls = throwaway_tls(session.home.root / "portal-tls", ["localhost"])
            prefix = in_mount_namespace(bind_mount(trusted, "/etc/ssl/certs/ca-certificates.crt"))
            site = session.site("hang", tls=tls)
            portal = session.site("hang", role="portal", tls=portal_tls)
            front.forward(portal.port)
            scheme = "https"
            clear = site.port
            start = f"https://127.0.0.1:{front.port}/page.html"
        elif obstacle == "silent proxy":
            # Nothing listens where the application is addressed: the proxy is the way.
            site = session.site("hang")
            proxy = Proxy({("127.0.0.1", 8000): site.port})
            extra_env = {"http_proxy": front.url, "https_proxy": front.url}
            clear = proxy.port
            start = "http://127.0.0.1:8000/page.html"
        else:
            site = session.site("hang")
            if obstacle == "reset":
                front.reset()
            clear = site.port
            start = f"{front.url}/page.html"

        run = session.launch(start, extra_env=extra_env, prefix=prefix)
        image = wait_for_look(session, run, "main", looks_like_offline_with_line, "the offline page with its line",
                              timeout=40)
        print(f"the offline page showed {run.elapsed():.1f} s after the launch", flush=True)
        check(front.connections > 0, "the shell's load reached what stood in the way")
        check_text(image, bands(image)[2], references[line], f"the line for {obstacle}")
        said = run.stderr()
        if line == "no_answer":
            check("启动页面在 15 秒内没有响应：显示离线页面" in said, f"the wait's end is said: {said[-2000:]}")
        else:
            check("启动页面加载失败（" in said, f"the failure is said: {said[-2000:]}")
        check(not site.requests("/page.html"), "the application was not reached")

        front.forward(clear)
        retry(session, run)
        report = loaded(site)
        check(report["href"].startswith(f"{scheme}://127.0.0.1:") and "desktop_boot=" in report["href"],
              f"the retry loaded the boot URL: {report['href']}")
        check(run.poll() is None, "the shell still runs")
    finally:
        network_up()
        front.close()
        if obstacle == "silent proxy":
            proxy.close()
