"""save_download_bytes into the Downloads folder of the session's HOME: cleaned
names, free-name counters that never replace a file, the bytes as sent, the full
path as the reply, and write failures that leave nothing behind."""

import os
import shlex
import threading

from harness.checks import check, check_equal
from harness.fixture_server import Response
from harness.registry import scenario
from scenarios._calls import (bind_mount, call, caller_url, check_outcomes, generated, in_mount_namespace, outcomes,
                              serve_plans)
from scenarios._shell import wait_viewable

WRITE_FAILED = "写入下载文件失败："
BAD_BYTE = "invalid args `bytes` for command `save_download_bytes`: invalid value: integer `256`, expected u8"
LARGE = 5000  # long enough for the page namespace to send the bytes raw, not as JSON text

# In order: name -> (step arguments, file name it must get, or the rejection text).
SAVES = {
    "first": ({"bytes": [1, 2, 3], "filename": "report.pdf"}, "report.pdf"),
    "second_same_name": ({"bytes": [4], "filename": "report.pdf"}, "report-1.pdf"),
    "existing_file_kept": ({"bytes": [5], "filename": "existing.txt"}, "existing-1.txt"),
    "dangling_link_not_followed": ({"bytes": [6], "filename": "trap.txt"}, "trap-1.txt"),
    "replaced_characters": ({"bytes": [7], "filename": "a/b:c?.txt"}, "a_b_c_.txt"),
    "no_way_out": ({"bytes": [8], "filename": "../../etc/passwd"}, "_.._etc_passwd"),
    "white_space_runs": ({"bytes": [9], "filename": "  quarterly   results.xlsx  "}, "quarterly results.xlsx"),
    "last_dot_splits": ({"bytes": [10], "filename": "archive.tar.gz"}, "archive.tar.gz"),
    "last_dot_splits_again": ({"bytes": [11], "filename": "archive.tar.gz"}, "archive.tar-1.gz"),
    "leading_dot": ({"bytes": [12], "filename": ".bashrc"}, "bashrc"),
    "other_script": ({"bytes": [13], "filename": "报告.pdf"}, "报告.pdf"),
    "null_name_zero_bytes": ({"bytes": [], "filename": None}, "vontaro-download"),
    "no_name": ({"bytes": [14]}, "vontaro-download-1"),
    "dots_only": ({"bytes": [15], "filename": "..."}, "vontaro-download-2"),
    "large_raw": ({"bytes": {"generate": LARGE}, "filename": "large.bin"}, "large.bin"),
    # Longer than the folder takes: the stem is shortened, the counter and extension stay.
    "long_ascii": ({"bytes": [16], "filename": "n" * 300}, "n" * 255),
    "long_ascii_again": ({"bytes": [17], "filename": "n" * 300}, "n" * 253 + "-1"),
    "long_chinese": ({"bytes": [18], "filename": "课" * 90 + ".pdf"}, "课" * 83 + ".pdf"),
    # Format characters would make a file look like another kind.
    "right_to_left_override": ({"bytes": [19], "filename": "invoice\u202efdp.sh"}, "invoicefdp.sh"),
    "invisible_characters": ({"bytes": [20], "filename": "\u2066a\u200bb\ufeff.txt\u2069"}, "ab.txt"),
    "byte_out_of_range": ({"bytes": [1, 256], "filename": "never.bin"}, BAD_BYTE),
}


def _step(name, args):
    args = dict(args)
    if isinstance(args.get("bytes"), dict):
        length = args.pop("bytes")["generate"]
        return call(name, "save_download_bytes", args, generate={"key": "bytes", "length": length})
    return call(name, "save_download_bytes", args)


def _sent(args):
    value = args["bytes"]
    return generated(value["generate"]) if isinstance(value, dict) else bytes(value)


def _save(session, plan, *, prefix=()):
    site = session.allowed_site("calls")
    serve_plans(site, {"top": plan})
    run = session.launch(caller_url("http://127.0.0.1:8000", "top"), prefix=prefix)
    wait_viewable(session, run, "main")
    return run, outcomes(site, "top", timeout=60)


@scenario("downloads.names_and_counters", timeout=90)
def names_and_counters(session):
    folder = session.home.downloads
    (folder / "existing.txt").write_bytes(b"mine")
    outside = session.home.home / "outside-target"
    os.symlink(outside, folder / "trap.txt")

    _run, found = _save(session, [_step(name, args) for name, (args, _) in SAVES.items()])
    check_outcomes(found, {name: (True, f"{folder}/{want}") if not want.startswith("invalid") else (False, want)
                           for name, (_, want) in SAVES.items()}, "replies of save_download_bytes")

    for name, (args, want) in SAVES.items():
        if not want.startswith("invalid"):
            check_equal((folder / want).read_bytes(), _sent(args), f"content of {want}")
    written = {want for _, want in SAVES.values() if not want.startswith("invalid")}
    check_equal(sorted(os.listdir(folder)), sorted(written | {"existing.txt", "trap.txt"}),
                "the Downloads folder (nothing else, no temporary file)")
    check_equal((folder / "existing.txt").read_bytes(), b"mine", "the file that was there before")
    check(not outside.exists() and (folder / "trap.txt").is_symlink(), "the link was neither followed nor replaced")


def _in_shell_view(run, folder):
    """The folder's entries as the shell sees them, through its own mount namespace."""
    return sorted(os.listdir(f"/proc/{run.pid}/root{folder}"))


@scenario("downloads.read_only_folder", timeout=60)
def read_only_folder(session):
    folder = session.home.downloads
    # A read-only mount binds root too, unlike permission bits.
    prefix = in_mount_namespace(bind_mount(folder, folder, read_only=True))
    run, found = _save(session, [call("save", "save_download_bytes", {"bytes": [1, 2, 3], "filename": "a.txt"})],
                       prefix=prefix)
    check_outcomes(found, {"save": (False, WRITE_FAILED + "Read-only file system (os error 30)")},
                   "reply of the save into a read-only folder")
    check_equal(_in_shell_view(run, folder), [], "what the failed save left in the Downloads folder")


@scenario("downloads.full_folder", timeout=60)
def full_folder(session):
    # The temporary file can be made but not filled: it must go again.
    folder = session.home.downloads
    prefix = in_mount_namespace(f"mount -t tmpfs -o size=64k tmpfs {shlex.quote(str(folder))}")
    plan = [call("save", "save_download_bytes", {"filename": "big.bin"},
                 generate={"key": "bytes", "length": 1 << 20}),
            call("then_small", "save_download_bytes", {"bytes": [1, 2, 3], "filename": "small.bin"})]
    run, found = _save(session, plan, prefix=prefix)
    check_outcomes(found, {"save": (False, WRITE_FAILED + "No space left on device (os error 28)"),
                           "then_small": (True, f"{folder}/small.bin")}, "replies of the saves into a full folder")
    check_equal(_in_shell_view(run, folder), ["small.bin"], "the full folder after the failed save and a small one")
    check_equal(os.listdir(folder), [], "the folder under the shell's own mount")


@scenario("downloads.page_leaves_mid_save", timeout=60)
def page_leaves_mid_save(session):
    """A save's bytes arrive into a hidden file in the Downloads folder, not into memory;
    a page that goes before they are whole takes the file with it."""
    folder = session.home.downloads
    site = session.allowed_site("calls")
    serve_plans(site, {
        "top": [{"id": "part", "post": {"path": "chunk/save_download_bytes/left/1048576", "body": "abcd"}}],
        "after": [call("whole", "save_download_bytes", {"filename": "whole.bin"},
                       generate={"key": "bytes", "length": LARGE})]})
    # The next page is held back until the folder has been looked at, so the first
    # page is still there with its upload open.
    looked = threading.Event()
    page = (site.root / "caller.html").read_bytes()

    def caller(request):
        if dict(request.query).get("plan") == "after":
            looked.wait(30)
        return Response(body=page, content_type="text/html; charset=utf-8")
    site.route("/caller.html", caller)

    origin = "http://127.0.0.1:8000"
    run = session.launch(caller_url(origin, "top", next_url=caller_url(origin, "after")))
    wait_viewable(session, run, "main")
    check_outcomes(outcomes(site, "top", timeout=30), {"part": (True, None)}, "the first chunk of the save")
    parts = os.listdir(folder)
    looked.set()
    check(len(parts) == 1 and parts[0].startswith(".vontaro-download-"), f"one hidden file while it arrives: {parts}")
    check_equal((folder / parts[0]).stat().st_size, 4, "the bytes that came, on disk")

    check_outcomes(outcomes(site, "after", timeout=30), {"whole": (True, f"{folder}/whole.bin")},
                   "a save from the next page")
    check_equal(sorted(os.listdir(folder)), ["whole.bin"], "the folder: the left upload's file went with its page")
    check_equal((folder / "whole.bin").read_bytes(), generated(LARGE), "the saved bytes")
