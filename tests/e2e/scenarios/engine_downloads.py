"""Downloads the engine starts without the page commands (an attachment, a link
with a download attribute), asked for by a hidden frame of another allowed origin:
saved into the Downloads folder by the rules of save_download_bytes (cleaned name,
the counter, never replacing a file, never half-written), shown to the user, and
refused while a foreign page holds the main window or when a foreign frame asks.
A page that does not tell who asks gets a few; an endless body fails at the
ceiling of test builds."""

import gzip
import os
import signal
import subprocess
from functools import partial
from urllib.parse import quote

from harness.checks import check, check_equal
from harness.fixture_server import Response
from harness.polling import stays_false, wait_until
from harness.registry import scenario_table
from scenarios._shell import check_no_criticals, wait_viewable

ATTACHMENT = b"from the frame\n"
MINE = b"the user's own file\n"


def _serve(site):
    site.route("/attachment", lambda request: Response(
        body=ATTACHMENT, content_type="text/plain",
        headers=[("Content-Disposition", 'attachment; filename="drop.txt"')]))


def _files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


def _monitor_notifications(session, log):
    """Watches the session bus for calls of the notification service (none runs
    there: the call itself is what the user's desktop would show)."""
    return subprocess.Popen(["stdbuf", "-oL", "dbus-monitor", "--session",
                             "interface='org.freedesktop.Notifications'"],
                            env=session.env(), stdout=log.open("wb"), stderr=subprocess.DEVNULL)


def _saved(session, folder, *, with_xdg_folder):
    if not with_xdg_folder:
        (session.home.config / "user-dirs.dirs").unlink()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "drop.txt").write_bytes(MINE)
    before = set(_files_under(session.home.home))
    log = session.artefacts / "notifications.txt"
    monitor = _monitor_notifications(session, log)
    try:
        app = session.allowed_site("engine-downloads")
        _serve(app)
        run = session.launch(f"http://127.0.0.1:8000/app.html?frame=http://localhost:8000/dropper.html")
        wait_viewable(session, run, "main")

        def both_placed():
            names = set(os.listdir(folder))
            return {"drop-1.txt", "link.txt"} <= names and not [n for n in names if n.startswith(".")]
        wait_until(both_placed, timeout=30, what=f"both downloads in {folder}",
                   detail=lambda: sorted(os.listdir(folder)))
        check_equal(sorted(os.listdir(folder)), ["drop-1.txt", "drop.txt", "link.txt"], "the Downloads folder")
        check_equal((folder / "drop.txt").read_bytes(), MINE, "the user's own drop.txt")
        check_equal((folder / "drop-1.txt").read_bytes(), ATTACHMENT, "the attachment")
        check_equal((folder / "link.txt").read_bytes(), b"from a link\n", "the linked file")
        appeared = set(_files_under(session.home.home)) - before
        # The spell checker's word lists of the user's own words (empty) are the
        # desktop's, shared with the user's other programs.
        outside = [p for p in appeared if not os.path.join(session.home.home, p).startswith(str(folder) + os.sep)
                   and not p.startswith((".local/", ".cache/", ".config/enchant/"))]
        check_equal(outside, [], "new files outside the Downloads folder and the profile")
        lines = [line for line in run.stderr().splitlines() if line.startswith("下载完成：")]
        check_equal(sorted(lines), sorted(f"下载完成：{folder / n}" for n in ("drop-1.txt", "link.txt")),
                    "the shell's lines for the downloads")
        wait_until(lambda: log.read_text(encoding="utf-8", errors="replace").count('string "下载完成"') == 2,
                   timeout=10, what="a notification per download on the session bus")
    finally:
        monitor.kill()
    check_no_criticals(run)


def _with_xdg_folder(session):
    _saved(session, session.home.downloads, with_xdg_folder=True)


def _without_xdg_folder(session):
    _saved(session, session.home.home / "Downloads", with_xdg_folder=False)


def _foreign_top(session):
    # The shell follows its start address anywhere; a foreign page at the top gets
    # no download, whichever frame asks.
    frame = session.refused_site("engine-downloads")
    _serve(frame)
    run = session.launch("http://127.0.0.1:8001/dropper.html")
    wait_viewable(session, run, "main")
    wait_until(lambda: len([l for l in run.stderr().splitlines() if l.startswith("拒绝下载：")]) >= 2, timeout=30,
               what="the shell to refuse both downloads", detail=run.stderr)
    check(stays_false(lambda: os.listdir(session.home.downloads), duration=1) is None,
          f"nothing in the Downloads folder: {os.listdir(session.home.downloads)}")
    check_no_criticals(run)


def _cut_short(session):
    # The frame itself is an attachment whose connection closes half-way: the
    # download fails, and neither a partial file nor its hidden temporary remains.
    session.allowed_site("engine-downloads")
    frame = session.refused_site("engine-downloads")
    frame.route("/attachment", lambda request: Response(
        body=ATTACHMENT * 1000, content_type="text/plain", cut_after=len(ATTACHMENT) * 500,
        headers=[("Content-Disposition", 'attachment; filename="drop.txt"')]))
    folder = session.home.downloads
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "drop.txt").write_bytes(MINE)
    run = session.launch("http://127.0.0.1:8000/app.html?frame=http://127.0.0.1:8001/attachment")
    wait_viewable(session, run, "main")
    wait_until(lambda: [l for l in run.stderr().splitlines() if l.startswith("下载失败：")], timeout=30,
               what="the shell's line for the failed download", detail=run.stderr)
    check_equal(sorted(os.listdir(folder)), ["drop.txt"], "the Downloads folder")
    check_equal((folder / "drop.txt").read_bytes(), MINE, "the user's own drop.txt")
    check(run.poll() is None, "the shell keeps running")
    check_no_criticals(run)


def _refusals(run, begins):
    return [line for line in run.stderr().splitlines() if line.startswith(begins)]


def _foreign_frame(session):
    # An application page at the top, a hidden frame of a foreign origin asking.
    session.allowed_site("engine-downloads")
    _serve(session.refused_site("engine-downloads"))
    run = session.launch("http://127.0.0.1:8000/app.html?frame=http://127.0.0.1:8001/dropper.html")
    wait_viewable(session, run, "main")
    wait_until(lambda: len(_refusals(run, "拒绝下载：请求下载的页面 http://127.0.0.1:8001 ")) == 2, timeout=30,
               what="the shell to refuse both downloads of the foreign frame", detail=run.stderr)
    check(stays_false(lambda: os.listdir(session.home.downloads), duration=1) is None,
          f"nothing in the Downloads folder: {os.listdir(session.home.downloads)}")
    check_no_criticals(run)


def _framed(grandchild, session):
    # An application page frames a hidden foreign page, which frames an application
    # page that asks: refused, whether the engine names that page (its address as the
    # Referer) or not, and nothing reaches the Downloads folder.
    app = session.allowed_site("engine-downloads")
    _serve(app)
    session.refused_site("engine-downloads")
    middle = "http://127.0.0.1:8001/app.html?frame=" + quote(grandchild, safe="")
    run = session.launch("http://127.0.0.1:8000/app.html?frame=" + quote(middle, safe=""))
    wait_viewable(session, run, "main")
    framed = "页面 http://localhost:8000 的上层框架 http://127.0.0.1:8001 不在访问策略允许的来源之内"
    told = "dropper" in grandchild
    line = ("拒绝下载：请求下载的" if told else "拒绝下载：无法判明由哪个页面请求，而本窗口的") + framed
    # The engine may let a click of the flood go without a request on a loaded machine.
    asked = (lambda: 2) if told else (lambda: len(app.requests("/link-body.txt")))
    wait_until(lambda: asked() and _refusals(run, "拒绝下载：") == [line] * asked(), timeout=30,
               what="the shell to refuse each of the framed page's downloads", detail=run.stderr)
    check(stays_false(lambda: os.listdir(session.home.downloads), duration=1) is None,
          f"nothing in the Downloads folder: {os.listdir(session.home.downloads)}")
    check_no_criticals(run)


def _untold_bounded(session):
    # A foreign frame that withholds its address gets a few downloads per page load.
    session.allowed_site("engine-downloads")
    foreign = session.refused_site("engine-downloads")
    run = session.launch("http://127.0.0.1:8000/app.html?frame=http://127.0.0.1:8001/flood.html?count=10")
    wait_viewable(session, run, "main")
    # The engine may let a click of the flood go without a request on a loaded
    # machine: every download that reached the site beyond the third is refused.
    asked = lambda: len(foreign.requests("/link-body.txt"))
    wait_until(lambda: asked() >= 8 and len(_refusals(run, "拒绝下载：本页已开始 3 个")) == asked() - 3, timeout=30,
               what="the shell to refuse all but three downloads", detail=run.stderr)
    folder = session.home.downloads
    wait_until(lambda: sorted(os.listdir(folder)) == ["flood-1.txt", "flood-2.txt", "flood.txt"], timeout=15,
               what="three downloads in the folder", detail=lambda: sorted(os.listdir(folder)))
    check_no_criticals(run)


def _endless(session):
    # An attachment that never ends fails at the ceiling and leaves nothing.
    app = session.allowed_site("engine-downloads")
    app.route("/endless", lambda request: Response(
        body=b"\0" * (1 << 20), content_type="application/octet-stream", endless=True,
        headers=[("Content-Disposition", 'attachment; filename="endless.bin"')]))
    run = session.launch("http://127.0.0.1:8000/app.html?frame=http://localhost:8000/endless")
    wait_viewable(session, run, "main")
    wait_until(lambda: _refusals(run, "下载失败："), timeout=60, what="the shell's line for the endless download",
               detail=run.stderr)
    check_equal(_refusals(run, "下载失败："), [f"下载失败：大小超过 {64 << 20} 字节的上限"], "the line")
    folder = session.home.downloads
    wait_until(lambda: not os.listdir(folder), timeout=10, what="the hidden files to go",
               detail=lambda: sorted(os.listdir(folder)))
    check(run.poll() is None, "the shell keeps running")
    check_no_criticals(run)


def _long_name(session):
    # A name longer than the folder takes is shortened, and the notification's
    # markup stays whole.
    app = session.allowed_site("engine-downloads")
    name = "a&b" + "n" * 300 + ".txt"
    app.route("/attachment", lambda request: Response(
        body=ATTACHMENT, content_type="text/plain",
        headers=[("Content-Disposition", f'attachment; filename="{name}"')]))
    log = session.artefacts / "notifications.txt"
    monitor = _monitor_notifications(session, log)
    try:
        run = session.launch("http://127.0.0.1:8000/app.html?frame=http://localhost:8000/attachment")
        wait_viewable(session, run, "main")
        kept = "a&b" + "n" * 248 + ".txt"
        folder = session.home.downloads
        wait_until(lambda: os.listdir(folder) == [kept], timeout=30, what="the download under a shortened name",
                   detail=lambda: sorted(os.listdir(folder)))
        check_equal((folder / kept).read_bytes(), ATTACHMENT, "the file")
        wait_until(lambda: "a&amp;b" in log.read_text(encoding="utf-8", errors="replace"), timeout=10,
                   what="the notification with the name escaped", detail=lambda: log.read_text(errors="replace"))
    finally:
        monitor.kill()
    check_no_criticals(run)


def _engine_processes(pid):
    """The shell and the engine's processes it started."""
    found = [pid]
    for child in os.listdir("/proc"):
        if child.isdigit():
            try:
                with open(f"/proc/{child}/stat", encoding="ascii", errors="replace") as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(child))
            except (OSError, ValueError, IndexError):
                pass
    return found


def _session_ends(session):
    # Left by a shell that has ended (a process that ran and is gone), by one that
    # still runs (this test), and a user's file of a similar name.
    folder = session.home.downloads
    folder.mkdir(parents=True, exist_ok=True)
    ended = subprocess.Popen(["true"])
    ended.wait()
    abandoned = [f".vontaro-download-{ended.pid}-abcdef.part", f".vontaro-download-{ended.pid}-abcdef.part.wkdownload"]
    kept = [f".vontaro-download-{os.getpid()}-ghijkl.part", ".vontaro-download-notes.part", "mine.part"]
    for name in abandoned + kept:
        (folder / name).write_bytes(b"partial")
    app = session.allowed_site("engine-downloads")
    app.route("/slow", lambda request: Response(
        body=b"\0" * 65536, content_type="application/octet-stream", endless=True, pause=0.05,
        headers=[("Content-Disposition", 'attachment; filename="slow.bin"')]))
    run = session.launch("http://127.0.0.1:8000/app.html?frame=http://localhost:8000/slow")
    wait_viewable(session, run, "main")
    ours = lambda: sorted(n for n in os.listdir(folder) if n not in kept)
    wait_until(lambda: len(ours()) == 2, timeout=30, what="the running download's two hidden files", detail=ours)
    check(not set(abandoned) & set(os.listdir(folder)), f"the abandoned files went at start: {ours()}")
    # At log-out the session signals the shell and its engine processes at once.
    for pid in _engine_processes(run.pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    wait_until(lambda: run.poll() is not None, timeout=20, what="the shell to end")
    check_equal(run.poll(), 0, "the shell's exit code")
    check_equal(sorted(os.listdir(folder)), sorted(kept), "the Downloads folder after the session ended")


def _unconfirmed_end(session):
    # A compressed body: the engine hands over what it decoded and tells nothing of
    # whether the stream ended, whole or cut. Both are kept under a name that says so.
    app = session.allowed_site("engine-downloads")
    content = bytes(range(256)) * 800
    packed = gzip.compress(content)
    for path, cut in (("/whole.bin", None), ("/cut.bin", len(packed) // 2)):
        app.route(path, lambda request, cut=cut, name=path[1:]: Response(
            body=packed, content_type="application/octet-stream", cut_after=cut,
            headers=[("Content-Encoding", "gzip"), ("Content-Disposition", f'attachment; filename="{name}"')]))
    run = session.launch("http://127.0.0.1:8000/app.html?frame=http://localhost:8000/whole.bin"
                         "&frame=http://localhost:8000/cut.bin")
    wait_viewable(session, run, "main")
    folder = session.home.downloads
    marked = ["cut（可能不完整）.bin", "whole（可能不完整）.bin"]
    wait_until(lambda: sorted(os.listdir(folder)) == marked, timeout=30, what="both downloads, marked",
               detail=lambda: sorted(os.listdir(folder)))
    check_equal((folder / marked[1]).read_bytes(), content, "the whole body, decoded")
    lines = [line for line in run.stderr().splitlines() if line.startswith("下载结束，无法确认完整：")]
    check_equal(len(lines), 2, "the shell's lines for the two downloads")
    check_no_criticals(run)


@scenario_table("engine_downloads", {
    "unconfirmed_end": _unconfirmed_end,
    "session_ends": _session_ends,
    "foreign_frame_refused": _foreign_frame,
    "framed_by_foreign.told": partial(_framed, "http://localhost:8000/dropper.html"),
    "framed_by_foreign.untold": partial(_framed, "http://localhost:8000/flood.html?count=3"),
    "untold_bounded": _untold_bounded,
    "endless_body": _endless,
    "long_name": _long_name,
    "cut_short": _cut_short,
    "hidden_frame.xdg_folder": _with_xdg_folder,
    "hidden_frame.no_xdg_folder": _without_xdg_folder,
    "foreign_top_refused": _foreign_top,
}, timeout=90)
def engine_downloads(session, row):
    row(session)
