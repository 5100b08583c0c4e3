"""Self-update of the installed Debian package, against real packages.

The test build is packaged twice (tests/packaging: version A as built, version B
the next patch version). A is installed with the real dpkg into a private root, and
started as its desktop entry says. The page calls check_and_install_update; the
update service offers B, published by scripts/release.sh with the test build's key.
A stand-in for pkexec, mounted over /usr/bin/pkexec for the shell alone (a mount
namespace of its own), records its arguments and, as pkexec does once the user
agrees, starts in its own place the real dpkg on the private root instead of the
apt-get it was asked to run; it can also answer as pkexec does when the user
dismisses or is refused the authentication, keep asking, or install slowly (unpack,
wait, configure, as apt-get runs dpkg in two steps). A decoy `pkexec` first on the
shell's PATH, as a user's ~/.local/bin could hold one, must never run. Needs root,
as dpkg's installing and the mounts do.
"""

import fcntl
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

from harness.checks import check, check_equal
from harness.failures import HarnessError
from harness.polling import stays_false, wait_until
from harness.registry import scenario_table
from harness.update_service import SigningKey, UpdateService, sha256
from scenarios._calls import bind_mount, in_mount_namespace, xdotool
from scenarios._shell import check_no_criticals, wait_viewable
from scenarios.self_update import COMMAND, INSTALL_FAILED, _kind, _plan

REPO = Path(__file__).resolve().parents[3]
DESKTOP_ID = "com.vontaro.kestrin.desktop"
PROGRAM = "usr/bin/vontaro-desktop"
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"

STAND_IN = """#!{python}
# Stand-in for pkexec: records its process id and the command it was asked to run
# with administrator rights; then, as pkexec does once the user agrees, runs in its
# own place the real dpkg on the package (its last argument) in the private root.
# Or it exits as pkexec does, or keeps asking ("wait"), or installs slowly ("slow").
import json, os, sys, time
with open({log!r}, "a") as log:
    log.write(json.dumps(sys.argv[1:] + [os.getpid()]) + "\\n")
answer = open({answer!r}).read().strip()
dpkg = "dpkg --root={root} --force-depends"
package = sys.argv[-1]
if answer == "wait":
    time.sleep(600)
if answer == "slow":
    script = f"{{dpkg}} --unpack {{package}} && touch {unpacked} && sleep 4 && {{dpkg}} --configure vontaro-desktop"
elif answer == "install":
    script = f"exec {{dpkg}} --install {{package}}"
else:
    sys.exit(int(answer))
os.execve("/bin/sh", ["sh", "-c", script], {{"PATH": {path!r}}})
"""

# A program called pkexec earlier on PATH than the system's: it notes that it ran.
DECOY = """#!/bin/sh
echo "$@" >> {log}
exit 127
"""
ELEVATION_TOOL = "/usr/bin/pkexec"


def _packages(session):
    """(path, version) of packages A and B made by the test build."""
    folder = Path(session.program).resolve().parent / "e2e-packages"
    found = []
    for name in ("old", "new"):
        debs = sorted((folder / name).glob("*.deb"))
        if len(debs) != 1:
            raise HarnessError(f"no package in {folder / name}: build the e2e_packages target")
        version = _run(["dpkg-deb", "-f", debs[0], "Version"]).strip().replace("~", "-", 1)
        found.append((debs[0], version))
    return found


def _run(argv, **kwargs):
    result = subprocess.run([str(a) for a in argv], capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise HarnessError(f"{argv[0]} failed ({result.returncode}): {result.stdout}{result.stderr}")
    return result.stdout


def _dpkg(root, *args):
    return _run(["dpkg", f"--root={root}", *args], env={"PATH": SYSTEM_PATH})


def _installed_version(root):
    return _run(["dpkg-query", f"--root={root}", "-W", "-f=${Version}", "vontaro-desktop"])


def _package_state(root):
    return _run(["dpkg-query", f"--root={root}", "-W", "-f=${Status} ${Version}", "vontaro-desktop"])


def _check_path(version):
    return f"/app/api/native/updater/linux/x86_64/{version}?channel=prod&bundle_type=deb"


class Machine:
    """A private root with package A installed, the stand-in elevation tool and an
    empty temporary folder for the shell."""

    def __init__(self, session, old_package, answer):
        if os.geteuid() != 0:
            raise HarnessError("installing packages with dpkg into a private root needs root")
        base = session.home.root
        self.root = base / "system"
        admin = self.root / "var" / "lib" / "dpkg"
        for folder in (admin / "info", admin / "updates", admin / "triggers"):
            folder.mkdir(parents=True)
        (admin / "status").touch()
        _dpkg(self.root, "--force-depends", "--install", old_package)
        self.program = self.root / PROGRAM
        self.tmp = base / "tmp"
        self.tmp.mkdir()
        if not os.path.isfile(ELEVATION_TOOL):
            raise HarnessError(f"no {ELEVATION_TOOL} to mount the stand-in over (scripts/deps.sh installs pkexec)")
        self.log = base / "pkexec-calls.jsonl"
        self.unpacked = base / "unpacked"
        answer_file = base / "pkexec-answer"
        answer_file.write_text(answer)
        self.stand_in = base / "pkexec-stand-in"
        self.stand_in.write_text(STAND_IN.format(python=shutil.which("python3"), log=str(self.log),
                                                 answer=str(answer_file), root=str(self.root), path=SYSTEM_PATH,
                                                 unpacked=shlex.quote(str(self.unpacked))))
        self.stand_in.chmod(0o755)
        decoy_dir = base / "user-bin"
        decoy_dir.mkdir()
        self.decoy_log = base / "decoy-calls.txt"
        (decoy_dir / "pkexec").write_text(DECOY.format(log=shlex.quote(str(self.decoy_log))))
        (decoy_dir / "pkexec").chmod(0o755)
        self.path = f"{decoy_dir}:{self.root / 'usr' / 'bin'}:{os.environ.get('PATH', SYSTEM_PATH)}"

    def desktop_entry(self):
        """The installed desktop entry's keys."""
        text = (self.root / "usr/share/applications" / f"{DESKTOP_ID}.desktop").read_text(encoding="utf-8")
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def launch(self, session, site, mounts=()):
        """Starts the program that the desktop entry's Exec names, found on PATH, in a
        mount namespace where the stand-in is the system's elevation tool (and the
        further mounts given are made). The package database it asks at start is the
        private root's."""
        entry = self.desktop_entry()
        program = shutil.which(entry["Exec"], path=self.path)
        check_equal(Path(program), self.program, "the desktop entry's program, found on PATH")
        prefix = in_mount_namespace("\n".join([bind_mount(self.stand_in, ELEVATION_TOOL), *mounts]))
        return session.launch(site.url("/app"), program=program, prefix=prefix,
                              extra_env={"PATH": self.path, "TMPDIR": str(self.tmp),
                                         "DPKG_ADMINDIR": str(self.root / "var/lib/dpkg")})

    def calls(self):
        """The commands the elevation tool was asked to run (its process id dropped).
        The decoy on PATH must never have been asked."""
        check(not self.decoy_log.exists(), f"the pkexec on PATH was run: {self.decoy_log}")
        return [call[:-1] for call in self._log()]

    def elevation_pids(self):
        return [call[-1] for call in self._log()]

    def _log(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]


def _release(session, service, package, key_file, pubkey_build):
    """Publishes package with scripts/release.sh and routes the service to it."""
    out = service.root / "files"
    env = dict(os.environ, KWB_SIGNING_KEY_FILE=str(key_file))
    result = subprocess.run([REPO / "scripts/release.sh", "--package", package, "--build-dir", pubkey_build,
                             "--base-url", service.url("/files"), "--out", out],
                            env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    (session.artefacts / "release.txt").write_text(result.stdout + result.stderr, encoding="utf-8")
    return out, result


# How the update goes -> (pkexec's answer, how the offered package is spoiled, the rejection's description).
ROWS = {
    "installed": ("install", None, None),
    "tampered_package": ("install", "tampered", "the update signature does not match the downloaded file"),
    "other_key": ("install", "other_key", None),  # the text names both key ids
    "elevation_dismissed": ("126", None, "administrator rights were not granted: the authentication was dismissed"),
    "elevation_refused": ("127", None, "administrator rights were refused or could not be obtained"),
    "install_fails": ("install", "locked", "the package installer `/usr/bin/apt-get` failed with exit status 2"),
}


@scenario_table("deb_update", ROWS, timeout=150, needs_test_peers=True)
def deb_update(session, row):
    answer, spoil, description = row
    (old, old_version), (new, new_version) = _packages(session)
    machine = Machine(session, old, answer)
    build = Path(session.program).resolve().parent
    before = sha256(machine.program)
    with UpdateService(session.test_peers, session.home.root / "update-service", artefacts=session.artefacts) as service:
        key_file = service.key.secret_file
        if spoil == "other_key":
            key_file = SigningKey.generate(session.home.root / "other-key").secret_file
        out, released = _release(session, service, new, key_file, build)
        # The release tool's own check catches a release signed with a key the shell does not have.
        check_equal(released.returncode, 1 if spoil == "other_key" else 0,
                    f"scripts/release.sh's exit status; output: {released.stdout}{released.stderr}")
        document = json.loads((out / "latest.json").read_text(encoding="utf-8"))
        offered = out / new.name
        if spoil == "tampered":
            with open(offered, "r+b") as f:  # one byte in the middle changes after signing
                f.seek(os.path.getsize(offered) // 2)
                byte = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([byte[0] ^ 0x01]))
        if spoil == "other_key":
            description = (f"the update was signed with another key (key id {_key_id(key_file.with_suffix('.pub'))}, "
                           f"expected {_key_id(service.key.public_file)})")
        download_path = f"/files/{new.name}"
        service.set_routes({
            _check_path(old_version): {"status": 200, "body": json.dumps(document),
                                       "headers": {"Content-Type": "application/json"}},
            download_path: {"file": f"files/{new.name}"},
            _check_path(new_version): {"status": 204},
        })
        site = session.allowed_site("self-update")
        _plan_each_load(site, COMMAND)
        lock = _hold_dpkg_lock(machine.root) if spoil == "locked" else None
        run = machine.launch(session, site)
        first = site.wait_for_report(_kind("boot"), timeout=30, what="the first load of the page")

        if description is None:
            _check_installed(session, service, site, machine, run, first, old_version, new_version, new, download_path)
        else:
            reply = site.wait_for_report(_kind("reply"), timeout=60, what="the reply of the update call")
            check_equal(reply.get("error"), INSTALL_FAILED + description, f"the rejection of the update call: {reply}")
            check(stays_false(lambda: len(list(filter(_kind("boot"), site.reports()))) > 1, duration=2) is None,
                  "the shell does not restart")
            check(run.poll() is None, "the shell keeps running")
            check_equal(os.readlink(f"/proc/{run.pid}/exe"), str(machine.program), "the process runs version A's file")
            check_equal(_installed_version(machine.root), old_version.replace("-", "~", 1), "the installed version")
            check_equal(sha256(machine.program), before, "the installed program")
            asked = answer != "install" or spoil == "locked"
            check_equal(len(machine.calls()), 1 if asked else 0, "calls of the elevation tool")
            check_no_criticals(run)
        if lock is not None:
            lock.close()
        check_equal(os.listdir(machine.tmp), [], "the temporary folder (the package file is removed)")
        for call in machine.calls():
            check_equal(call[:-1], ["/usr/bin/apt-get", "install", "--yes", "--no-remove"], "the elevated command")
            check(call[-1].startswith(f"{machine.tmp}/Vontaro-{new_version}-updater-")
                  and call[-1].endswith(f"/Vontaro-{new_version}-installer.deb"),
                  f"the package file handed over: {call[-1]}")


def _key_id(public_file):
    """The key id of a minisign public-key file, from its comment line, as the shell
    writes it: 16 hexadecimal digits (the comment leaves out leading zeros)."""
    return "%016X" % int(Path(public_file).read_text().splitlines()[0].split()[-1], 16)


def _plan_each_load(site, command):
    """Every load of the page calls command: the restarted version asks again."""
    def answer(request):
        from harness.fixture_server import Response
        return Response(body=json.dumps({"calls": [command]}).encode(), content_type="application/json")
    site.route("/plan", answer)


def _hold_dpkg_lock(root):
    """Holds the private root's dpkg lock, as a package manager at work does."""
    handle = open(root / "var/lib/dpkg/lock-frontend", "w")
    fcntl.lockf(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return handle


def _check_installed(session, service, site, machine, run, first, old_version, new_version, new, download_path):
    started = time.monotonic()
    second = site.wait_for_report(lambda r: _kind("boot")(r) and r["boot"] != first["boot"], timeout=90,
                                  what="the page loaded again by the restarted shell")
    reply = site.wait_for_report(lambda r: _kind("reply")(r) and r["boot"] == second["boot"], timeout=30,
                                 what="the restarted shell's update reply")
    boots = [r for r in site.requests("/report", "POST") if json.loads(r.body).get("kind") == "boot"]
    print(f"check to restarted page: {boots[1].wall_time - boots[0].wall_time:.2f} s "
          f"(waited {time.monotonic() - started:.2f} s)", flush=True)
    check_equal(reply.get("json"), json.dumps({"status": "no_update", "current_version": new_version, "version": None,
                                               "downloaded_bytes": 0, "content_length": None},
                                              separators=(",", ":")),
                "the restarted shell's reply")
    check(run.poll() is None, f"the restarted shell runs (exit {run.poll()}); stderr: {run.stderr()!r}")
    check_equal(_installed_version(machine.root), new_version.replace("-", "~", 1), "the installed version")
    exe = os.readlink(f"/proc/{run.pid}/exe")
    check(exe == str(machine.program) and os.stat(f"/proc/{run.pid}/exe").st_ino == os.stat(machine.program).st_ino,
          f"the restarted process runs the newly installed file ({exe})")

    paths = [r["path"] for r in service.requests()]
    check_equal(paths, [_check_path(old_version), download_path, _check_path(new_version)],
                "requests at the update service")
    agents = [r["headers"].get("user-agent") for r in service.requests()]
    check_equal(agents, [f"vontaro-updater/{old_version}"] * 2 + [f"vontaro-updater/{new_version}"],
                "the updater's user agent before and after")
    pages = [r.header("User-Agent") for r in site.requests("/app")]
    check_equal(pages[-1], f"Vontaro-Desktop-App/{new_version}", "the restarted page's user agent")
    check_equal(pages[0], f"Vontaro-Desktop-App/{old_version}", "the first page's user agent")
    check_equal(len(machine.calls()), 1, "calls of the elevation tool")

    main = wait_viewable(session, run, "main")
    check_equal(main.wm_class, (DESKTOP_ID, machine.desktop_entry()["StartupWMClass"]),
                "the window's class, as the desktop entry names it")
    check_no_criticals(run)


CHECK_FAILED = "检查自动更新失败："
DOCUMENT_LIMIT = 256 * 1024
DOWNLOAD_LIMIT = 256 * 1024 * 1024


def _repacked(package, folder, field, value):
    """package with one control field changed, as a service might offer it."""
    work = folder / "unpacked"
    _run(["dpkg-deb", "-R", package, work])
    control = work / "DEBIAN" / "control"
    control.write_text(re.sub(rf"^{field}: .*$", f"{field}: {value}", control.read_text(), flags=re.M))
    out = folder / package.name
    _run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", work, out])
    shutil.rmtree(work)
    return out


def _document(version, url, signature, notes="release"):
    return {"status": 200, "headers": {"Content-Type": "application/json"},
            "body": json.dumps({"version": version, "notes": notes,
                                "platforms": {"linux-x86_64-deb": {"url": url, "signature": signature}}})}


def _offer(session, service, row, old, new, build):
    """The service's routes for the row, the path of the check, and the rejection
    (the exact text, or a pattern the text must match)."""
    (old_package, old_version), (new_package, new_version) = old, new
    files = service.root / "files"
    files.mkdir(parents=True, exist_ok=True)
    check_path = _check_path(old_version)
    if row in ("replayed_release", "old_package_offered_as_newer"):
        check_path = _check_path(new_version)  # version B runs; A comes back as "1.0.10"
        if row == "replayed_release":
            # The old release as the release tool published it, offered again.
            out, released = _release(session, service, old_package, service.key.secret_file, build)
            check_equal(released.returncode, 0, f"publishing the old release: {released.stderr}")
            signature = json.loads((out / "latest.json").read_text())["platforms"]["linux-x86_64-deb"]["signature"]
            error = f"the signature is for version {old_version}, the service offered 1.0.10"
        else:
            shutil.copy(old_package, files / old_package.name)
            signature = service.key.sign(files / old_package.name, trusted_comment="signed by hand")
            error = f"the package holds version {old_version.replace('-', '~', 1)}, the service offered 1.0.10"
        url = service.url(f"/files/{old_package.name}")
        return {check_path: _document("1.0.10", url, signature),
                f"/files/{old_package.name}": {"file": f"files/{old_package.name}"}}, check_path, INSTALL_FAILED + error

    offered = files / new_package.name
    if row == "other_name":
        offered = _repacked(new_package, files, "Package", "vontaro-desktop-nightly")
        error = INSTALL_FAILED + "the package is `vontaro-desktop-nightly`, not `vontaro-desktop`"
    elif row == "other_architecture":
        machine = _run(["dpkg", "--print-architecture"]).strip()
        other = "arm64" if machine != "arm64" else "amd64"
        offered = _repacked(new_package, files, "Architecture", other)
        error = INSTALL_FAILED + f"the package is built for `{other}`, this machine is `{machine}`"
    else:
        shutil.copy(new_package, offered)
    url = service.url(f"/files/{offered.name}")
    download = {"file": f"files/{offered.name}"}
    notes = "release"
    if row == "oversized_document":
        notes = "n" * (DOCUMENT_LIMIT + 1)
        error = (CHECK_FAILED + f"the answer from url ({service.url(check_path)}) is longer than the "
                 f"{DOCUMENT_LIMIT} bytes the updater accepts")
    elif row in ("oversized_download", "endless_download"):
        download = {"file": f"files/{offered.name}", "announce": 5 << 30} if row == "oversized_download" \
            else {"endless": True}
        error = INSTALL_FAILED + f"the answer from url ({url}) is longer than the {DOWNLOAD_LIMIT} bytes the updater accepts"
    elif row == "read_only_temporary_folder":
        error = INSTALL_FAILED + f"cannot create a folder in `{session.home.root / 'tmp'}`: Read-only file system"
    elif row == "full_disk":
        error = re.compile(re.escape(f"{INSTALL_FAILED}cannot write `{session.home.root / 'tmp'}/Vontaro-{new_version}")
                           + r"-updater-[^/]{6}/Vontaro-" + re.escape(new_version)
                           + re.escape("-installer.deb`: No space left on device"))
    signature = service.key.sign(offered, trusted_comment=f"vontaro-desktop {new_version}")
    return {check_path: _document(new_version, url, signature, notes),
            f"/files/{offered.name}": download}, check_path, error


# What a service that cannot be trusted offers; each leaves the running version
# installed and running, with the exact rejection.
REFUSED = ["replayed_release", "old_package_offered_as_newer", "other_name", "other_architecture",
           "oversized_document", "oversized_download", "endless_download", "full_disk", "read_only_temporary_folder"]


@scenario_table("deb_update.refused", {row: row for row in REFUSED}, timeout=150, needs_test_peers=True)
def refused(session, row):
    old, new = _packages(session)
    runs_new = row in ("replayed_release", "old_package_offered_as_newer")
    installed_package, installed_version = new if runs_new else old
    machine = Machine(session, installed_package, "install")
    build = Path(session.program).resolve().parent
    before = sha256(machine.program)
    with UpdateService(session.test_peers, session.home.root / "update-service", artefacts=session.artefacts) as service:
        routes, check_path, error = _offer(session, service, row, old, new, build)
        service.set_routes(routes)
        site = session.allowed_site("self-update")
        _plan_each_load(site, COMMAND)
        # A temporary folder with no room for the package, or none to write, seen by the shell only.
        mounts = ()
        if row == "full_disk":
            mounts = (f"mount -t tmpfs -o size=64k tmpfs {shlex.quote(str(machine.tmp))}",)
        elif row == "read_only_temporary_folder":
            mounts = (bind_mount(machine.tmp, machine.tmp, read_only=True),)
        run = machine.launch(session, site, mounts=mounts)
        reply = site.wait_for_report(_kind("reply"), timeout=60, what="the reply of the update call")
        got = reply.get("error") or ""
        if isinstance(error, str):
            check_equal(got, error, f"the rejection of the update call: {reply}")
        else:
            check(error.fullmatch(got) is not None, f"the rejection {got!r} matches {error.pattern!r}")
        check(stays_false(lambda: len(list(filter(_kind("boot"), site.reports()))) > 1, duration=2) is None,
              "the shell does not restart")
        check(run.poll() is None, "the shell keeps running")
        check_equal(os.readlink(f"/proc/{run.pid}/exe"), str(machine.program), "the process runs the installed file")
        check_equal(_installed_version(machine.root), installed_version.replace("-", "~", 1), "the installed version")
        check_equal(sha256(machine.program), before, "the installed program")
        check_equal(machine.calls(), [], "calls of the elevation tool")
        check_equal([r["path"] for r in service.requests()][0], check_path, "the check request")
        # The shell's own view of its temporary folder (the small one, for a full disk).
        check_equal(os.listdir(f"/proc/{run.pid}/root{machine.tmp}"), [], "the temporary folder")
        check_no_criticals(run)


def _close_main_window(session, run):
    main = wait_viewable(session, run, "main")
    xdotool(session, "windowactivate", "--sync", main.id, "key", "--clearmodifiers", "alt+F4")


def _installing(session, service, machine, old_version, new, answer):
    """Offers package B (released with the test key), starts the shell, and returns
    (site, run) once the elevation tool has been asked, and with "slow" once it has
    unpacked the package."""
    out, released = _release(session, service, new, service.key.secret_file, Path(session.program).resolve().parent)
    check_equal(released.returncode, 0, f"scripts/release.sh's exit status: {released.stderr}")
    service.set_routes({_check_path(old_version): {"status": 200, "body": (out / "latest.json").read_text()},
                        f"/files/{new.name}": {"file": f"files/{new.name}"}})
    site = session.allowed_site("self-update")
    _plan_each_load(site, COMMAND)
    run = machine.launch(session, site)
    wait_until(lambda: machine.calls() or None, timeout=60, what="the elevation tool's start")
    if answer == "slow":
        wait_until(lambda: machine.unpacked.exists() or None, timeout=60, what="the package unpacked")
    return site, run


# How an update is interrupted -> (the elevation tool's answer, how the shell ends).
INTERRUPTED = {"closed_during_prompt": ("wait", "close"), "closed_mid_install": ("slow", "close"),
               "shell_ended_mid_install": ("slow", "shell"), "session_ended_mid_install": ("slow", "session")}


@scenario_table("deb_update.interrupted", INTERRUPTED, timeout=150, needs_test_peers=True)
def interrupted(session, row):
    """Closing the window withdraws a prompt still waiting and waits for an install the
    user agreed to. The shell ended alone (SIGTERM) leaves the installer, in a process
    group of its own, to finish. A session that ends (SIGTERM to the shell and the
    installer) leaves the package unpacked, as dpkg records it, and the next start
    says so."""
    answer, ending = row
    (old, old_version), (new, new_version) = _packages(session)
    machine = Machine(session, old, answer)
    with UpdateService(session.test_peers, session.home.root / "update-service", artefacts=session.artefacts) as service:
        site, run = _installing(session, service, machine, old_version, new, answer)
        pid = machine.elevation_pids()[0]
        note = session.home.home / ".local/state/vontaro-desktop/install-under-way"
        if ending == "close":
            _close_main_window(session, run)
            check_equal(run.wait(30), 0, "the shell's exit code after its window closed")
            state = _package_state(machine.root)
            expected = "install ok installed " + (old_version if answer == "wait" else new_version).replace("-", "~", 1)
            check_equal(state, expected, "the package's state as the shell ended")
            check(not os.path.exists(f"/proc/{pid}") or _zombie(pid), "the elevation tool has ended")
            check_equal(os.listdir(machine.tmp), [], "the temporary folder (the package file is removed)")
            return
        # The shell, or the whole session (the installer too), is asked to end.
        os.kill(run.pid, signal.SIGTERM)
        if ending == "session":
            os.killpg(pid, signal.SIGTERM)
        run.wait(30)
        wait_until(lambda: not os.path.exists(f"/proc/{pid}") or _zombie(pid) or None, timeout=30,
                   what="the installer's end")
        if ending == "shell":
            check_equal(_package_state(machine.root), f"install ok installed {new_version.replace('-', '~', 1)}",
                        "the package's state once the installer has finished")
            boots = len(list(filter(_kind("boot"), site.reports())))
            again = machine.launch(session, site)
            wait_until(lambda: len(list(filter(_kind("boot"), site.reports()))) > boots or None, timeout=30,
                       what="the page loaded by the next start")
            check("needs repair" not in again.stderr(), f"no repair notice: {again.stderr()!r}")
            check(not note.exists(), "the install's note is gone once the package is in order")
            return
        check_equal(_package_state(machine.root), f"install ok unpacked {new_version.replace('-', '~', 1)}",
                    "the package's state: unpacked, not configured")
        audit = subprocess.run(["dpkg", f"--root={machine.root}", "--audit"], capture_output=True, text=True,
                               env={"PATH": SYSTEM_PATH})
        check("vontaro-desktop" in audit.stdout, f"dpkg --audit names the package: {audit.stdout!r}")
        check(note.exists(), f"the install's note is kept ({note})")
        again = machine.launch(session, site)
        repair = ("the last update of vontaro-desktop was interrupted and the package system needs repair: "
                  "run `sudo dpkg --configure -a`")
        wait_until(lambda: repair in again.stderr() or None, timeout=30, what="the repair notice on standard error")
        _dpkg(machine.root, "--force-depends", "--configure", "-a")
        check_equal(_package_state(machine.root), f"install ok installed {new_version.replace('-', '~', 1)}",
                    "the package's state after dpkg --configure -a")


# While the elevation tool asks (the package as it was) or installs (unpacked, not
# yet configured): (its answer, what to wait for first).
DURING_INSTALL = {"prompt": "wait", "unpacking": "slow"}


@scenario_table("deb_update.second_launch_during_install", DURING_INSTALL, timeout=120, needs_test_peers=True)
def second_launch_during_install(session, answer):
    """A second launch while the first shell installs only hands over: the install's
    note is the running shell's, so the second neither removes it nor warns of a
    repair."""
    (old, old_version), (new, _) = _packages(session)
    machine = Machine(session, old, answer)
    with UpdateService(session.test_peers, session.home.root / "update-service", artefacts=session.artefacts) as service:
        site, first = _installing(session, service, machine, old_version, new, answer)
        note = session.home.home / ".local/state/vontaro-desktop/install-under-way"
        check(note.exists(), f"the install's note while it runs ({note})")
        second = machine.launch(session, site)
        check_equal(second.wait(30), 0, "the second launch's exit code")
        check("已有一个实例在运行" in second.stderr(), f"the second launch handed over: {second.stderr()!r}")
        check("needs repair" not in second.stderr(), f"no repair notice from the second launch: {second.stderr()!r}")
        check(note.exists(), "the install's note is kept for the running shell")
        check(first.poll() is None, "the first shell runs on")


def _zombie(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True
