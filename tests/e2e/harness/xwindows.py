"""Reading window state with xdotool, xprop and xwininfo."""

import re
import subprocess
from dataclasses import dataclass

from .failures import HarnessError

_PROPERTIES = ("WM_WINDOW_ROLE", "WM_CLASS", "WM_NAME", "_NET_WM_NAME", "_NET_WM_STATE",
               "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS", "_NET_FRAME_EXTENTS",
               "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_PID")


@dataclass(frozen=True)
class WindowInfo:
    id: int
    pid: int | None
    role: str | None
    wm_class: tuple
    title: str | None          # _NET_WM_NAME, else WM_NAME; None when neither is set
    x: int                     # absolute position of the client area
    y: int
    width: int                 # client (inner) size
    height: int
    viewable: bool
    net_wm_state: frozenset
    allowed_actions: frozenset
    motif_hints: tuple | None  # flags, functions, decorations, input mode, status
    min_size: tuple | None
    max_size: tuple | None
    frame_extents: tuple | None  # left, right, top, bottom

    @property
    def decorated(self):
        """False when the window asked for no frame (_MOTIF_WM_HINTS decorations 0)."""
        if self.motif_hints is None or len(self.motif_hints) < 3 or not self.motif_hints[0] & 0x2:
            return True
        return self.motif_hints[2] != 0

    @property
    def resizable(self):
        """A window whose minimum and maximum size are equal cannot be resized."""
        return not (self.min_size is not None and self.min_size == self.max_size)

    @property
    def above(self):
        return "_NET_WM_STATE_ABOVE" in self.net_wm_state

    @property
    def skip_taskbar(self):
        return "_NET_WM_STATE_SKIP_TASKBAR" in self.net_wm_state

    def centre_offset(self, screen):
        """How far the centre of the client area lies from the screen's, per axis."""
        return (self.x + self.width / 2 - screen[0] / 2, self.y + self.height / 2 - screen[1] / 2)

    def describe(self):
        return (f"window 0x{self.id:x} role={self.role!r} title={self.title!r} "
                f"{self.width}x{self.height}+{self.x}+{self.y} viewable={self.viewable} "
                f"state={sorted(self.net_wm_state)} motif={self.motif_hints} "
                f"min={self.min_size} max={self.max_size}")


def _unquote(text):
    """The value of one quoted xprop string, with its escapes undone."""
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] == '"':
        text = text[1:-1]
    return re.sub(r'\\(.)', r'\1', text)


def _split_strings(text):
    return tuple(_unquote(m) for m in re.findall(r'"(?:[^"\\]|\\.)*"', text))


def parse_xprop(output):
    """Maps each property name to its value text (continuation lines joined by newlines);
    properties that are not set are left out."""
    found = {}
    name = None
    for line in output.splitlines():
        if line.startswith(("\t", " ")) and name is not None:
            found[name] += "\n" + line.strip()
            continue
        match = re.match(r"^([A-Za-z0-9_]+)(\([^)]*\))?(\s*=\s*|:\s*)(.*)$", line)
        if not match or "not found" in match.group(4) or "no such atom" in match.group(4):
            name = None
            continue
        name = match.group(1)
        found[name] = match.group(4)
    return found


def _size_hint(hints, kind):
    match = re.search(rf"program specified {kind} size: (\d+) by (\d+)", hints)
    return (int(match.group(1)), int(match.group(2))) if match else None


def _numbers(text):
    return tuple(int(n, 0) for n in re.findall(r"0x[0-9a-fA-F]+|\d+", text))


class X11:
    """Queries against one display. Windows that vanish mid-query read as None."""

    def __init__(self, env):
        self._env = env

    def _complete(self, args):
        try:
            return subprocess.run(args, env=self._env, capture_output=True, text=True,
                                  errors="replace", timeout=15)
        except subprocess.TimeoutExpired as error:
            raise HarnessError(f"{args[0]} did not answer within 15 s") from error

    def _run(self, args, *, check=True):
        done = self._complete(args)
        if check and done.returncode != 0:
            return None
        return done.stdout

    def windows_of(self, pid):
        """Ids of the windows that carry _NET_WM_PID = pid, mapped or not.

        The search walks every window of the display; when another client's window
        is destroyed under it, xdotool dies of the X error with a partial list, so
        such a search is run again."""
        for _ in range(5):
            done = self._complete(["xdotool", "search", "--pid", str(pid)])
            if "X Error" not in done.stderr:
                break
        return [int(w) for w in done.stdout.split() if w.isdigit()]

    def properties(self, window):
        out = self._run(["xprop", "-id", str(window), *_PROPERTIES])
        return None if out is None else parse_xprop(out)

    def info(self, window):
        props = self.properties(window)
        geometry = self._run(["xwininfo", "-id", str(window)])
        if props is None or geometry is None:
            return None

        def field(label):
            match = re.search(rf"{label}:\s+(-?\d+|\w+)", geometry)
            return match.group(1) if match else None

        title = props.get("_NET_WM_NAME", props.get("WM_NAME"))
        hints = props.get("WM_NORMAL_HINTS", "")
        pid = _numbers(props["_NET_WM_PID"]) if "_NET_WM_PID" in props else ()
        return WindowInfo(
            id=window,
            pid=pid[0] if pid else None,
            role=_unquote(props["WM_WINDOW_ROLE"]) if "WM_WINDOW_ROLE" in props else None,
            wm_class=_split_strings(props.get("WM_CLASS", "")),
            title=None if title is None else _unquote(title),
            x=int(field("Absolute upper-left X")), y=int(field("Absolute upper-left Y")),
            width=int(field("Width")), height=int(field("Height")),
            viewable=field("Map State") == "IsViewable",
            net_wm_state=frozenset(s.strip() for s in props.get("_NET_WM_STATE", "").split(",") if s.strip()),
            allowed_actions=frozenset(
                s.strip() for s in props.get("_NET_WM_ALLOWED_ACTIONS", "").split(",") if s.strip()),
            motif_hints=_numbers(props["_MOTIF_WM_HINTS"]) if "_MOTIF_WM_HINTS" in props else None,
            min_size=_size_hint(hints, "minimum"), max_size=_size_hint(hints, "maximum"),
            frame_extents=_numbers(props["_NET_FRAME_EXTENTS"]) if "_NET_FRAME_EXTENTS" in props else None,
        )

    def windows_by_role(self, pid):
        """The pid's windows that carry WM_WINDOW_ROLE, as {role: WindowInfo}.

        Toolkit helper windows (leader, clipboard) carry no role and are left out.
        """
        found = {}
        for window in self.windows_of(pid):
            info = self.info(window)
            if info is not None and info.role is not None:
                found.setdefault(info.role, info)
        return found

    def window(self, pid, role):
        return self.windows_by_role(pid).get(role)

    def focused(self):
        """The window that has the keyboard focus (xdotool getwindowfocus), or None."""
        out = self._run(["xdotool", "getwindowfocus"])
        return int(out) if out and out.strip().isdigit() else None

    def active(self):
        """The window manager's _NET_ACTIVE_WINDOW, or None."""
        out = self._run(["xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"]) or ""
        match = re.search(r"0x[0-9a-fA-F]+", out)
        return int(match.group(0), 16) if match and int(match.group(0), 16) else None

    def client_list(self):
        """The windows the window manager manages (_NET_CLIENT_LIST)."""
        out = self._run(["xprop", "-root", "-notype", "_NET_CLIENT_LIST"]) or ""
        return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out)]

    def click(self, window, x, y):
        """Clicks at (x, y) inside the client area of window."""
        self._run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])
