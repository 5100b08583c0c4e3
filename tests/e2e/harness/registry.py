"""The named scenarios; each becomes one CTest test."""

from dataclasses import dataclass


@dataclass(frozen=True)
class Scenario:
    name: str
    run: object           # callable(session)
    timeout: int          # seconds; the run stops itself at this point
    needs_program: bool   # False for checks of the harness itself
    # Every scenario has its own network namespace, display, HOME and temporary
    # folder, so scenarios run side by side; exclusive=True runs one with nothing
    # else at the same time (CTest's RUN_SERIAL).
    exclusive: bool
    needs_test_peers: bool = False  # the update service's key and CA of a test build
    display: str = "x11"  # or "wayland": the shell on weston
    # What a scenario shares with others beyond its own folders, one at a time: a
    # name per shared thing (CTest's RESOURCE_LOCK), such as the machine's own
    # package database or a build folder of the checkout.
    locks: tuple = ()
    # CTest fixtures: "setup" names what this scenario makes for others (a built
    # package), "requires" what it needs made first; CTest runs the maker first.
    setup: str = ""
    requires: tuple = ()


SCENARIOS = {}


def _register(item):
    if item.name in SCENARIOS:
        raise ValueError(f"scenario {item.name} is defined twice")
    SCENARIOS[item.name] = item


def _register_on_displays(name, run, wayland, **fields):
    """The scenario on X11, and with wayland also as "wayland.<name>" on weston."""
    _register(Scenario(name, run, **fields))
    if wayland:
        _register(Scenario(f"wayland.{name}", run, **fields, display="wayland"))


def scenario(name, *, timeout=60, needs_program=True, exclusive=False, needs_test_peers=False, wayland=False,
             locks=(), setup="", requires=()):
    def register(function):
        _register_on_displays(name, function, wayland, timeout=timeout, needs_program=needs_program,
                              exclusive=exclusive, needs_test_peers=needs_test_peers, locks=tuple(locks),
                              setup=setup, requires=tuple(requires))
        return function
    return register


def scenario_table(prefix, rows, *, timeout=60, needs_program=True, exclusive=False, needs_test_peers=False,
                   wayland=False, locks=()):
    """Registers function(session, row) once per row, as "<prefix>.<row name>"."""
    def register(function):
        for row_name, row in rows.items():
            _register_on_displays(f"{prefix}.{row_name}", lambda session, row=row: function(session, row),
                                  wayland, timeout=timeout, needs_program=needs_program, exclusive=exclusive,
                                  needs_test_peers=needs_test_peers, locks=tuple(locks))
        return function
    return register
