"""Waiting for outside state (windows, requests, files) with a bound on the wait."""

import time


def wait_until(probe, *, timeout, what, interval=0.1, detail=None):
    """Calls probe() until it gives a truthy value and returns that value.

    On time-out raises AssertionError naming what was awaited; detail(), when
    given, adds the last observed state so that a failure explains itself.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            message = f"timed out after {timeout:.1f} s waiting for {what}"
            if detail is not None:
                message += f"; last seen: {detail()}"
            raise AssertionError(message)
        time.sleep(interval)


def stays_false(probe, *, duration, interval=0.1):
    """Watches probe() for duration seconds; returns the first truthy value, or None."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(interval)
    return None
