"""The README's run commands, typed as a newcomer types them: `scripts/run.sh` and
`scripts/run.sh --update-demo`, from the checkout, with no display of their own, so
that they start the virtual display and the demo site themselves. They build and
run the dev build the tests have made already (KWB_BUILD_PRESET), so a run costs
seconds, not a second build."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

from harness.checks import check, check_equal
from harness.failures import HarnessError, ScenarioSkipped
from harness.machine_lock import machine_lock
from harness.polling import wait_until
from harness.processes import Child
from harness.registry import scenario
from harness.screenshot import capture
from harness.xdotool import xdotool
from harness.xwindows import X11
from scenarios._shell import looks_like_offline

REPO = Path(__file__).resolve().parents[3]
ACCENT = (0x36, 0xB8, 0x2A)  # the demo page's buttons (demo/pages/style.css)
PACKAGE = "vontaro-desktop"
# From the top of the demo page, Tab reaches "检查更新" after the three links of the
# header and the nine controls of the first two services (demo/pages/app.js).
TABS_TO_CHECK_UPDATE = 13
# A system message bus and polkitd of the scenario's own, in a mount namespace of its
# own (its /run/dbus), so that the real pkexec asks them; polkit grants root without
# an agent. They are children of the command, so they end with its process group.
PRIVATE_POLKIT = r"""
mount -t tmpfs -o mode=0755 tmpfs /run/dbus
dbus-daemon --system --nopidfile --nosyslog --nofork &
for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
/usr/lib/polkit-1/polkitd --no-debug &
for _ in $(seq 100); do
  gdbus introspect --system --dest org.freedesktop.PolicyKit1 \
    --object-path /org/freedesktop/PolicyKit1/Authority >/dev/null 2>&1 && break
  sleep 0.1
done
exec "$@"
"""


class RunCommand:
    """scripts/run.sh with its output in the artefacts, in a process group of its own."""

    def __init__(self, session, args, prefix=()):
        program = Path(session.program).resolve()
        if program.parent.parent != REPO / "build":
            raise HarnessError(f"{program} is not a preset build of this checkout")
        env = session.env({"KWB_BUILD_PRESET": program.parent.name})
        # A newcomer's terminal without a desktop: the command starts its own display.
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "KWB_KESTRIN_DESKTOP_URL"):
            env.pop(name, None)
        env["PATH"] = env["PATH"] + ":/usr/sbin:/sbin"
        self.log_path = session.artefacts / "run.sh.log"
        self._log = open(self.log_path, "wb")
        self.child = Child("scripts/run.sh", [*prefix, REPO / "scripts" / "run.sh", *args], env=env,
                           stdout=self._log, stderr=subprocess.STDOUT)
        self.env = env

    def output(self):
        self._log.flush()
        return self.log_path.read_text(encoding="utf-8", errors="replace")

    def wait_for(self, pattern, timeout, what):
        def seen():
            check(self.child.poll() is None, f"scripts/run.sh ended early:\n{self.output()[-3000:]}")
            return re.search(pattern, self.output())
        return wait_until(seen, timeout=timeout, what=what, interval=0.2, detail=lambda: self.output()[-1500:])

    def display_env(self):
        """The environment of the virtual display that the command started."""
        display = self.wait_for(r"virtual display (:\d+)", 120, "the command's virtual display").group(1)
        return dict(self.env, DISPLAY=display)

    def stop(self):
        self.child.stop()
        self._log.close()


def main_window_showing(session, env, name, looks, what):
    """Waits until the shell's main window is mapped and its picture passes looks,
    and returns the window."""
    x = X11(env)

    def main_window():
        for window in x.client_list():
            info = x.info(window)
            if info is not None and info.role == "main" and info.viewable:
                return info
        return None

    window = wait_until(main_window, timeout=60, what="the shell's main window mapped")
    path = session.artefacts / f"{name}.png"

    def drawn():
        return looks(capture(env, path).crop(window.x, window.y, window.width, window.height))
    wait_until(drawn, timeout=30, interval=0.5, what=f"{what} in the main window")
    print(f"screenshot: {path}", flush=True)
    return window


def main_window_shows_demo_page(session, env, name):
    return main_window_showing(session, env, name, lambda image: image.count(ACCENT, tolerance=12) > 500,
                               "the demo page drawn (its buttons)")


# Both build in the checkout's dev build folder (a no-op once the tests have built
# it), where two builds at once could each rewrite ninja's logs.
@scenario("readme.run", timeout=240, locks=("build-dev",))
def readme_run(session):
    run = RunCommand(session, [])
    try:
        env = run.display_env()
        run.wait_for(r'"GET /app\?desktop_boot=\d+ HTTP/1\.1" 200 - "Vontaro-Desktop-App/', 60,
                     "the demo site's log of the shell loading /app")
        main_window_shows_demo_page(session, env, "readme-run")
    finally:
        run.stop()


# The product's start page has no route in the scenario's network: the shell shows
# its offline page, as it does for a user whose network is down.
@scenario("readme.run_product", timeout=240, locks=("build-dev",))
def readme_run_product(session):
    run = RunCommand(session, ["--product"])
    try:
        main_window_showing(session, run.display_env(), "readme-run-product", looks_like_offline,
                            "the offline page")
    finally:
        run.stop()


# The README's recipe for a web developer's own server, on the dev build the tests
# made (its first line is what scripts/test.sh runs before them): the demo site
# stands in for the server on port 5173, an extra origin of development builds.
@scenario("readme.dev_server", timeout=120)
def readme_dev_server(session):
    log = open(session.artefacts / "demo-site.log", "w+b")
    site = Child("demo site", [sys.executable, "-u", REPO / "demo" / "site.py", "--port", "5173"],
                 env=session.env(), stdout=log, stderr=subprocess.STDOUT)

    def logged(pattern):
        log.seek(0)
        return re.search(pattern, log.read())
    try:
        wait_until(lambda: logged(rb"http://127\.0\.0\.1:5173/app"), timeout=20,
                   what="the demo site listening on port 5173", detail=lambda: site.poll())
        shell = session.launch("http://localhost:5173/app")
        main_window_shows_demo_page(session, session.env(), "readme-dev-server")
        check(shell.poll() is None, f"the shell keeps running: {shell.stderr()[-1000:]!r}")
        check(logged(rb'"GET /app\?desktop_boot=\d+ HTTP/1\.1" 200 - "Vontaro-Desktop-App/'),
              "the demo site's log of the shell loading /app")
    finally:
        site.stop()
        log.close()


def installed_version():
    done = subprocess.run(["dpkg-query", "-W", "-f", "${Status} ${Version}", PACKAGE],
                          capture_output=True, text=True)
    words = done.stdout.split()
    return words[-1] if done.returncode == 0 and "installed" in words[:3] else None


@scenario("readme.update_demo", timeout=300, needs_test_peers=True, locks=("build-dev", "system-packages"))
def readme_update_demo(session):
    if not shutil.which("pkexec") or not Path("/usr/lib/polkit-1/polkitd").exists():
        raise HarnessError("pkexec and polkitd are needed (scripts/deps.sh installs them)")
    with machine_lock("system-packages"):
        update_demo(session)


def update_demo(session):
    before = installed_version()
    if before is not None:
        raise ScenarioSkipped(f"{PACKAGE} {before} is installed on this machine, which is not the test's to "
                              "replace: the update demo is not run")
    run = RunCommand(session, ["--update-demo"],
                     prefix=["unshare", "--mount", "--propagation", "private", "sh", "-ec", PRIVATE_POLKIT,
                             "private-polkit"])
    try:
        ran = run.wait_for(r"running /usr/bin/vontaro-desktop (\S+) \(the update demo's build", 240,
                           "the demo's older build installed and started")
        old = ran.group(1)
        env = run.display_env()
        run.wait_for(rf'"GET /app\?desktop_boot=\d+ HTTP/1\.1" 200 - "Vontaro-Desktop-App/{re.escape(old)}"', 60,
                     f"the demo page loaded by version {old}")
        window = main_window_shows_demo_page(session, env, "update-demo-before")
        # "检查更新" on the page, reached with the keyboard as a user would.
        xdotool(env, "windowactivate", "--sync", window.id)
        xdotool(env, "key", "--delay", "60", *["Tab"] * TABS_TO_CHECK_UPDATE, "Return")
        ua = run.wait_for(r'"GET /app\?desktop_boot=\d+ HTTP/1\.1" 200 - "Vontaro-Desktop-App/(?!'
                          + re.escape(old) + r'")([^"]+)"', 120, "the restarted shell loading the demo page")
        new = ua.group(1)
        check(re.search(rf'"GET /app/api/native/updater/linux/\w+/{re.escape(old)}\?', run.output()),
              "the update service saw the check of the older build")
        check_equal(installed_version(), new, "the package version installed by the update")
        main_window_shows_demo_page(session, env, "update-demo-after")
    finally:
        run.stop()
        if installed_version() is not None:
            removed = subprocess.run(["apt-get", "remove", "-y", "-q", PACKAGE], capture_output=True, text=True,
                                     env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive"})
            (session.artefacts / "apt-remove.log").write_text(removed.stdout + removed.stderr)
