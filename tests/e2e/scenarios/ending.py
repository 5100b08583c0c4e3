"""The end of the program: the session's signals end the shell within seconds on
X11 and Wayland, whatever dialog is open, with the end's clean-up done (downloads
and uploads under way removed, the profile's lock free); a file finished just
before the end is in Downloads under its name afterwards; and the restart after an
update, which keeps the process id, leaves no hidden file of its own."""

import fcntl
import os
import signal
import subprocess
import time

from harness.checks import check, check_equal
from harness.fixture_server import Response
from harness.polling import stays_false, wait_until
from harness.registry import scenario, scenario_table
from harness.update_service import check_target, make_appimage
from scenarios._calls import call, caller_url, click, serve_plans, xdotool
from scenarios._shell import check_no_criticals, other_windows, wait_viewable
from scenarios.hostile import post
from scenarios.self_update import COMMAND, OFFERED_PATH, _release, _service

APP = "http://127.0.0.1:8000"
HIDDEN = ".vontaro-download-"
PROFILE = "com.vontaro.kestrin.desktop"
# How long a session's manager may wait is its own; a user at log-out waits this at most.
END_WITHIN = 10


def _hidden(session):
    folder = session.home.downloads
    return sorted(n for n in os.listdir(folder) if n.startswith(HIDDEN)) if folder.is_dir() else []


def _endless_download(site):
    site.route("/slow.bin", lambda request: Response(
        body=b"\0" * 65536, content_type="application/octet-stream", endless=True, pause=0.05,
        headers=[("Content-Disposition", 'attachment; filename="slow.bin"')]))
    return "http://localhost:8000/slow.bin"


def _open_upload(step_id="open"):
    """An upload that announces more than it sends: a hidden file until its page goes."""
    return post(step_id, f"chunk/save_download_bytes/{step_id}/10", "abcde")


def _dialogs(session, run):
    """The shell's windows other than its own two: a dialog."""
    if session.wayland:
        return [view for role, view in session.x.toplevels(run.pid).items() if role not in ("main", "splash")]
    return other_windows(session, run)


def _ends(session, run, how):
    """Signals the shell; it ends within seconds with status 0, its hidden files gone
    and the profile's lock free."""
    signalled = time.monotonic()
    os.kill(run.pid, how)
    wait_until(lambda: run.poll() is not None, timeout=END_WITHIN, interval=0.01,
               what=f"the shell to end after signal {how}", detail=run.stderr)
    print(f"the shell ended {time.monotonic() - signalled:.3f} s after signal {how}", flush=True)
    check_equal(run.poll(), 0, f"the shell's exit status after signal {how}")
    check_equal(_hidden(session), [], "hidden files in Downloads after the end")
    with open(session.home.data / PROFILE / "instance.lock", "rb") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise AssertionError("the profile's lock is still held after the shell ended") from None
    check_no_criticals(run)


SIGNALS = {"sigterm": signal.SIGTERM, "sighup": signal.SIGHUP, "sigint": signal.SIGINT}


@scenario_table("ending.signal", SIGNALS, timeout=60, wayland=True)
def signal_ends_shell(session, how):
    """The session's end with an engine download and an upload under way."""
    site = session.allowed_site("calls")
    serve_plans(site, {"top": [_open_upload()]})
    run = session.launch(caller_url(APP, "top", frames=[_endless_download(site)]))
    wait_viewable(session, run, "main")
    # The upload's hidden file, and the download's with the engine's beside it.
    wait_until(lambda: len(_hidden(session)) == 3, timeout=30, what="the hidden files of the upload and download",
               detail=lambda: _hidden(session))
    _ends(session, run, how)


def _keys_to(session, dialog, *keys):
    if session.wayland:
        xdotool(session, "key", *keys)  # the compositor gives a new modal dialog the keyboard
    else:
        xdotool(session, "windowactivate", "--sync", dialog.id, "key", *keys)


def _printed_to_file(session):
    """The user prints to a file from the dialog; the application's page then asks
    again, and the next dialog is open at the end."""
    session.allowed_site("print")
    folder = session.home.root / "printed"
    folder.mkdir()
    # The dialog offers a file in the program's working folder.
    run = session.launch(f"{APP}/printer.html", program=os.path.abspath(session.program),
                         prefix=["sh", "-c", 'cd "$0" && exec "$@"', str(folder)])
    wait_viewable(session, run, "main")
    dialog = wait_until(lambda: _dialogs(session, run), timeout=20, what="the print dialog")[0]
    _keys_to(session, dialog, "Down", "Return")  # the first printer, "Print to File"; Print
    pdf = folder / "output.pdf"
    wait_until(lambda: pdf.is_file() and pdf.read_bytes().startswith(b"%PDF") and b"%%EOF" in pdf.read_bytes(),
               timeout=20, what="the page printed to a file", detail=lambda: os.listdir(folder))
    return run, wait_until(lambda: _dialogs(session, run), timeout=20, what="the next print dialog")


def _file_chooser(session):
    site = session.allowed_site("calls")
    site.route("/chooser.html", lambda request: Response(body=(
        b'<!doctype html><meta charset="utf-8"><title>chooser</title>'
        b'<input type="file" style="position:fixed;inset:0;width:100%;height:100%">')))
    run = session.launch(f"{APP}/chooser.html")
    main = wait_viewable(session, run, "main")
    click(session, main, main.width // 2, main.height // 2)
    return run, wait_until(lambda: _dialogs(session, run), timeout=20, what="the file chooser")


@scenario_table("ending.dialog_open", {"print": _printed_to_file, "file_chooser": _file_chooser}, timeout=60,
                wayland=True)
def dialog_open(session, open_dialog):
    """A dialog of the shell's own, open at the session's end, goes with the shell."""
    run, dialogs = open_dialog(session)
    print(f"open: {[d.describe() for d in dialogs]}", flush=True)
    _ends(session, run, signal.SIGTERM)


# An LD_PRELOAD library that holds the shell's first fsync of one of its hidden
# download files (the sync before the file gets its name) until the test removes the
# file named by KWB_E2E_HOLD; KWB_E2E_HOLD.held appears while it holds.
HOLD_FSYNC = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int fsync(int fd) {
  static int (*real)(int);
  static int held;
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const char* hold = getenv("KWB_E2E_HOLD");
  char link[64], name[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, name, sizeof name - 1);
  if (hold && length > 0) {
    name[length] = 0;
    if (strstr(name, "/.vontaro-download-") && !__atomic_exchange_n(&held, 1, __ATOMIC_SEQ_CST)) {
      char marker[4096];
      snprintf(marker, sizeof marker, "%s.held", hold);
      FILE* out = fopen(marker, "w");
      if (out) fclose(out);
      const struct timespec pause = {0, 10 * 1000 * 1000};
      while (access(hold, F_OK) == 0) nanosleep(&pause, NULL);
    }
  }
  return real(fd);
}
"""


def _hold_fsync(session):
    """(environment for the shell, the hold file, its marker)."""
    source = session.artefacts / "hold_fsync.c"
    library = session.artefacts / "hold_fsync.so"
    source.write_text(HOLD_FSYNC, encoding="utf-8")
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(library), str(source), "-ldl"], check=True)
    hold = session.home.root / "hold"
    hold.write_text("")
    return {"LD_PRELOAD": str(library), "KWB_E2E_HOLD": str(hold)}, hold, hold.with_name("hold.held")


CONTENT = bytes(range(256)) * 64


def _engine_download(session, site):
    site.route("/report.pdf", lambda request: Response(
        body=CONTENT, content_type="application/octet-stream",
        headers=[("Content-Disposition", 'attachment; filename="report.pdf"')]))
    serve_plans(site, {"top": []})
    return caller_url(APP, "top", frames=["http://localhost:8000/report.pdf"]), "report.pdf", CONTENT


def _save(session, site):
    length = 5 << 20  # two chunks: the bytes arrive into a hidden file
    serve_plans(site, {"top": [call("save", "save_download_bytes", {"filename": "notes.bin"},
                                    generate={"key": "bytes", "length": length})]})
    return caller_url(APP, "top"), "notes.bin", bytes(((i % 251) * 37 + 11) & 255 for i in range(length))


@scenario_table("ending.file_being_placed", {"engine_download": _engine_download, "save": _save}, timeout=60)
def file_being_placed(session, start):
    """The end comes while a finished file is synced on a worker, before it has its
    name: the shell waits for it, and the file is in Downloads under its name."""
    env, hold, held = _hold_fsync(session)
    site = session.allowed_site("calls")
    address, name, content = start(session, site)
    run = session.launch(address, extra_env=env)
    wait_until(held.exists, timeout=30, what="the finished file's sync", detail=lambda: _hidden(session))
    os.kill(run.pid, signal.SIGTERM)
    check(stays_false(lambda: run.poll() is not None, duration=1) is None,
          f"the shell ended (exit {run.poll()}) while its finished file was still hidden: {_hidden(session)}")
    hold.unlink()
    wait_until(lambda: run.poll() is not None, timeout=END_WITHIN, what="the shell to end once the file is placed",
               detail=run.stderr)
    check_equal(run.poll(), 0, "the shell's exit status")
    check_equal(sorted(os.listdir(session.home.downloads)), [name], "Downloads after the end")
    check((session.home.downloads / name).read_bytes() == content, f"{name} holds the whole file")
    check_no_criticals(run)


@scenario("ending.restart_after_update", timeout=120, needs_test_peers=True)
def restart_after_update(session):
    """The restart after an update keeps the process id, so the next start cannot
    tell this process's hidden files from live ones: the end removes them first."""
    apps = session.home.root / "apps"
    apps.mkdir()
    installed = make_appimage(session.program, apps / "Vontaro.AppImage", marker="e2e old image", mode=0o750)
    with _service(session) as service:
        offered = make_appimage(session.program, service.root / OFFERED_PATH.rsplit("/", 1)[1],
                                marker="e2e new image", mode=0o755)
        service.set_routes({check_target("appimage"): _release(service, service.key.sign(offered)),
                            OFFERED_PATH: {"file": offered.name}})
        site = session.allowed_site("calls")
        # The first load starts an endless download and, once it holds its hidden
        # files, opens an upload and calls the update; the restarted shell's load
        # gets neither.
        download = _endless_download(site)
        endless = site.handler("/slow.bin")
        downloads = []

        def first_only(request):
            downloads.append(request)
            return endless(request) if len(downloads) == 1 else Response(status=404, body=b"gone")
        site.route("/slow.bin", first_only)
        serve_plans(site, {"top": [_open_upload(), call("update", COMMAND)]}, once=True)
        plan = site.handler("/plan.json")
        loads = []

        def plan_after_download(request):
            loads.append(request)
            if len(loads) == 1:
                wait_until(lambda: len(_hidden(session)) == 2, timeout=30, what="the download's hidden files",
                           detail=lambda: _hidden(session))
            return plan(request)
        site.route("/plan.json", plan_after_download)
        run = session.launch(caller_url(APP, "top", frames=[download]), program=installed,
                             extra_env={"APPIMAGE": str(installed)})
        wait_until(lambda: len(loads) >= 2, timeout=60, what="the page loaded again by the restarted shell",
                   detail=run.stderr)
        wait_viewable(session, run, "main")
        check(run.poll() is None, f"the restarted shell runs (exit {run.poll()}); stderr: {run.stderr()!r}")
        check(os.readlink(f"/proc/{run.pid}/exe") == str(installed), "the process runs the new image")
        check_equal(_hidden(session), [], "hidden files of the process before the restart")
        check_no_criticals(run)
