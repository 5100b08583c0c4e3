"""Child processes that are always stopped together with everything they started."""

import os
import signal
import subprocess
import time
from pathlib import Path

from .failures import HarnessError


def _children_by_parent():
    table = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the fields after the
        # last ')' are fixed: state, then the parent pid.
        fields = stat[stat.rfind(")") + 2:].split()
        table.setdefault(int(fields[1]), []).append(int(entry.name))
    return table


def descendants(pid):
    """All living processes below pid, found through /proc (they may have left its group)."""
    table = _children_by_parent()
    found, queue = [], [pid]
    while queue:
        for child in table.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def _signal_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except ProcessLookupError:
        pass


class Child:
    """A process in a process group of its own.

    stop() ends the group and every descendant, even those that moved to a new
    session (helper processes of a web engine may do that), so nothing outlives
    the run.
    """

    def __init__(self, name, args, *, env, stdout=None, stderr=None, pass_fds=()):
        self.name = name
        self.args = [str(a) for a in args]
        try:
            self.popen = subprocess.Popen(
                self.args, env=env, stdin=subprocess.DEVNULL,
                stdout=stdout if stdout is not None else subprocess.DEVNULL,
                stderr=stderr if stderr is not None else subprocess.DEVNULL,
                pass_fds=pass_fds, start_new_session=True, close_fds=True)
        except OSError as error:
            raise HarnessError(f"cannot start {name} ({self.args[0]}): {error}") from error
        self.pid = self.popen.pid
        self.started = time.monotonic()

    def poll(self):
        return self.popen.poll()

    def wait(self, timeout):
        """Exit code, or None if the process is still running after timeout seconds."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, grace=3.0):
        """Ends the process and all it started; returns its exit code."""
        below = descendants(self.pid)
        if self.popen.poll() is None:
            _signal_group(self.pid, signal.SIGTERM)
            for pid in below:
                _signal(pid, signal.SIGTERM)
            if self.wait(grace) is None:
                _signal_group(self.pid, signal.SIGKILL)
        # Whatever is left below (the group leader may be gone already) is killed
        # outright: a stray web process would hold the display or the profile.
        _signal_group(self.pid, signal.SIGKILL)
        for pid in below:
            _signal(pid, signal.SIGKILL)
        return self.popen.wait()
