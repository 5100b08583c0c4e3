"""Self-update of the installed Debian package, against real packages.

The test build is packaged twice (tests/packaging: version A as built, version B
the next patch version). A is installed with the real dpkg into a private root, and
started as its desktop entry says. The page calls check_and_install_update; the
update service offers B, published by scripts/release.sh with the test build's key.
A stand-in for pkexec, first on the shell's PATH, records its arguments and runs the
real dpkg on the private root in place of the apt-get it was asked to run; it can
also answer as pkexec does when the user dismisses or is refused the authentication.
Needs root, as dpkg's installing does.
"""

import fcntl
import json
import os
import shutil
import subprocess
import time
from pathlib import Path

from harness.checks import check, check_equal
from harness.failures import HarnessError
from harness.polling import stays_false
from harness.registry import scenario_table
from harness.update_service import SigningKey, UpdateService, sha256
from scenarios._shell import check_no_criticals, wait_viewable
from scenarios.self_update import COMMAND, INSTALL_FAILED, _kind, _plan

REPO = Path(__file__).resolve().parents[3]
DESKTOP_ID = "com.vontaro.kestrin.desktop"
PROGRAM = "usr/bin/vontaro-desktop"
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"

STAND_IN = """#!{python}
# Stand-in for pkexec: records the command it was asked to run with administrator
# rights; then installs the package (its last argument) into the private root with
# the real dpkg, or exits as pkexec does.
import json, subprocess, sys
with open({log!r}, "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
answer = open({answer!r}).read().strip()
if answer != "install":
    sys.exit(int(answer))
sys.exit(subprocess.run(["dpkg", "--root={root}", "--force-depends", "--install", sys.argv[-1]],
                        env={{"PATH": {path!r}}}).returncode)
"""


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
        bin_dir = base / "elevation"
        bin_dir.mkdir()
        self.log = base / "pkexec-calls.jsonl"
        answer_file = base / "pkexec-answer"
        answer_file.write_text(answer)
        stand_in = bin_dir / "pkexec"
        stand_in.write_text(STAND_IN.format(python=shutil.which("python3"), log=str(self.log),
                                            answer=str(answer_file), root=str(self.root), path=SYSTEM_PATH))
        stand_in.chmod(0o755)
        self.path = f"{bin_dir}:{self.root / 'usr' / 'bin'}:{os.environ.get('PATH', SYSTEM_PATH)}"

    def desktop_entry(self):
        """The installed desktop entry's keys."""
        text = (self.root / "usr/share/applications" / f"{DESKTOP_ID}.desktop").read_text(encoding="utf-8")
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def launch(self, session, site):
        """Starts the program that the desktop entry's Exec names, found on PATH."""
        entry = self.desktop_entry()
        program = shutil.which(entry["Exec"], path=self.path)
        check_equal(Path(program), self.program, "the desktop entry's program, found on PATH")
        return session.launch(site.url("/app"), program=program, extra_env={"PATH": self.path, "TMPDIR": str(self.tmp)})

    def calls(self):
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
    """The key id of a minisign public-key file, from its comment line."""
    return Path(public_file).read_text().splitlines()[0].split()[-1]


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
