"""The README's Install and Publish commands, typed as a newcomer types them:
`scripts/package.sh`; the install command it names (`apt-get install ./build/release/
packages/…deb`), then the program started from its desktop entry as the desktop's
menu starts it, on the demo site, and `apt-get remove`; and
`KWB_SIGNING_KEY_FILE=<key> scripts/release.sh <next version>`, then
`scripts/release.sh --check` on what it wrote.

They run in the checkout's release builds (release, and windows-release for the
Windows installers that release.sh makes too), configured by
tests/packaging/configure-release.sh as a fresh checkout has them except for the
update key: a test build's throwaway key stands in for the maintainer's
(scripts/test.sh builds them before the tests, so that here they are up to date). The commands get the
caller's environment (its compiler cache), with the scenario's temporary folder."""

import os
import re
import shutil
import subprocess
from pathlib import Path

from harness.checks import check, check_equal
from harness.failures import HarnessError, ScenarioSkipped
from harness.machine_lock import machine_lock
from harness.polling import wait_until
from harness.processes import Child
from harness.registry import scenario
from scenarios.demo_site import start_demo_site
from scenarios.readme_commands import PACKAGE, REPO, installed_version, main_window_shows_demo_page

README = REPO / "README.md"
DESKTOP_ENTRY = Path("/usr/share/applications/com.vontaro.kestrin.desktop.desktop")
PROGRAM = Path("/usr/bin/vontaro-desktop")
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Made by readme.package for the two others; CTest runs it first.
RELEASE_PACKAGE = "readme-release-package"


def readme_command(pattern):
    """The README's command that matches: a line of a code block, or a command in
    backticks in its text."""
    text = README.read_text(encoding="utf-8")
    commands = [line.strip() for line in text.splitlines() if line.startswith("    ")]
    for candidate in commands + re.findall(r"`([^`\n]+)`", text):
        found = re.fullmatch(pattern, candidate)
        if found:
            return found
    raise AssertionError(f"the README has no command matching {pattern!r}")


def project_version():
    text = (REPO / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"^project\(vontaro_desktop VERSION (\d+\.\d+\.\d+)", text, re.M).group(1)


def command(session, name, args, *, timeout, env=None, must=True):
    """Runs a command from the checkout with its output in the artefacts (name.log);
    returns the finished process. must: a failure fails the scenario, naming the
    command and the end of what it said."""
    env = dict(os.environ, TMPDIR=str(session.home.tmp), **(env or {}))
    env["PATH"] = env.get("PATH", SYSTEM_PATH) + ":/usr/sbin:/sbin"
    try:
        done = subprocess.run([str(a) for a in args], cwd=REPO, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        raise AssertionError(f"{' '.join(map(str, args))} did not end within {timeout} s") from expired
    (session.artefacts / f"{name}.log").write_text(
        f"$ {' '.join(map(str, args))}\n--- stdout\n{done.stdout}--- stderr\n{done.stderr}"
        f"--- exit {done.returncode}\n", encoding="utf-8")
    if must:
        check(done.returncode == 0, f"{' '.join(map(str, args))} failed (exit {done.returncode}):\n"
                                    f"{(done.stdout + done.stderr)[-2000:]}")
    return done


def package_field(path, field):
    return subprocess.run(["dpkg-deb", "-f", str(path), field], capture_output=True, text=True,
                          check=True).stdout.strip()


@scenario("readme.package", timeout=900, needs_test_peers=True, setup=RELEASE_PACKAGE, locks=("build-release",))
def readme_package(session):
    command(session, "configure-release", [REPO / "tests/packaging/configure-release.sh", session.test_peers.parent],
            timeout=120)
    done = command(session, "package.sh", ["scripts/package.sh"], timeout=840)
    written = REPO / done.stdout.strip().splitlines()[-1]  # printed from the checkout
    named = readme_command(r"sudo apt-get install (\./build/release/packages/\S+\.deb)").group(1)
    # The README's install command names the file a fresh checkout's package.sh writes.
    check_equal(written.resolve(), (REPO / named).resolve(), "the package that scripts/package.sh printed")
    check_equal([package_field(written, f) for f in ("Package", "Version", "Architecture")],
                [PACKAGE, project_version(), subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                                            text=True).stdout.strip()],
                "the package's name, version and architecture")


def apt_get(session, name, words):
    """apt-get as the README has the user type it, answering yes at its prompt and
    waiting for another installer on this machine to finish first."""
    if os.geteuid() != 0:
        raise HarnessError("the install command needs root (the README has it typed with sudo)")
    return command(session, name, ["apt-get", *words, "-y", "-o", "DPkg::Lock::Timeout=600"], timeout=660,
                   env={"DEBIAN_FRONTEND": "noninteractive"})


def close_installed_shell(session, window, shell_pid):
    """Closes the main window as a user does and waits for the program to end."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window.id), "key", "--clearmodifiers", "alt+F4"],
                   env=session.env(), capture_output=True, timeout=20)
    wait_until(lambda: not Path(f"/proc/{shell_pid}").exists(), timeout=20,
               what="the installed shell to end after its main window closed")


@scenario("readme.install", timeout=600, requires=(RELEASE_PACKAGE,), locks=("system-packages",))
def readme_install(session):
    deb = readme_command(r"sudo apt-get install (\./build/release/packages/\S+\.deb)").group(1)
    remove = readme_command(r"sudo apt-get remove (\S+)").group(1)
    check_equal(remove, PACKAGE, "the package the README's remove command names")
    check((REPO / deb).is_file(), f"no package at {deb} (readme.package writes it)")
    version = package_field(REPO / deb, "Version")
    with machine_lock("system-packages"):
        before = installed_version()
        if before is not None:
            raise ScenarioSkipped(f"{PACKAGE} {before} is installed on this machine, which is not the test's to "
                                  "replace: the install command is not run")
        site = log = launcher = None
        shell_pid = None
        try:
            apt_get(session, "apt-get-install", ["install", deb])
            check_equal(installed_version(), version, "the version installed")
            check(PROGRAM.is_file() and DESKTOP_ENTRY.is_file(), "the package installed the program and its entry")

            # The desktop's menu starts the entry's Exec= on the user's PATH; gio
            # launches it as a desktop would, with the environment it was given.
            site, port, log = start_demo_site(session)
            launcher = Child("gio launch", ["gio", "launch", DESKTOP_ENTRY],
                             env=session.env({"KWB_KESTRIN_DESKTOP_URL": f"http://127.0.0.1:{port}/app"}),
                             stdout=subprocess.DEVNULL, stderr=open(session.artefacts / "gio-launch.log", "wb"))

            def loaded():
                log.seek(0)
                return re.search(rf'"GET /app\?desktop_boot=\d+ HTTP/1\.1" 200 - '
                                 rf'"Vontaro-Desktop-App/{re.escape(version)}"'.encode(), log.read())
            wait_until(loaded, timeout=60, what=f"the demo site's log of version {version} loading /app")
            window = main_window_shows_demo_page(session, session.env(), "readme-install")
            shell_pid = window.pid
            check_equal(Path(os.readlink(f"/proc/{shell_pid}/exe")), PROGRAM, "the program behind the main window")
            close_installed_shell(session, window, shell_pid)
            shell_pid = None
        finally:
            if shell_pid is not None and Path(f"/proc/{shell_pid}").exists():
                os.kill(shell_pid, 9)
            for child in (launcher, site):
                if child is not None:
                    child.stop()
            if log is not None:
                log.close()
            if installed_version() is not None:
                apt_get(session, "apt-get-remove", ["remove", remove])
        check(installed_version() is None, f"{PACKAGE} is still installed after apt-get remove")
        check(not PROGRAM.exists() and not DESKTOP_ENTRY.exists(), "apt-get remove left the program or its entry")


def next_patch(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


@scenario("readme.release", timeout=600, needs_test_peers=True, requires=(RELEASE_PACKAGE,),
          locks=("build-release",))
def readme_release(session):
    readme_command(r"KWB_SIGNING_KEY_FILE=\S+ scripts/release.sh \d+\.\d+\.\d+")
    readme_command(r"scripts/release.sh --check build/release/releases/\d+\.\d+\.\d+")
    version = next_patch(project_version())
    out = REPO / "build/release/releases" / version
    shutil.rmtree(out, ignore_errors=True)  # what an earlier run of this scenario wrote
    key = {"KWB_SIGNING_KEY_FILE": str(session.test_peers / "update.key")}
    done = command(session, "release.sh", ["scripts/release.sh", version], env=key, timeout=540)
    check_equal((REPO / done.stdout.strip().splitlines()[-1]).resolve(), out.resolve(), "the release folder printed")
    package = f"{PACKAGE}_{version}_{package_field(next(out.glob('*.deb')), 'Architecture')}.deb"
    files = [package, f"{PACKAGE}_{version}_x64-setup.exe", f"{PACKAGE}_{version}_x64.msi"]
    check_equal(sorted(p.name for p in out.iterdir()), sorted(files + [f"{f}.minisig" for f in files] + ["latest.json"]),
                "the release folder's files: the package, the two Windows installers, their signatures, the document")

    checked = command(session, "release-check", ["scripts/release.sh", "--check", out.relative_to(REPO)],
                      timeout=60)
    check(f"release {version} in" in checked.stderr and "agree with the configured key" in checked.stderr,
          f"--check said the release agrees: {checked.stderr!r}")

    # The same package signed with any other key is caught before users get it.
    other = session.home.tmp / "other"
    other.mkdir()
    subprocess.run(["minisign", "-G", "-W", "-p", other / "key.pub", "-s", other / "key.sec"], check=True,
                   capture_output=True, timeout=30)
    refused = command(session, "release-other-key",
                      ["scripts/release.sh", "--package", out / package, "--out", other / "release", "--force"],
                      env={"KWB_SIGNING_KEY_FILE": str(other / "key.sec")}, timeout=60, must=False)
    check(refused.returncode != 0 and "does not verify with the configured public key" in refused.stderr,
          f"a release signed with another key is refused: exit {refused.returncode}, {refused.stderr[-500:]!r}")
