"""xdotool, the harness's hand on the virtual display's pointer and keyboard."""

import subprocess

from .failures import HarnessError


def xdotool(env, *args):
    """Runs xdotool with args in env; returns its standard output."""
    done = subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, text=True, timeout=15)
    if done.returncode != 0:
        raise HarnessError(f"xdotool {' '.join(map(str, args))} failed: {done.stderr.strip()}")
    return done.stdout
