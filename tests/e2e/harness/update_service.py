"""The HTTPS update service where test builds look for it (127.0.0.1:8443), with
releases signed by minisign.

The service is the updater's own test service (tests/unit/update/update_server.py):
it answers from a routes.json in its folder, read again for every request, and logs
every request. Its certificate is made for each run and signed by the test build's
certificate authority (<build>/test-peers/ca.pem), which the program trusts; releases
are signed with the test build's key (update.key), or with another key made here.
"""

import base64
import hashlib
import json
import os
import secrets
import select
import shutil
import subprocess
import sys
from pathlib import Path

from .failures import HarnessError
from .polling import wait_until

HOST = "127.0.0.1"
PORT = 8443
SERVER_SCRIPT = Path(__file__).resolve().parents[2] / "unit" / "update" / "update_server.py"
BUNDLE_TYPE_SCRIPT = Path(__file__).resolve().parents[3] / "scripts" / "bundle-type.sh"
# The check address of a build of version 1.0.8 on this machine, without its query.
CHECK_PATH = "/app/api/native/updater/linux/x86_64/1.0.8"


def check_target(bundle_type):
    """Path and query of the check request a build stamped with bundle_type sends."""
    return f"{CHECK_PATH}?channel=prod&bundle_type={bundle_type}"


def _tool(name):
    path = shutil.which(name)
    if path is None:
        raise HarnessError(f"{name} is not installed (scripts/deps.sh installs it)")
    return path


def _run(argv, what):
    result = subprocess.run([str(a) for a in argv], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise HarnessError(f"{what} failed ({result.returncode}): {result.stdout}{result.stderr}")
    return result.stdout


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def make_appimage(program, path, *, marker, mode=0o755):
    """A copy of the program stamped as an AppImage, with marker appended so that
    copies differ (an executable ignores bytes after its last section)."""
    shutil.copyfile(program, path)
    _run(["bash", BUNDLE_TYPE_SCRIPT, "stamp", path, "appimage"], "stamping the bundle type")
    with open(path, "ab") as f:
        f.write(b"\n" + marker.encode() + b"\n")
    os.chmod(path, mode)
    return Path(path)


class SigningKey:
    """A minisign key pair without a password."""

    def __init__(self, secret_file, public_file):
        self.secret_file = Path(secret_file)
        self.public_file = Path(public_file)

    @classmethod
    def generate(cls, folder):
        folder = Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        secret, public = folder / "other.key", folder / "other.pub"
        _run([_tool("minisign"), "-G", "-W", "-s", secret, "-p", public], "minisign -G")
        return cls(secret, public)

    def sign(self, file, *, legacy=False, trusted_comment="release"):
        """The Base64 of a minisign signature file over file, as a release carries it;
        prehashed unless legacy."""
        signature = Path(f"{file}.minisig")
        argv = [_tool("minisign"), "-S", "-s", self.secret_file, "-m", file, "-x", signature, "-t", trusted_comment]
        if legacy:
            argv.append("-l")
        _run(argv, "minisign -S")
        return base64.b64encode(signature.read_bytes()).decode()


class UpdateService:
    """The service on 127.0.0.1:8443 serving the files of folder `root`."""

    def __init__(self, test_peers, root, *, artefacts=None, port=PORT):
        if test_peers is None:
            raise HarnessError("the update service needs a test build's test-peers folder (--test-peers)")
        self.peers = Path(test_peers)
        self.root = Path(root)
        self.port = port
        self.key = SigningKey(self.peers / "update.key", self.peers / "update.pub")
        self._artefacts = Path(artefacts) if artefacts else None
        self._tls = self.root.parent / f"{self.root.name}-tls"
        self._process = None

    def __enter__(self):
        try:
            self.root.mkdir(parents=True, exist_ok=True)
            self._make_certificate()
            self.set_routes({})
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _make_certificate(self):
        openssl = _tool("openssl")
        self._tls.mkdir(parents=True, exist_ok=True)
        key, csr, cert, ext = (self._tls / n for n in ("server.key", "server.csr", "server.pem", "server.ext"))
        # Wine's WinHTTP matches an address only against DNS names (the Windows tests).
        ext.write_text("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\n")
        _run([openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"], "openssl req")
        # A serial of our own, so that nothing is written beside the shared authority.
        _run([openssl, "x509", "-req", "-in", csr, "-CA", self.peers / "ca.pem", "-CAkey", self.peers / "ca.key",
              "-set_serial", f"0x{secrets.token_hex(8)}", "-days", "2", "-extfile", ext, "-out", cert],
             "openssl x509 (signing the service's certificate)")

    def _start(self):
        self._process = subprocess.Popen(
            [sys.executable, SERVER_SCRIPT, "--root", self.root, "--cert", self._tls / "server.pem",
             "--key", self._tls / "server.key", "--port", str(self.port)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self._process.stdout], [], [], 10)
        line = self._process.stdout.readline().decode() if ready else ""
        if not line.startswith("PORT "):
            self._process.stdin.close()
            try:
                self._process.wait(5)
                error = self._process.stderr.read().decode(errors="replace")
            except subprocess.TimeoutExpired:
                error = ""
            if "Address already in use" in error:
                raise HarnessError(f"port {self.port} on {HOST} is taken by another process; the update "
                                   f"service needs it (ss -ltnp 'sport = :{self.port}')")
            raise HarnessError(f"the update service did not start: {line!r} {error}")
        self.port = int(line.split()[1])  # the one it was given, or the free one it found for 0

    def url(self, path):
        return f"https://{HOST}:{self.port}{path}"

    def set_routes(self, routes):
        """Answers by path (with query first, then without); see update_server.py."""
        temporary = self.root / "routes.json.new"
        temporary.write_text(json.dumps(routes, ensure_ascii=False), encoding="utf-8")
        temporary.replace(self.root / "routes.json")

    def requests(self, path=None):
        """The requests received so far: {"path": path and query, "headers": {lower-case name: value}}."""
        try:
            text = (self.root / "requests.jsonl").read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        # The last line may still be being written.
        found = [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]
        return [r for r in found if path is None or r["path"].split("?", 1)[0] == path]

    def close(self):
        if self._process is not None:
            try:
                self._process.stdin.close()
            except OSError:
                pass
            try:
                self._process.wait(5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            for stream in (self._process.stdout, self._process.stderr):
                stream.close()
            self._process = None
        if self._artefacts is not None:
            self._artefacts.mkdir(parents=True, exist_ok=True)
            (self._artefacts / "requests-update-service.json").write_text(
                json.dumps(self.requests(), ensure_ascii=False, indent=1), encoding="utf-8")


def wait_for_service_request(service, path, *, timeout, count=1):
    """Waits until the service has received count requests for path; returns them."""
    def probe():
        found = service.requests(path)
        return found if len(found) >= count else None
    return wait_until(probe, timeout=timeout, interval=0.05, what=f"{count} request(s) for {path} at the update service",
                      detail=lambda: [r["path"] for r in service.requests()])
