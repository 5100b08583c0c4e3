"""A virtual X display with a window manager, for one scenario."""

import fcntl
import os
import select
import subprocess
import time
from pathlib import Path

from .failures import HarnessError
from .processes import Child

SCREEN = (1920, 1080)
# Scenarios run in network namespaces of their own, where every Xvfb finds
# display 0 free; but the server's compiled keymap (/tmp/server-<n>.xkm) and its
# socket file are shared, so concurrent servers on one number can break each
# other. Each display therefore takes a number no other run holds.
FIRST_DISPLAY = 120
DISPLAY_RANGE = 400
START_ATTEMPTS = 3


def _claim_display_number():
    """A display number and the open lock file that holds it until closed.

    flock is released by the kernel when the holder dies, so a killed run leaves
    no stale claim; numbers another X server already locked are skipped."""
    offset = os.getpid() % DISPLAY_RANGE
    for step in range(DISPLAY_RANGE):
        number = FIRST_DISPLAY + (offset + step) % DISPLAY_RANGE
        if Path(f"/tmp/.X{number}-lock").exists():
            continue
        handle = open(f"/tmp/.kwb-e2e-display-{number}", "w")
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            handle.close()
            continue
        return number, handle
    raise HarnessError("no free display number for Xvfb")


def _log_tail(path, lines=8):
    try:
        text = path.read_text(errors="replace").strip().splitlines()
    except OSError:
        return ""
    return "\n".join(text[-lines:])


def _read_display_number(fd, timeout):
    deadline = time.monotonic() + timeout
    text = b""
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise HarnessError(f"Xvfb named no display within {timeout:.0f} s")
        chunk = os.read(fd, 64)
        if not chunk:
            raise HarnessError("Xvfb ended before naming its display")
        text += chunk
    return int(text.strip())


class VirtualDisplay:
    """Xvfb on a display number claimed for this run (it reports readiness through -displayfd), plus openbox.

    A window manager is needed because keep-above, skip-taskbar, frames and
    focus are all window-manager business; without one they cannot be observed.
    A Wayland session has its compositor for that instead (window_manager=False).
    """

    def __init__(self, env, logs_dir, *, window_manager=True, margin=0):
        self._env = env
        self._window_manager = window_manager
        # Extra pixels right of and below SCREEN, where no window of a nested
        # compositor reaches (see harness/weston.py).
        self._margin = margin
        self._logs_dir = logs_dir
        self._logs = []
        self.xvfb = None
        self.wm = None
        self.name = None
        self._claims = []   # lock files of the numbers tried, held until close

    def __enter__(self):
        try:
            self._start_xvfb()
            if self._window_manager:
                self._start_wm()
                self._settle_keyboard()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def env(self):
        return {"DISPLAY": self.name}

    def _log(self, name):
        handle = open(self._logs_dir / name, "wb")
        self._logs.append(handle)
        return handle

    def _start_xvfb(self):
        # A server that dies at start (a number taken by a server this run cannot
        # see, a machine under load) is retried on another number; the last
        # failure carries the server's own words.
        for attempt in range(1, START_ATTEMPTS + 1):
            number, claim = _claim_display_number()
            self._claims.append(claim)
            log_name = "xvfb.log" if attempt == 1 else f"xvfb-{attempt}.log"
            try:
                self._start_xvfb_on(number, log_name)
                return
            except HarnessError as problem:
                if self.xvfb is not None:
                    self.xvfb.stop()
                    self.xvfb = None
                if attempt == START_ATTEMPTS:
                    tail = _log_tail(self._logs_dir / log_name)
                    raise HarnessError(f"{problem} (display :{number}, {attempt} attempts); "
                                       f"{log_name} ends:\n{tail}") from None

    def _start_xvfb_on(self, number, log_name):
        read_end, write_end = os.pipe()
        try:
            width, height = (side + self._margin for side in SCREEN)
            self.xvfb = Child(
                "Xvfb",
                ["Xvfb", f":{number}", "-displayfd", str(write_end),
                 "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                env=self._env, stdout=self._log(log_name), stderr=subprocess.STDOUT,
                pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            self.name = f":{_read_display_number(read_end, 15)}"
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def _wm_name(self, env):
        """The name the running window manager announces, or None."""
        probe = subprocess.run(["xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"],
                               env=env, capture_output=True, text=True, timeout=10)
        words = probe.stdout.split()
        if probe.returncode != 0 or not words or not words[-1].startswith("0x"):
            return None
        name = subprocess.run(["xprop", "-id", words[-1], "-notype", "_NET_WM_NAME"],
                              env=env, capture_output=True, text=True, timeout=10)
        if name.returncode != 0 or "=" not in name.stdout:
            return None
        return name.stdout.split("=", 1)[1].strip().strip('"')

    def _start_wm(self):
        env = dict(self._env, DISPLAY=self.name)
        self.wm = Child("openbox", ["openbox", "--sm-disable"], env=env,
                        stdout=self._log("openbox.log"), stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while self._wm_name(env) is None:
            if self.wm.poll() is not None:
                raise HarnessError(f"openbox ended at start (exit {self.wm.poll()}); see openbox.log")
            if time.monotonic() > deadline:
                raise HarnessError("openbox did not announce itself within 15 s")
            time.sleep(0.05)

    def reload_window_manager(self, what):
        """Has openbox read its configuration again and returns once it has, and so
        once it has handled every event sent to it before the request."""
        env = dict(self._env, DISPLAY=self.name)

        def run(args):
            done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=15)
            if done.returncode != 0:
                raise HarnessError(f"{' '.join(args)} failed: {done.stderr.strip()}")
            return done.stdout
        # openbox sets _OB_THEME on the root window after reading its configuration;
        # taken away first, its return shows that the reload is done.
        run(["xprop", "-root", "-remove", "_OB_THEME"])
        run(["openbox", "--reconfigure"])
        deadline = time.monotonic() + 15
        while "=" not in run(["xprop", "-root", "_OB_THEME"]):
            if time.monotonic() > deadline:
                raise HarnessError(f"the window manager did not reload within 15 s ({what})")
            time.sleep(0.05)

    def _settle_keyboard(self):
        """The first key from the XTEST device after openbox has started changes the
        keyboard map as openbox sees it (one MappingNotify), and openbox then lets go
        of its key grabs and takes them again: a key of its own (alt+F4) that comes
        meanwhile goes to the focused window instead, and the window stays open. One
        harmless key here, and openbox's reload after it, settle that before any
        scenario types."""
        done = subprocess.run(["xdotool", "key", "shift"], env=dict(self._env, DISPLAY=self.name),
                              capture_output=True, text=True, timeout=15)
        if done.returncode != 0:
            raise HarnessError(f"xdotool key shift failed: {done.stderr.strip()}")
        self.reload_window_manager("after the first key")

    def close(self):
        for child in (self.wm, self.xvfb):
            if child is not None:
                child.stop()
        self.wm = self.xvfb = None
        for handle in self._logs:
            handle.close()
        self._logs = []
        for claim in self._claims:
            claim.close()
        self._claims = []
