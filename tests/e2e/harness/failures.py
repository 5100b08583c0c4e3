"""Error kinds that tell a broken test environment apart from a faulty program."""


class HarnessError(RuntimeError):
    """The environment could not be set up or driven; says nothing about the shell."""


class HarnessTimeout(HarnessError):
    """The scenario ran past its own deadline (raised before CTest's time-out hits)."""


class HarnessInterrupted(HarnessError):
    """A signal asked the run to stop; raised so that clean-up still runs."""
