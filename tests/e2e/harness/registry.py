"""The named scenarios; each becomes one CTest test."""

from dataclasses import dataclass


@dataclass(frozen=True)
class Scenario:
    name: str
    run: object           # callable(session)
    timeout: int          # seconds; the run stops itself at this point
    needs_program: bool   # False for checks of the harness itself
    exclusive: bool       # binds the fixed ports 8000/8001: never run two at once
    needs_test_peers: bool = False  # the update service's key and CA of a test build
    display: str = "x11"  # or "wayland": the shell on weston


SCENARIOS = {}


def _register(item):
    if item.name in SCENARIOS:
        raise ValueError(f"scenario {item.name} is defined twice")
    SCENARIOS[item.name] = item


def _register_on_displays(name, run, wayland, *args):
    """The scenario on X11, and with wayland also as "wayland.<name>" on weston."""
    _register(Scenario(name, run, *args))
    if wayland:
        _register(Scenario(f"wayland.{name}", run, *args, display="wayland"))


def scenario(name, *, timeout=60, needs_program=True, exclusive=True, needs_test_peers=False, wayland=False):
    def register(function):
        _register_on_displays(name, function, wayland, timeout, needs_program, exclusive, needs_test_peers)
        return function
    return register


def scenario_table(prefix, rows, *, timeout=60, needs_program=True, exclusive=True, needs_test_peers=False,
                   wayland=False):
    """Registers function(session, row) once per row, as "<prefix>.<row name>"."""
    def register(function):
        for row_name, row in rows.items():
            _register_on_displays(f"{prefix}.{row_name}", lambda session, row=row: function(session, row),
                                  wayland, timeout, needs_program, exclusive, needs_test_peers)
        return function
    return register
