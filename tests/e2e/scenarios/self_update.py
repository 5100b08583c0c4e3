"""Self-update from the page: check_and_install_update against the HTTPS update
service on 127.0.0.1:8443, which test builds are compiled to ask.

The page (sites/self-update/app.html) asks the test what to call on each load, so a
restarted shell that loads the same address calls nothing. An AppImage update needs
the program to run as an AppImage: a copy of the build stamped "appimage" and
started with APPIMAGE naming it. The restart replaces the process image in place
(the process id stays), so it is proven by a second load of the page with a new
desktop_boot, by the file's content, and by /proc/<pid>/exe naming the new file
rather than the replaced one.
"""

import json
import os
import secrets
import stat

from harness.checks import check, check_equal
from harness.fixture_server import Response
from harness.polling import stays_false, wait_until
from harness.registry import scenario_table
from harness.update_service import SigningKey, UpdateService, check_target, make_appimage, sha256
from scenarios._shell import check_no_criticals, wait_viewable

COMMAND = "check_and_install_update"
INSTALL_FAILED = "下载或安装自动更新失败："
NO_UPDATE_REPLY = ('{"status":"no_update","current_version":"1.0.8","version":null,'
                   '"downloaded_bytes":0,"content_length":null}')
OFFERED_PATH = "/files/Vontaro-1.0.9.AppImage"


def _service(session):
    return UpdateService(session.test_peers, session.home.root / "update-service", artefacts=session.artefacts)


def _plan(site, *first_calls):
    """The first load of the page calls first_calls; later loads call nothing."""
    loads = []

    def answer(request):
        calls = list(first_calls) if not loads else []
        loads.append(request.values("desktop_boot"))
        return Response(body=json.dumps({"calls": calls}).encode(), content_type="application/json")
    site.route("/plan", answer)


def _kind(kind):
    return lambda r: isinstance(r, dict) and r.get("kind") == kind


def _release(service, signature):
    """A release of 1.0.9 in the static form, with an entry for AppImage builds only."""
    document = {"version": "v1.0.9", "notes": "e2e release", "pub_date": "2026-01-31T08:00:00Z",
                "platforms": {"linux-x86_64-appimage": {"url": service.url(OFFERED_PATH), "signature": signature}}}
    return {"status": 200, "body": json.dumps(document), "headers": {"Content-Type": "application/json"}}


def _launch_appimage(session, site, appimage):
    return session.launch(site.url("/app"), program=appimage, extra_env={"APPIMAGE": str(appimage)})


def _folder_state(path):
    """Names, modes and hashes of the files in a folder."""
    return {name: (stat.S_IMODE(os.stat(path / name).st_mode), sha256(path / name)) for name in sorted(os.listdir(path))}


def _installed_image(session):
    """The running version as an AppImage in a folder of its own, and that folder's state."""
    apps = session.home.root / "apps"
    apps.mkdir()
    installed = make_appimage(session.program, apps / "Vontaro.AppImage", marker="e2e old image", mode=0o750)
    return apps, installed, _folder_state(apps)


def _offered_image(session, service):
    """The AppImage that the service offers as 1.0.9."""
    return make_appimage(session.program, service.root / OFFERED_PATH.rsplit("/", 1)[1],
                         marker="e2e new image", mode=0o755)


# The service's answer to the check of an unstamped build.
NO_UPDATE = {
    "answer_204": {"status": 204},
    "offers_running_version": {
        "status": 200, "headers": {"Content-Type": "application/json"},
        "body": json.dumps({"version": "1.0.8", "url": "https://127.0.0.1:8443/files/never", "signature": "c2ln"})},
}


@scenario_table("self_update.no_update", NO_UPDATE, timeout=60, needs_test_peers=True)
def no_update(session, answer):
    with _service(session) as service:
        service.set_routes({check_target("unknown"): answer})
        site = session.allowed_site("self-update")
        _plan(site, COMMAND)
        run = session.launch(site.url("/app"))
        reply = site.wait_for_report(_kind("reply"), timeout=30, what="the reply of the update call")
        check(reply["ok"], f"the update call resolved: {reply}")
        check_equal(reply["json"], NO_UPDATE_REPLY, "the reply, keys in order")
        requests = service.requests()
        check_equal([r["path"] for r in requests], [check_target("unknown")], "requests at the update service")
        check_equal(requests[0]["headers"].get("accept"), "application/json", "Accept of the check")
        check(run.poll() is None, "the shell keeps running")
        check_no_criticals(run)


# Signature algorithm of the offered release -> minisign's legacy flag.
SIGNATURES = {"prehashed": False, "legacy": True}


@scenario_table("self_update.appimage_installed", SIGNATURES, timeout=120, needs_test_peers=True)
def appimage_installed(session, legacy):
    apps = session.home.root / "apps"
    apps.mkdir()
    installed = make_appimage(session.program, apps / "Vontaro.AppImage", marker="e2e old image", mode=0o750)
    with _service(session) as service:
        offered = make_appimage(session.program, service.root / OFFERED_PATH.rsplit("/", 1)[1],
                                marker=f"e2e new image {secrets.token_hex(8)}", mode=0o644)
        service.set_routes({check_target("appimage"): _release(service, service.key.sign(offered, legacy=legacy)),
                            OFFERED_PATH: {"file": offered.name}})
        site = session.allowed_site("self-update")
        _plan(site, COMMAND)
        run = _launch_appimage(session, site, installed)

        first = site.wait_for_report(_kind("boot"), timeout=30, what="the first load of the page")
        check_equal(first["calls"], [COMMAND], "the first load calls the update")
        second = site.wait_for_report(lambda r: _kind("boot")(r) and r["boot"] != first["boot"], timeout=60,
                                      what="the page loaded again by the restarted shell")
        check(int(second["boot"]) > int(first["boot"]),
              f"the restart booted afresh (desktop_boot {first['boot']} then {second['boot']})")
        check(run.poll() is None, f"the restarted shell runs (exit {run.poll()}); stderr: {run.stderr()!r}")

        check_equal(sha256(installed), sha256(offered), "the AppImage file holds the offered bytes")
        check_equal(stat.S_IMODE(os.stat(installed).st_mode), 0o750, "the AppImage file keeps its permissions")
        check_equal(sorted(os.listdir(apps)), [installed.name], "files beside the AppImage (nothing left over)")
        exe = f"/proc/{run.pid}/exe"
        check(os.stat(exe).st_ino == os.stat(installed).st_ino and not os.readlink(exe).endswith(" (deleted)"),
              f"the restarted process runs the new file, not the replaced one ({exe} -> {os.readlink(exe)})")
        wait_viewable(session, run, "main")

        paths = [r["path"] for r in service.requests()]
        check_equal(paths, [check_target("appimage"), OFFERED_PATH], "requests at the update service")
        check_equal(service.requests(OFFERED_PATH)[0]["headers"].get("accept"), "application/octet-stream",
                    "Accept of the download")
        # The restart may end the page before the reply reaches it; when it does arrive it is exact.
        size = os.path.getsize(offered)
        for reply in filter(_kind("reply"), site.reports()):
            check_equal(reply.get("json"), '{"status":"installed","current_version":"1.0.8","version":"1.0.9",'
                        f'"downloaded_bytes":{size},"content_length":{size}}}', "the reply before the restart")
        print(f"replies seen before the restart: {len(list(filter(_kind('reply'), site.reports())))}", flush=True)
        check_no_criticals(run)


# How the offered release is spoiled -> (how the description begins, whether the file is downloaded).
BAD_SIGNATURES = {
    "tampered_file": ("the update signature does not match the downloaded file", True),
    "other_key": ("the update was signed with another key", False),
    # An AppImage's version is known only from its signature: an old release offered again.
    "signed_for_older_version": ("the signature is for version 1.0.7, the service offered 1.0.9", True),
}


@scenario_table("self_update.bad_signature", BAD_SIGNATURES, timeout=90, needs_test_peers=True)
def bad_signature(session, row):
    description, downloaded = row
    apps, installed, before = _installed_image(session)
    with _service(session) as service:
        offered = _offered_image(session, service)
        if description.startswith("the signature is for"):
            signature = service.key.sign(offered, trusted_comment="vontaro-desktop 1.0.7")
        elif downloaded:
            signature = service.key.sign(offered)
            with open(offered, "r+b") as f:  # one byte in the middle changes after signing
                f.seek(os.path.getsize(offered) // 2)
                byte = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([byte[0] ^ 0x01]))
        else:
            signature = SigningKey.generate(session.home.root / "other-key").sign(offered)
        service.set_routes({check_target("appimage"): _release(service, signature),
                            OFFERED_PATH: {"file": offered.name}})
        site = session.allowed_site("self-update")
        _plan(site, COMMAND)
        run = _launch_appimage(session, site, installed)

        reply = site.wait_for_report(_kind("reply"), timeout=60, what="the reply of the update call")
        check(not reply["ok"] and reply["type"] == "string", f"the update call is rejected with a text: {reply}")
        check(reply["error"].startswith(INSTALL_FAILED + description),
              f"the rejection {reply['error']!r} begins {INSTALL_FAILED + description!r}")
        check_equal([r["path"] for r in service.requests()],
                    [check_target("appimage")] + ([OFFERED_PATH] if downloaded else []),
                    "requests at the update service")
        check_equal(_folder_state(apps), before, "the AppImage's folder (names, modes, hashes)")
        check(stays_false(lambda: len(list(filter(_kind("boot"), site.reports()))) > 1, duration=2) is None,
              "the shell does not restart")
        check(run.poll() is None, "the shell keeps running")
        check_equal(os.stat(f"/proc/{run.pid}/exe").st_ino, os.stat(installed).st_ino, "the process runs its file")
        check_no_criticals(run)


# Where the service stops sending -> (the stage's prefix and the transport's words, AppImage build).
STALLS = {
    "check_after_head": ("检查自动更新失败：error sending request for url (", False),
    "download_mid_body": (INSTALL_FAILED + "error reading the response body from url (", True),
}


@scenario_table("self_update.stalled_service", STALLS, timeout=120, needs_test_peers=True)
def stalled_service(session, row):
    """The service accepts and then sends nothing more: the call fails after the test
    build's stall limit (seconds, not forever), and nothing is left behind."""
    begins, downloading = row
    apps, installed, before = _installed_image(session)
    with _service(session) as service:
        offered = _offered_image(session, service)
        release = _release(service, service.key.sign(offered))
        if downloading:
            routes = {check_target("appimage"): release,
                      OFFERED_PATH: {"file": offered.name, "stall_after": os.path.getsize(offered) // 2}}
        else:
            routes = {check_target("appimage"): dict(release, stall_after=0)}
        service.set_routes(routes)
        site = session.allowed_site("self-update")
        _plan(site, COMMAND)
        run = _launch_appimage(session, site, installed)

        reply = site.wait_for_report(_kind("reply"), timeout=60, what="the reply of the update call")
        check(not reply["ok"] and reply["type"] == "string", f"the update call is rejected with a text: {reply}")
        check(reply["error"].startswith(begins) and "too slow" in reply["error"],
              f"the rejection {reply['error']!r} begins {begins!r} and names the stall")
        check_equal(_folder_state(apps), before, "the AppImage's folder (names, modes, hashes)")
        check(run.poll() is None, "the shell keeps running")
        check_no_criticals(run)


def _threads(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


@scenario_table("self_update.calls_at_once", {"stalled_check": 300}, timeout=90, needs_test_peers=True)
def calls_at_once(session, count):
    """Many update calls at once against a service that stalls: one task serves them
    all (one check at the service, a bounded number of threads in the shell), and
    every call gets the reply of that task."""
    with _service(session) as service:
        service.set_routes({check_target("unknown"): {"status": 200, "body": "{}", "stall_after": 0}})
        site = session.allowed_site("self-update")
        _plan(site, *[COMMAND] * count)
        run = session.launch(site.url("/app"))
        most = 0

        def all_replied():
            nonlocal most
            if run.poll() is None:
                most = max(most, _threads(run.pid))
            return len([r for r in site.reports() if r.get("kind") == "reply"]) == count
        wait_until(all_replied, timeout=60, interval=0.1, what=f"the replies of {count} update calls")
        replies = [r for r in site.reports() if r.get("kind") == "reply"]
        errors = {r.get("error") for r in replies}
        check(len(errors) == 1 and all(not r["ok"] for r in replies), f"one rejection for every call: {errors}")
        error = errors.pop()
        check(error.startswith("检查自动更新失败：") and "too slow" in error, f"the stalled check's rejection: {error!r}")
        # The service logs a request once its connection has closed.
        wait_until(service.requests, timeout=15, what="the check at the update service")
        check_equal([r["path"] for r in service.requests()], [check_target("unknown")], "requests at the update service")
        # The engine and GLib start a few dozen threads of their own, more on a machine
        # with more processors; a thread per call would be hundreds.
        bound = 40 + (os.cpu_count() or 1)
        check(most <= bound, f"the shell ran at most {bound} threads, not {most}")
        check(run.poll() is None, "the shell keeps running")
        check_no_criticals(run)
