"""A network that reaches the web only through a proxy: the application and the
update service answer only through a CONNECT proxy on loopback (nothing listens
where they are addressed). With the proxy named in the environment or in the
desktop's settings, the shell loads the application and the updater reaches its
service through the proxy; without it, the offline page."""

from harness.checks import check
from harness.proxy import Proxy
from harness.registry import scenario_table
from harness.update_service import UpdateService
from scenarios._calls import ALLOWED_ORIGIN, call, caller_url, outcomes, serve_plans
from scenarios._shell import looks_like_offline, wait_for_look


def environment(session, proxy):
    return {"http_proxy": proxy.url, "https_proxy": proxy.url}


def desktop_settings(session, proxy):
    """GNOME's proxy settings, in the settings backend that keeps them in a file; the
    default list of hosts that go direct (loopback among them) is emptied."""
    folder = session.home.config / "glib-2.0" / "settings"
    folder.mkdir(parents=True, exist_ok=True)
    hosts = "".join(f"\n[system/proxy/{scheme}]\nhost='127.0.0.1'\nport={proxy.port}\n" for scheme in ("http", "https"))
    (folder / "keyfile").write_text(f"[system/proxy]\nmode='manual'\nignore-hosts=@as []\n{hosts}", encoding="utf-8")
    return {"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"}


@scenario_table("proxy.only_way_out", {"environment": environment, "desktop_settings": desktop_settings},
                timeout=120, needs_test_peers=True)
def only_way_out(session, naming):
    site = session.site("calls")  # on a free port: the allowed origin's port stays empty
    service = UpdateService(session.test_peers, session.home.root / "update-service", artefacts=session.artefacts,
                            port=0).__enter__()
    proxy = Proxy({("127.0.0.1", 8000): site.port, ("127.0.0.1", 8443): service.port})
    try:
        serve_plans(site, {"top": [call("update", "check_and_install_update")]})
        start = caller_url(ALLOWED_ORIGIN, "top")

        run = session.launch(start)
        wait_for_look(session, run, "main", looks_like_offline, "the offline page without the proxy", timeout=25)
        run.stop()
        check(not proxy.requests(), "nothing went to a proxy that was not named")

        run = session.launch(start, extra_env=naming(session, proxy))
        found = outcomes(site, "top", timeout=40)
        check("update" in found, "the update call was answered")
        asked = proxy.requests()
        check(any(r.startswith("GET http://127.0.0.1:8000/caller.html") for r in asked),
              f"the application came through the proxy: {asked}")
        check("CONNECT 127.0.0.1:8443" in asked, f"the updater tunnelled through the proxy: {asked}")
        check(service.requests(), "the update service was reached")
    finally:
        proxy.close()
        service.close()
