"""A Wayland session for one scenario: weston nested in the virtual X display, and
the window questions the scenarios ask, answered from weston's scene graph.

weston's X11 backend draws its one output into an X window at the top left of
the virtual screen, at SCREEN's size and scale 1, so screen coordinates are
the compositor's, screenshots of the X root show the Wayland clients, and
xdotool's pointer and keys on that window reach them.

weston follows the X pointer only from an X crossing into its window on: a
window mapped under the pointer may get none, and then no motion, often no
click either, reaches the clients. The virtual screen is therefore MARGIN
pixels larger than the output, the pointer waits in that margin while weston
starts, and enters the window once weston is up; the X keyboard focus is given
to the window outright rather than left to follow the pointer."""

import re
import subprocess
import time
from dataclasses import dataclass

from .display import SCREEN
from .failures import HarnessError
from .processes import Child
from .xdotool import xdotool

SOCKET = "wayland-kwb"
MARGIN = 16
# No panel (it would take the top of the screen), no lock, no animations: windows
# show at once and at their place.
CONFIG = """[core]
idle-time=0
[shell]
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
background-color=0xff303030
[input-method]
path=
"""


class Weston:
    def __init__(self, env, runtime, logs_dir):
        self._env = dict(env, XDG_RUNTIME_DIR=str(runtime))
        self._runtime = runtime
        self._logs_dir = logs_dir
        self._log = None
        self.child = None

    def __enter__(self):
        try:
            self._start()
            self.scene = SceneGraph(self.env_for_clients(self._env))
            self._wait_for_desktop()
            self._take_input()
        except BaseException:
            self.close()
            raise
        return self

    def _start(self):
        config = self._runtime / "weston.ini"
        config.write_text(CONFIG, encoding="utf-8")
        width, height = SCREEN
        # Off the output before it maps: only a crossing into it hands weston the pointer.
        xdotool(self._env, "mousemove", width + MARGIN // 2, height + MARGIN // 2)
        self._log = open(self._logs_dir / "weston.log", "wb")
        # --debug offers the scene graph that the window questions read.
        self.child = Child("weston", ["weston", "--backend=x11-backend.so", "--use-pixman", f"--width={width}",
                                      f"--height={height}", f"--socket={SOCKET}", "--debug",
                                      f"--config={config}"],
                           env=self._env, stdout=self._log, stderr=subprocess.STDOUT)

    def _wait_for_desktop(self):
        deadline = time.monotonic() + 20
        # The desktop shell's background shows once the session is ready for clients.
        while "background for output" not in self.scene.text():
            if self.child.poll() is not None:
                raise HarnessError(f"weston ended at start (exit {self.child.poll()}); see weston.log")
            if time.monotonic() > deadline:
                raise HarnessError("weston's desktop did not come up within 20 s; see weston.log")
            time.sleep(0.1)

    def _take_input(self):
        """The pointer enters weston's window at the output's centre, and the window
        gets the keyboard; done once weston draws its pointer there."""
        found = xdotool(self._env, "search", "--class", "^Weston Compositor$").split()
        if not found:
            raise HarnessError("weston's X window was not found")
        centre = tuple(side // 2 for side in SCREEN)
        xdotool(self._env, "mousemove", *centre)
        xdotool(self._env, "windowfocus", "--sync", found[0])
        deadline = time.monotonic() + 10
        while not self.scene.pointer_at(*centre):
            if time.monotonic() > deadline:
                raise HarnessError(f"weston did not take the pointer at {centre} within 10 s: its cursor is "
                                   f"{self.scene.cursor()}; see weston.log")
            time.sleep(0.05)

    def __exit__(self, *exc):
        self.close()

    def env_for_clients(self, env):
        return dict(env, XDG_RUNTIME_DIR=str(self._runtime), WAYLAND_DISPLAY=SOCKET)

    def close(self):
        if self.child is not None:
            self.child.stop()
            self.child = None
        if self._log is not None:
            self._log.close()
            self._log = None


# GTK draws the frame of a decorated window itself under Wayland (weston draws
# none): shadows outside the window's opaque area, and a title bar of this height
# at its top, in GTK's default theme.
TITLE_BAR = 37
# A menu's surface holds its shadow around the menu: left, top, right, bottom.
MENU_SHADOW = (5, 4, 5, 6)


@dataclass(frozen=True)
class View:
    """One surface on screen as the compositor shows it."""
    id: int                 # the surface's id in the compositor
    pid: int | None
    kind: str               # weston's role name: xdg_toplevel, xdg_popup, ...
    title: str | None
    app_id: str | None
    x: int                  # the client area on screen (a toplevel's title bar left out)
    y: int
    width: int
    height: int
    surface: tuple = ()     # the whole surface on screen: x0, y0, x1, y1
    viewable: bool = True
    role: str | None = None  # "splash" or "main" for the shell's windows

    @property
    def decorated(self):
        """Whether the client drew anything around its client area (frame, shadow)."""
        return self.surface != (self.x, self.y, self.x + self.width, self.y + self.height)

    def describe(self):
        return (f"{self.kind} surface {self.id} pid={self.pid} title={self.title!r} app_id={self.app_id!r} "
                f"{self.width}x{self.height}+{self.x}+{self.y}")


_VIEW = re.compile(r"^\s*View \d+ \(role (?P<role>[^,]*), PID (?P<pid>-?\d+), surface ID (?P<sid>\d+), "
                   r"(?P<label>.*), 0x[0-9a-f]+\):\s*$")
_RECT = r"\((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)"
# weston's label of a top-level surface: its title and app id when the client set them.
_TITLE = re.compile(r"^top-level window '(?P<title>.*)'(?: of (?P<app_id>\S+))?$")


def parse_scene(text):
    """The views of a scene-graph dump, top to bottom; one per surface. A view's
    area is its opaque part when it has one (the window without GTK's shadows)."""
    views, current = [], None
    for line in text.splitlines():
        match = _VIEW.match(line)
        if match:
            current = {"match": match}
            continue
        if current is None:
            continue
        for key in ("position", "opaque"):
            found = re.search(rf"{key}: {_RECT}", line)
            if found:
                current[key] = tuple(map(int, found.groups()))
        if "outputs:" in line or "[buffer" in line:
            match = current["match"]
            surface = current.get("position", (0, 0, 0, 0))
            x0, y0, x1, y1 = current.get("opaque", surface)
            label = _TITLE.match(match.group("label"))
            pid = int(match.group("pid"))
            kind = match.group("role")
            left, top, right, bottom = MENU_SHADOW if kind == "xdg_popup" else (0, 0, 0, 0)
            if kind == "xdg_toplevel" and (x0, y0, x1, y1) != surface:
                top = TITLE_BAR   # a shadow around it: GTK frames it
            if x1 - x0 > left + right and y1 - y0 > top + bottom:   # surfaces without content yet are left out
                views.append(View(id=int(match.group("sid")), pid=pid if pid > 0 else None, kind=kind,
                                  title=label.group("title") if label else None,
                                  app_id=label.group("app_id") if label else None,
                                  x=x0 + left, y=y0 + top, width=x1 - x0 - left - right,
                                  height=y1 - y0 - top - bottom, surface=surface))
            current = None
    seen, unique = set(), []
    for view in views:
        if view.id not in seen:
            seen.add(view.id)
            unique.append(view)
    return unique


def cursor_of(views):
    return next((v for v in views if v.kind == "wl_pointer-cursor"), None)


def pointer_at(views, x, y, pid=None):
    """Whether the compositor's pointer is at (x, y): its image covers that point
    (where the hot spot lies in the image is the client's choice). With pid: and
    the image is that process's, which a client sets once it has the pointer."""
    cursor = cursor_of(views)
    if cursor is None or (pid is not None and cursor.pid != pid):
        return False
    x0, y0, x1, y1 = cursor.surface
    return x0 <= x < x1 and y0 <= y < y1


class SceneGraph:
    """Window questions under Wayland, where no client can look at another's windows:
    the compositor's debug scene graph (weston-debug) says which surfaces show,
    whose they are, their titles, app ids and places."""

    def __init__(self, env):
        self._env = env

    def text(self):
        try:
            done = subprocess.run(["weston-debug", "scene-graph"], env=self._env, capture_output=True, text=True,
                                  errors="replace", timeout=15)
        except subprocess.TimeoutExpired as error:
            raise HarnessError("weston-debug did not answer within 15 s") from error
        return done.stdout

    def views(self):
        return parse_scene(self.text())

    def toplevels(self, pid):
        """{role: View} of the pid's top-level windows. Roles are an X11 property, so
        the shell's windows are told apart by title: the splash window's is the
        product name, the main window's is empty."""
        found = {}
        for view in self.views():
            if view.pid == pid and view.kind == "xdg_toplevel":
                role = "splash" if view.title == "Vontaro" else "main" if not view.title else view.title
                found.setdefault(role, View(**{**view.__dict__, "role": role}))
        return found

    def window(self, pid, role):
        return self.toplevels(pid).get(role)

    def cursor(self):
        """The pointer's image as the compositor shows it (None while it shows none)."""
        return cursor_of(self.views())

    def pointer_at(self, x, y, pid=None):
        return pointer_at(self.views(), x, y, pid)

    def drawn(self):
        """Whether the compositor has drawn all it shows: no repaint pending."""
        states = re.findall(r"repaint status: (.*)", self.text())
        return bool(states) and all(state.strip() == "no repaint" for state in states)

    def popups(self, pid):
        return [v for v in self.views() if v.pid == pid and v.kind == "xdg_popup"]
