"""A virtual X display with a window manager, for one scenario."""

import os
import select
import subprocess
import time

from .failures import HarnessError
from .processes import Child

SCREEN = (1920, 1080)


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
    """Xvfb on a display number it picks itself (-displayfd), plus openbox.

    A window manager is needed because keep-above, skip-taskbar, frames and
    focus are all window-manager business; without one they cannot be observed.
    """

    def __init__(self, env, logs_dir):
        self._env = env
        self._logs_dir = logs_dir
        self._logs = []
        self.xvfb = None
        self.wm = None
        self.name = None

    def __enter__(self):
        try:
            self._start_xvfb()
            self._start_wm()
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
        read_end, write_end = os.pipe()
        try:
            width, height = SCREEN
            self.xvfb = Child(
                "Xvfb",
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                 "-nolisten", "tcp", "-noreset"],
                env=self._env, stdout=self._log("xvfb.log"), stderr=subprocess.STDOUT,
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

    def close(self):
        for child in (self.wm, self.xvfb):
            if child is not None:
                child.stop()
        self.wm = self.xvfb = None
        for handle in self._logs:
            handle.close()
        self._logs = []
