"""The desktop's services on the scenario's private session bus, played by
kwb-desktop-services (tests/e2e/peers): the notification service and the screen
saver's inhibit interface. Each call it receives is one JSON line in its log; a
test clicks a notification as a user would, and the service announces the click
as a real one does."""

import json
import subprocess
from pathlib import Path

from harness.failures import HarnessError
from harness.polling import wait_until
from harness.processes import Child

NAMES = ("org.freedesktop.Notifications", "org.freedesktop.ScreenSaver", "com.vontaro.test.Desktop")


class DesktopServices:
    def __init__(self, session):
        self._session = session
        program = Path(session.program).resolve().parent / "e2e-peers" / "kwb-desktop-services"
        if not program.is_file():
            raise HarnessError(f"no {program}: the build makes it (tests/e2e/peers)")
        self._program = program
        self.log = session.artefacts / "desktop-services.jsonl"
        self._child = None

    def __enter__(self):
        self._child = Child("kwb-desktop-services", [self._program, self.log], env=self._session.env())
        wait_until(lambda: {c["sender"] for c in self.calls("NameAcquired")} >= set(NAMES), timeout=10,
                   what="the desktop services to own their names on the session bus", detail=self.calls)
        return self

    def __exit__(self, *exc):
        if self._child is not None:
            self._child.stop()

    def calls(self, member=None):
        if not self.log.is_file():
            return []
        lines = [json.loads(line) for line in self.log.read_text(encoding="utf-8").splitlines() if line.strip()]
        return [c for c in lines if member is None or c["member"] == member]

    def wait_for(self, member, count=1, timeout=15):
        """The first `count` calls of member, once that many have come."""
        return wait_until(lambda: self.calls(member)[:count] if len(self.calls(member)) >= count else None,
                          timeout=timeout, what=f"{count} {member} call(s) at the desktop's services",
                          detail=self.calls)

    def click(self, notification_id):
        """The user clicks the notification (its default action)."""
        done = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "com.vontaro.test.Desktop",
             "--object-path", "/com/vontaro/test/Desktop", "--method", "com.vontaro.test.Desktop.Invoke",
             str(notification_id), "default"],
            env=self._session.env(), capture_output=True, text=True, timeout=15)
        if done.returncode != 0:
            raise HarnessError(f"cannot click notification {notification_id}: {done.stderr.strip()}")
