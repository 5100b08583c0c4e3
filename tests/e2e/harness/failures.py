"""Error kinds that tell a broken test environment apart from a faulty program."""


class HarnessError(RuntimeError):
    """The environment could not be set up or driven; says nothing about the shell."""


class HarnessTimeout(HarnessError):
    """The scenario ran past its own deadline (raised before CTest's time-out hits)."""


class HarnessInterrupted(HarnessError):
    """A signal asked the run to stop; raised so that clean-up still runs."""


class ScenarioSkipped(Exception):
    """The build under test lacks what the scenario is about (a setting it was not
    configured with); CTest counts the run as skipped."""
