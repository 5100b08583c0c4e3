"""The shell started as a user would start it, with its output kept."""

import time

from .processes import Child
from .threads import dump_threads

# Leaves the start-URL variable out of the environment altogether.
UNSET = object()
START_URL_VARIABLE = "KWB_KESTRIN_DESKTOP_URL"


class ProgramRun:
    def __init__(self, path, env, artefacts, tag, prefix=()):
        self.tag = tag
        self._stdout_path = artefacts / f"{tag}.stdout.txt"
        self._stderr_path = artefacts / f"{tag}.stderr.txt"
        self._stdout = open(self._stdout_path, "wb")
        self._stderr = open(self._stderr_path, "wb")
        self.wall_started_ms = int(time.time() * 1000)
        try:
            self.child = Child(tag, [*prefix, path], env=env, stdout=self._stdout, stderr=self._stderr)
        except BaseException:
            self._close_files()
            raise
        self.pid = self.child.pid
        self.started = self.child.started
        self._exit_code = None
        # The exit code of a shell that was still running when stop() ended it.
        self.stopped_code = None

    def elapsed(self):
        return time.monotonic() - self.started

    def poll(self):
        if self._exit_code is None:
            self._exit_code = self.child.poll()
        return self._exit_code

    def wait(self, timeout):
        """Exit code, or None if still running after timeout seconds."""
        if self._exit_code is None:
            self._exit_code = self.child.wait(timeout)
        return self._exit_code

    def stderr(self):
        self._stderr.flush()
        return self._stderr_path.read_text(encoding="utf-8", errors="replace")

    def stdout(self):
        self._stdout.flush()
        return self._stdout_path.read_text(encoding="utf-8", errors="replace")

    def dump_threads(self):
        """The backtrace of every thread of a shell still running, into the artefacts;
        returns a line saying where, or None when it has ended."""
        if self.poll() is not None:
            return None
        return dump_threads(self.pid, self._stderr_path.with_name(f"{self.tag}.threads.txt"))

    def stop(self):
        """Ends the shell and its web processes (SIGTERM, as the session's end does;
        SIGKILL after a grace time); returns the exit code."""
        running = self.poll() is None
        code = self.child.stop()
        if running:
            self.stopped_code = code
        if self._exit_code is None:
            self._exit_code = code
        self._close_files()
        return self._exit_code

    def _close_files(self):
        for handle in (self._stdout, self._stderr):
            if not handle.closed:
                handle.close()
