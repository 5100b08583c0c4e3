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


SCENARIOS = {}


def _register(item):
    if item.name in SCENARIOS:
        raise ValueError(f"scenario {item.name} is defined twice")
    SCENARIOS[item.name] = item


def scenario(name, *, timeout=60, needs_program=True, exclusive=True, needs_test_peers=False):
    def register(function):
        _register(Scenario(name, function, timeout, needs_program, exclusive, needs_test_peers))
        return function
    return register


def scenario_table(prefix, rows, *, timeout=60, needs_program=True, exclusive=True, needs_test_peers=False):
    """Registers function(session, row) once per row, as "<prefix>.<row name>"."""
    def register(function):
        for row_name, row in rows.items():
            _register(Scenario(f"{prefix}.{row_name}",
                               lambda session, row=row: function(session, row),
                               timeout, needs_program, exclusive, needs_test_peers))
        return function
    return register
