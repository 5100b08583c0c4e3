"""A throw-away HOME with its own XDG folders, temporary folder, Downloads folder and
URL handler."""

import json
import os
import shutil
import sys
import tempfile
from pathlib import Path

HANDLED_SCHEMES = ("http", "https", "mailto", "tel")
HANDLER_ID = "kwb-e2e-url-recorder.desktop"
# Not the English default, so a shell that ignores user-dirs.dirs and guesses
# "~/Downloads" is caught.
DOWNLOADS_NAME = "下载"


def _desktop_quote(arg):
    """Quotes one Exec argument by the desktop-entry rules (not the shell's)."""
    arg = arg.replace("%", "%%")
    if not any(c in arg for c in ' \t\n"\'\\><~|&;$*?#()`'):
        return arg
    escaped = "".join("\\" + c if c in '"`$\\' else c for c in arg)
    return f'"{escaped}"'


class TempHome:
    def __init__(self, artefacts):
        self._artefacts = artefacts
        self.root = Path(tempfile.mkdtemp(prefix="kwb-e2e-"))
        self.home = self.root / "home"
        self.config = self.home / ".config"
        self.data = self.home / ".local" / "share"
        self.cache = self.home / ".cache"
        # Kept short and outside HOME: sockets live here and their paths are limited.
        self.runtime = self.root / "run"
        # TMPDIR of everything the scenario starts: scenarios run side by side, and
        # what one leaves in a temporary folder is no other's to find or to fill.
        self.tmp = self.root / "temp"
        self.downloads = self.home / DOWNLOADS_NAME
        self.opened_urls_log = self.root / "opened-urls.jsonl"

    def __enter__(self):
        try:
            self._populate()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _populate(self):
        for folder in (self.config, self.data / "applications", self.cache, self.downloads, self.tmp):
            folder.mkdir(parents=True)
        self.runtime.mkdir(mode=0o700)
        os.chmod(self.runtime, 0o700)
        (self.config / "user-dirs.dirs").write_text(
            f'XDG_DOWNLOAD_DIR="$HOME/{DOWNLOADS_NAME}"\n', encoding="utf-8")
        recorder = Path(__file__).with_name("record_url.py")
        command = " ".join(_desktop_quote(str(p)) for p in (sys.executable, recorder, self.opened_urls_log))
        mime_types = "".join(f"x-scheme-handler/{s};" for s in HANDLED_SCHEMES)
        (self.data / "applications" / HANDLER_ID).write_text(
            "[Desktop Entry]\nType=Application\nName=URL recorder\nNoDisplay=true\n"
            f"Exec={command} %u\nMimeType={mime_types}\n", encoding="utf-8")
        defaults = "".join(f"x-scheme-handler/{s}={HANDLER_ID}\n" for s in HANDLED_SCHEMES)
        (self.config / "mimeapps.list").write_text(
            "[Default Applications]\n" + defaults + "\n[Added Associations]\n" + defaults,
            encoding="utf-8")

    def env(self):
        return {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "TMPDIR": str(self.tmp),
        }

    def opened_urls(self):
        """What the URL handler was asked to open, in order: one argv list per call."""
        try:
            lines = self.opened_urls_log.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line)["argv"] for line in lines if line.strip()]

    def close(self):
        if self.opened_urls_log.exists():
            shutil.copy(self.opened_urls_log, self._artefacts / "opened-urls.jsonl")
        shutil.rmtree(self.root, ignore_errors=True)
