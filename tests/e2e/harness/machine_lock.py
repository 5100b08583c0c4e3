"""A lock held across every checkout on this machine, for what scenarios share beyond
their own folders: the machine's own package database above all. CTest's resource
locks keep the scenarios of one run apart; this keeps apart those of two runs (two
checkouts tested at once)."""

import fcntl
from contextlib import contextmanager


@contextmanager
def machine_lock(name):
    """Holds /tmp/.kwb-e2e-<name>.lock for the block; waits for another holder. The
    kernel releases it when the holder dies, so a killed run leaves no stale lock;
    the scenario's own time limit ends a wait that lasts too long."""
    with open(f"/tmp/.kwb-e2e-{name}.lock", "w") as handle:
        fcntl.flock(handle, fcntl.LOCK_EX)
        yield
