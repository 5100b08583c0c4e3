"""The threads of a process that is still running when a scenario fails: where a shell
that should have ended (or answered) is waiting, taken with gdb's backtrace of every
thread into the artefacts."""

import shutil
import subprocess

GDB_LIMIT = 20  # seconds; within the 30 s CTest leaves past a scenario's own limit


def dump_threads(pid, path):
    """Writes the backtrace of every thread of pid to path; returns a line saying where
    it is, or why there is none."""
    gdb = shutil.which("gdb")
    if gdb is None:
        return f"no thread dump of process {pid}: gdb is not installed"
    try:
        done = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "set pagination off",
                               "-ex", "info threads", "-ex", "thread apply all bt"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                              timeout=GDB_LIMIT)
    except subprocess.TimeoutExpired:
        return f"no thread dump of process {pid}: gdb took more than {GDB_LIMIT} s"
    path.write_text(done.stdout + done.stderr, encoding="utf-8")
    return f"threads of process {pid}: {path}"
