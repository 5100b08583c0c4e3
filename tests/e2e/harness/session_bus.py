"""A private D-Bus session bus, so nothing reaches the user's own bus and no
auto-launched daemon outlives the run."""

import os
import select
import time

from .failures import HarnessError
from .processes import Child


class SessionBus:
    def __init__(self, env, runtime_dir, logs_dir):
        self._env = env
        self._socket = runtime_dir / "bus"
        self._logs_dir = logs_dir
        self._log = None
        self.child = None
        self.address = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self._log = open(self._logs_dir / "dbus.log", "wb")
        try:
            self.child = Child(
                "dbus-daemon",
                ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                 f"--address=unix:path={self._socket}", f"--print-address={write_end}"],
                env=self._env, stdout=self._log, stderr=self._log, pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            self.address = self._read_address(read_end)
        except BaseException:
            self.close()
            raise
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        return self

    def _read_address(self, fd):
        deadline = time.monotonic() + 10
        text = b""
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise HarnessError("dbus-daemon gave no address within 10 s")
            chunk = os.read(fd, 256)
            if not chunk:
                raise HarnessError("dbus-daemon ended before giving its address; see dbus.log")
            text += chunk
        return text.decode().strip()

    def __exit__(self, *exc):
        self.close()

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def close(self):
        if self.child is not None:
            self.child.stop()
            self.child = None
        if self._log is not None:
            self._log.close()
            self._log = None
