"""Everything one scenario runs in: HOME, session bus, display, fixture sites, the shell."""

import os
import sys
from contextlib import ExitStack
from pathlib import Path

from .display import SCREEN, VirtualDisplay
from .failures import HarnessError
from .fixture_server import FixtureSite
from .home import TempHome
from .program import START_URL_VARIABLE, UNSET, ProgramRun
from .screenshot import capture
from .session_bus import SessionBus
from .weston import MARGIN, Weston
from .xwindows import X11

SITES = Path(__file__).resolve().parent.parent / "sites"
ALLOWED_PORT = 8000
REFUSED_PORT = 8001
# Passed through to the shell so sanitizer builds can be run under the harness.
_PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "G_MESSAGES_DEBUG", "WAYLAND_DEBUG")


def base_env():
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"}
    env.update({k: os.environ[k] for k in _PASSED_THROUGH if k in os.environ})
    return env


class Session:
    """display is "x11" (the shell on Xvfb with openbox) or "wayland" (the shell on
    weston, nested in Xvfb). session.x answers the window questions either way."""
    screen = SCREEN

    def __init__(self, artefacts, program=None, test_peers=None, display="x11"):
        self.wayland = display == "wayland"
        self.weston = None
        self.artefacts = Path(artefacts)
        self.program = program
        # A test build's test-peers folder: update.key/update.pub, ca.pem/ca.key.
        self.test_peers = Path(test_peers) if test_peers else None
        self._stack = ExitStack()
        self._runs = []
        self._sites = []
        self._shots = 0

    def __enter__(self):
        self.artefacts.mkdir(parents=True, exist_ok=True)
        try:
            self.home = self._stack.enter_context(TempHome(self.artefacts))
            env = dict(base_env(), **self.home.env())
            self.bus = self._stack.enter_context(SessionBus(env, self.home.runtime, self.artefacts))
            self.display = self._stack.enter_context(
                VirtualDisplay(env, self.artefacts, window_manager=not self.wayland,
                               margin=MARGIN if self.wayland else 0))
            if self.wayland:
                self.weston = self._stack.enter_context(Weston(self.env(), self.home.runtime, self.artefacts))
                self.x = self.weston.scene
            else:
                self.x = X11(self.env())
            self._stack.callback(self._stop_everything)
        except BaseException:
            self._stack.close()
            raise
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None and issubclass(kind, (AssertionError, HarnessError)):
            self._note_failure()
        self._stack.close()
        # The session's end must end a Wayland shell as it does an X11 one (it once
        # hung in its last display flush, and only killing the compositor ended it).
        unended = [f"{run.tag} (exit {run.stopped_code})" for run in self._runs if run.stopped_code not in (None, 0)]
        if self.wayland and kind is None and unended:
            raise AssertionError(f"shells that SIGTERM did not end with status 0: {', '.join(unended)}")

    def _note_failure(self):
        """A failed check or a run past its limit: the screen as it was, and where each
        shell still running waits, which tells a hang from a slow machine."""
        try:
            self.screenshot("at failure")
        except Exception as error:  # the display itself may be what failed
            print(f"no screenshot at the failure: {error}", file=sys.stderr)
        for run in self._runs:
            line = run.dump_threads() or f"{run.tag} had ended with exit {run.poll()} (negative: its signal)"
            print(line, file=sys.stderr, flush=True)
        for child in (self.display.xvfb, self.display.wm):
            if child is not None and child.poll() is not None:
                print(f"{child.name} had ended with exit {child.poll()}", file=sys.stderr, flush=True)

    def env(self, extra=None):
        """The environment of a desktop session on the virtual display."""
        env = dict(base_env(), **self.home.env(), **self.bus.env(), **self.display.env())
        if self.weston is not None:
            env = dict(self.weston.env_for_clients(env), GDK_BACKEND="wayland")
        env.update(extra or {})
        return env

    def site(self, name, *, port=0, role=None, tls=None):
        """Starts the fixture site tests/e2e/sites/<name> on 127.0.0.1 (HTTPS with
        the ssl.SSLContext tls)."""
        root = SITES / name
        if not root.is_dir():
            raise HarnessError(f"no fixture site {root}")
        site = FixtureSite(root, port=port, role=role or name, tls=tls).__enter__()
        self._sites.append(site)
        return site

    def allowed_site(self, name):
        """A fixture site on the allowed origin http://127.0.0.1:8000."""
        return self.site(name, port=ALLOWED_PORT, role=f"{name} (allowed origin)")

    def refused_site(self, name):
        """A fixture site on the refused origin http://127.0.0.1:8001."""
        return self.site(name, port=REFUSED_PORT, role=f"{name} (refused origin)")

    def launch(self, start_url=UNSET, *, extra_env=None, tag=None, program=None, prefix=()):
        """Starts the shell (or another copy of it, program=); start_url=UNSET leaves
        the start-URL variable unset. prefix is put before the program's path (a
        wrapper such as unshare that ends by exec-ing the program, so the process id
        stays the shell's)."""
        program = program or self.program
        if program is None:
            raise HarnessError("no program given (--program)")
        env = self.env(extra_env)
        env.pop(START_URL_VARIABLE, None)
        if self.wayland:
            # The X display is the harness's (screenshots, xdotool); the shell gets none.
            env.pop("DISPLAY", None)
        if start_url is not UNSET:
            env[START_URL_VARIABLE] = start_url
        tag = tag or f"shell-{len(self._runs) + 1}"
        run = ProgramRun(program, env, self.artefacts, tag, prefix=prefix)
        self._runs.append(run)
        return run

    def screenshot(self, name):
        """Captures the screen into the artefacts folder (path printed) and returns it."""
        self._shots += 1
        path = self.artefacts / f"{self._shots:02d}-{name.replace(' ', '-')}.png"
        image = capture(self.env(), path)
        print(f"screenshot: {path}", flush=True)
        return image

    def _stop_everything(self):
        errors = []
        for run in self._runs:
            try:
                run.stop()
            except Exception as error:  # keep stopping the rest
                errors.append(error)
        for site in self._sites:
            try:
                site.close()
                site.dump(self.artefacts / f"requests-{site.role.split()[0]}-{site.port}.json")
            except Exception as error:
                errors.append(error)
        if errors:
            print(f"clean-up problems: {errors}", file=sys.stderr)
