#!/usr/bin/env python3
"""The Windows installers under Wine, and the update chain from one version to the
next (docs/windows.md).

    wine_installs.py <test> --build <windows build folder> [--keep]

    lint               the packages read back: the MSI tables with msiinfo, the
                       programs inside both installers, the NSIS installer's manifest
    release            scripts/release.sh's Windows entries, and what its check refuses
    lifecycle.nsis     installed, upgraded while the old shell runs, removed
    lifecycle.msi      the same, and an older package refused over a newer one
    chain.nsis         version N installed; its update command downloads, verifies and
    chain.msi          starts N+1's installer; N+1 is installed and started again
    chain.refused      a tampered installer, another key, another version: nothing changes

Each test runs in a Wine prefix of its own and, where it may make one, in a network
namespace of its own (the update service listens where test builds look for it,
127.0.0.1:8443). The installed shell is the stand-in of stand_in_shell.cpp at the
build's version and at the next patch version. Exit code 0: passed; 1: a check
failed; 2: the environment could not be set up.
"""
import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness.failures import HarnessError  # noqa: E402
from harness.polling import wait_until  # noqa: E402
from harness.update_service import SigningKey, UpdateService  # noqa: E402
from run import isolate_network  # noqa: E402  (the scenarios' own network namespace)

IDENTIFIER = "com.vontaro.kestrin.desktop"
NSIS_ENTRY = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{IDENTIFIER}"
# Where Windows Installer keeps what it knows of a product installed for one user.
MSI_USER_PRODUCTS = r"HKCU\Software\Microsoft\Installer\Products"
MSI_USER_DATA = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData"


def run(argv, **kwargs):
    return subprocess.run([str(a) for a in argv], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          **kwargs)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_equal(got, expected, what):
    check(got == expected, f"{what}: expected {expected!r}, got {got!r}")


class Prefix:
    """A Wine prefix of its own, made with wineboot, on Wine's null display driver."""

    def __init__(self, folder):
        self.path = Path(folder) / "prefix"
        self.env = dict(os.environ, WINEPREFIX=str(self.path), WINEDEBUG="-all", WINEARCH="win64", DISPLAY="",
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=")
        self.env.pop("WAYLAND_DISPLAY", None)
        for argv in (["wineboot", "--init"], ["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                                               "/d", "null", "/f"]):
            made = run(argv, env=self.env, timeout=300)
            if made.returncode != 0:
                raise HarnessError(f"{argv[0]} failed: {made.stderr}")
        users = [p for p in (self.path / "drive_c" / "users").iterdir() if p.name != "Public"]
        if len(users) != 1:
            raise HarnessError(f"the prefix has no single user folder: {users}")
        self.home = users[0]
        self.local = self.home / "AppData" / "Local"
        self.install_dir = self.local / "Programs" / "Vontaro"
        self.program = self.install_dir / "vontaro-desktop.exe"
        self.start_menu = self.home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
        self.profile = self.local / IDENTIFIER
        temp = self.registry(r"HKCU\Environment").get(r"HKCU\Environment", {}).get("TEMP", "")
        if not temp.lower().startswith("c:\\"):
            raise HarnessError(f"the prefix's temporary folder is {temp!r}")
        self.temp = self.linux_path(temp)

    @staticmethod
    def windows_path(path):
        """The build machine's root is drive Z:."""
        return "Z:" + str(Path(path).resolve()).replace("/", "\\")

    def linux_path(self, path):
        """The file behind a path on drive C:."""
        return self.path / "drive_c" / path[3:].replace("\\", "/")

    def wine(self, *argv, env=None, timeout=180):
        return run(["wine", *argv], env=dict(self.env, **(env or {})), timeout=timeout)

    def start(self, *argv, env=None):
        return subprocess.Popen(["wine", *map(str, argv)], env=dict(self.env, **(env or {})),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self, timeout=180):
        """Returns once every program of the prefix has ended (installers started by
        others, shells the installers started)."""
        run(["wineserver", "-w"], env=self.env, timeout=timeout)

    def close(self):
        run(["wineserver", "-k"], env=self.env, timeout=60)

    def registry(self, key):
        """{subkey: {value name: text}} of key (HKCU\\... or HKLM\\...) and everything
        under it, read from the prefix's registry files once every program of the
        prefix has ended (the server writes them as it ends): a reg.exe per look-up
        costs more than a second under Wine."""
        self.wait()
        root, _, path = key.partition("\\")
        files = {"HKCU": "user.reg", "HKLM": "system.reg"}
        if root not in files:
            raise HarnessError(f"no registry file for {key}")
        return {f"{root}\\{name}": values for name, values in read_registry_file(self.path / files[root]).items()
                if (name.lower() + "\\").startswith(path.lower() + "\\")}

    def trust(self, authority_pem):
        """Adds the authority to the user's root store in the registry, where WinHTTP
        finds it: a serialised certificate (property 32, the encoded certificate)
        under its SHA-1 hash."""
        der = subprocess.run(["openssl", "x509", "-in", str(authority_pem), "-outform", "DER"],
                             stdin=subprocess.DEVNULL, capture_output=True, check=True).stdout
        blob = struct.pack("<III", 32, 1, len(der)) + der
        thumbprint = hashlib.sha1(der).hexdigest().upper()
        added = self.wine("reg", "add", rf"HKCU\Software\Microsoft\SystemCertificates\Root\Certificates\{thumbprint}",
                          "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f")
        if added.returncode != 0:
            raise HarnessError(f"the test authority could not be added to the prefix: {added.stderr}")


def read_registry_file(path):
    """Keys and their text values (plain and expandable strings) of a Wine registry file."""
    keys, current = {}, None
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        if line.startswith("["):
            current = keys.setdefault(registry_text(line[1:line.rindex("]")]), {})
        elif current is not None and line.startswith('"'):
            end = 1
            while line[end] != '"':
                end += 2 if line[end] == "\\" else 1
            name, value = registry_text(line[1:end]), line[end + 2:]
            if value.startswith("str(2):"):
                value = value[7:]
            if value.startswith('"') and value.endswith('"'):
                current[name] = registry_text(value[1:-1])
    return keys


def registry_text(text):
    r"""Undoes the file's escapes: \\, \", \xXXXX (a UTF-16 unit), \n, \r, \t, \0."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt == "x" and i + 2 < len(text) and text[i + 2] in "0123456789abcdefABCDEF":
                digits = ""
                while len(digits) < 4 and i + 2 + len(digits) < len(text) and \
                        text[i + 2 + len(digits)] in "0123456789abcdefABCDEF":
                    digits += text[i + 2 + len(digits)]
                out.append(chr(int(digits, 16)))
                i += 2 + len(digits)
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(nxt, nxt))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


class Installers:
    """The stand-in shell's installers of the build: 'old' (the build's version) and 'new'."""

    def __init__(self, build):
        self.root = Path(build) / "tests" / "packaging" / "windows" / "installers"
        versions = sorted((p.name for p in self.root.iterdir() if p.is_dir()),
                          key=lambda v: tuple(int(n) for n in v.split(".")))
        if len(versions) != 2:
            raise HarnessError(f"no installers of two versions in {self.root} (build the windows_installers target)")
        self.old, self.new = versions

    def path(self, kind, version, root=None):
        return (root or self.root / version) / f"vontaro-desktop_{version}_x64{'-setup.exe' if kind == 'nsis' else '.msi'}"

    def program_path(self, kind):
        """The installer of the program itself, at the build's version."""
        return self.path(kind, self.old, self.root.parent / "program-installers")


def install(prefix, kind, installer, *extra):
    """A quiet install as the update runs it, without the restart; gives the exit code."""
    if kind == "nsis":
        done = prefix.wine(prefix.windows_path(installer), "/S", *extra)
    else:
        done = prefix.wine("msiexec", "/i", prefix.windows_path(installer), "/quiet", *extra)
    return done.returncode


def uninstall(prefix, kind, installer):
    if kind == "nsis":
        # The uninstaller copies itself away and runs from there, so that it can remove itself.
        done = prefix.wine(prefix.windows_path(prefix.install_dir / "uninstall.exe"), "/S")
    else:
        done = prefix.wine("msiexec", "/x", prefix.windows_path(installer), "/quiet")
    prefix.wait()
    return done.returncode


def read_version(program):
    done = run([sys.executable, REPO / "packaging" / "windows" / "pe_version.py", program])
    return done.stdout.strip() if done.returncode == 0 else f"unreadable: {done.stderr.strip()}"


def read_bundle_type(program):
    return run(["bash", REPO / "scripts" / "bundle-type.sh", "read", program]).stdout.strip()


def uninstall_entries(prefix, kind):
    """What the user's list of installed programs shows: name, version, publisher and
    whether its icon is there, for every entry of the product."""
    entries = []
    if kind == "nsis":
        for values in prefix.registry(NSIS_ENTRY).values():
            icon = values.get("DisplayIcon", "").rsplit(",", 1)[0]
            entries.append({"name": values.get("DisplayName"), "version": values.get("DisplayVersion"),
                            "publisher": values.get("Publisher"), "icon": windows_file_exists(prefix, icon),
                            "uninstall": values.get("QuietUninstallString", "")})
        return entries
    properties = {key.split("\\")[-2]: values for key, values in prefix.registry(MSI_USER_DATA).items()
                  if key.endswith("\\InstallProperties")}
    for key, values in prefix.registry(MSI_USER_PRODUCTS).items():
        if values.get("ProductName") != "Vontaro":
            continue
        data = properties.get(key.split("\\")[-1], {})
        entries.append({"name": values.get("ProductName"), "version": data.get("DisplayVersion"),
                        "publisher": data.get("Publisher"),
                        "icon": windows_file_exists(prefix, values.get("ProductIcon", ""))})
    return entries


def windows_file_exists(prefix, path):
    return path.lower().startswith("c:\\") and prefix.linux_path(path).is_file()


def installed(prefix, kind):
    """The installed shell as the user meets it."""
    state = {"program": None, "loader": (prefix.install_dir / "WebView2Loader.dll").is_file(),
             "shortcut": None, "entries": uninstall_entries(prefix, kind)}
    if prefix.program.is_file():
        state["program"] = {"version": read_version(prefix.program), "bundle_type": read_bundle_type(prefix.program)}
    shortcut = prefix.start_menu / "Vontaro.lnk"
    if shortcut.is_file():
        # The link holds its target's path, in one of the code pages or in UTF-16.
        data = shortcut.read_bytes()
        state["shortcut"] = b"vontaro-desktop.exe" in data or "vontaro-desktop.exe".encode("utf-16-le") in data
    return state


def expect_installed(state, kind, version):
    check_equal(state["program"], {"version": version, "bundle_type": kind}, "the installed program")
    check(state["loader"], "the loader is not beside the program")
    check_equal(state["shortcut"], True, "the Start-menu shortcut Vontaro.lnk to the program")
    check_equal(len(state["entries"]), 1, f"entries of the product in the list of programs: {state['entries']}")
    entry = dict(state["entries"][0])
    entry.pop("uninstall", None)
    check_equal(entry, {"name": "Vontaro", "version": version, "publisher": "Vontaro", "icon": True},
                "the uninstall entry")


def records(path):
    try:
        return [json.loads(line) for line in Path(path).read_text(encoding="utf-8").splitlines() if line.strip()]
    except FileNotFoundError:
        return []


def expect_failed_update_starts_the_shell(prefix, installers, work):
    """A quiet update whose files cannot all be written (here a folder where the
    loader goes) fails with 4 and, as the update asked with /R, starts the installed
    shell again with its arguments: the user, whose shell has just ended for the
    update, gets it back (or, here, its own word that a file is missing)."""
    record = work / "record-failed-update.jsonl"
    loader = prefix.install_dir / "WebView2Loader.dll"
    loader.unlink()
    loader.mkdir()
    done = prefix.wine(prefix.windows_path(installers.path("nsis", installers.new)), "/S", "/R", "/UPDATE",
                       "/ARGS", "--hold", "0", env={"KWB_STAND_IN_RECORD": prefix.windows_path(record)})
    prefix.wait()
    loader.rmdir()
    check_equal(done.returncode, 4, "the failed update's exit code")
    check_equal([(r["arguments"], r["loader"]) for r in records(record) if r["event"] == "started"],
                [(["--hold", "0"], False)], "the shells that ran after the failed update (arguments, loader)")


def test_lifecycle(kind, build, work):
    installers = Installers(build)
    prefix = Prefix(work)
    try:
        kept = prefix.profile / "EBWebView" / "Default" / "Preferences"
        kept.parent.mkdir(parents=True)
        kept.write_text("the user's profile")

        check_equal(install(prefix, kind, installers.path(kind, installers.old)), 0, "the quiet install's exit code")
        expect_installed(installed(prefix, kind), kind, installers.old)
        if kind == "nsis":
            expect_failed_update_starts_the_shell(prefix, installers, work)
            check_equal(install(prefix, kind, installers.path(kind, installers.old)), 0, "the repair's exit code")
            expect_installed(installed(prefix, kind), kind, installers.old)

        # The old shell still runs when the new installer starts: the install waits
        # for it to end instead of failing on its locked program file.
        record = work / "record.jsonl"
        held = prefix.start(prefix.windows_path(prefix.program), "--hold", "4000",
                            env={"KWB_STAND_IN_RECORD": prefix.windows_path(record)})
        wait_until(lambda: any(r["event"] == "started" for r in records(record)), timeout=60,
                   what="the installed shell to start")
        check_equal(install(prefix, kind, installers.path(kind, installers.new)), 0, "the upgrade's exit code")
        check_equal([r["event"] for r in records(record)], ["started", "ended"],
                    "the old shell's run before the upgrade was done")
        held.wait(60)
        state = installed(prefix, kind)
        expect_installed(state, kind, installers.new)
        check(kept.is_file(), "the profile was removed by the upgrade")

        if kind == "msi":
            # An older package refuses to replace a newer one (the launch condition).
            check(install(prefix, kind, installers.path(kind, installers.old)) != 0, "an older package installed")
            expect_installed(installed(prefix, kind), kind, installers.new)
        else:
            check(state["entries"][0]["uninstall"].endswith(r'uninstall.exe" /S'),
                  f"the quiet uninstall command: {state['entries'][0]['uninstall']}")

        check_equal(uninstall(prefix, kind, installers.path(kind, installers.new)), 0, "the uninstall's exit code")
        state = installed(prefix, kind)
        check_equal((state["program"], state["loader"], state["shortcut"], state["entries"]), (None, False, None, []),
                    "what is left after the uninstall (program, loader, shortcut, entries)")
        if prefix.install_dir.exists():
            raise AssertionError(f"the uninstall left {sorted(os.listdir(prefix.install_dir))}")
        check(kept.is_file(), "the profile was removed by the uninstall")
    finally:
        prefix.close()


def msi_table(package, table):
    done = run(["msiinfo", "export", package, table])
    check_equal(done.returncode, 0, f"msiinfo export {table}: {done.stderr}")
    rows = [line.split("\t") for line in done.stdout.replace("\r", "").split("\n")[3:] if line]
    return rows


def test_lint(build, work):
    installers = Installers(build)
    codes = {}
    for version in (installers.old, installers.new):
        package = installers.path("msi", version)
        properties = dict(row[:2] for row in msi_table(package, "Property"))
        codes[version] = (properties["UpgradeCode"], properties["ProductCode"])
        numbers = version.split("-")[0]
        check_equal({k: properties.get(k) for k in ("ProductName", "Manufacturer", "ProductVersion", "ShellVersion",
                                                      "ARPPRODUCTICON", "ALLUSERS", "REINSTALLMODE")},
                    {"ProductName": "Vontaro", "Manufacturer": "Vontaro", "ProductVersion": numbers,
                     "ShellVersion": version, "ARPPRODUCTICON": "vontaro.ico", "ALLUSERS": None,
                     "REINSTALLMODE": "amus"}, f"the properties of {package.name}")
        summary = run(["msiinfo", "suminfo", package]).stdout
        # Word count 10: compressed (2) and installs without elevation (8).
        for line in ("Template: x64;2052", "Source: 10 (a)"):
            check(line in summary.splitlines(), f"{package.name}'s summary lacks {line!r}:\n{summary}")
        directories = {row[0]: (row[1], row[2]) for row in msi_table(package, "Directory")}
        check_equal((directories["INSTALLDIR"], directories["UserPrograms"]),
                    (("UserPrograms", "Vontaro"), ("LocalAppDataFolder", "Programs")), "the install folder")
        shortcuts = [(row[1], row[2], row[4]) for row in msi_table(package, "Shortcut")]
        check_equal(shortcuts, [("ProgramMenuFolder", "Vontaro", "[INSTALLDIR]vontaro-desktop.exe")], "the shortcut")
        actions = {row[0]: row[1:4] for row in msi_table(package, "CustomAction")}
        # 1 + 2048: a DLL from the Binary table; 18 + 192 + 2048: the installed program, not waited for.
        check_equal(actions, {"WaitForShell": ["2049", "InstallHelper", "WaitForShell"],
                              "WebView2Notice": ["2113", "InstallHelper", "WebView2Notice"],
                              "LaunchShell": ["2258", "Program", "[LAUNCHAPPARGS]"]}, "the custom actions")
        sequence = {row[0]: (row[1], int(row[2])) for row in msi_table(package, "InstallExecuteSequence")}
        order = ["CostFinalize", "WaitForShell", "InstallValidate", "RemoveExistingProducts", "InstallInitialize",
                 "InstallFiles", "InstallFinalize", "LaunchShell"]
        check_equal(sorted(order, key=lambda a: sequence[a][1]), order, "the order of the install's actions")
        check_equal(sequence["LaunchShell"][0], 'AUTOLAUNCHAPP ~= "True" AND NOT REMOVE', "when the shell is started")
        check_equal([row[1:5] + row[6:] for row in msi_table(package, "Upgrade")],
                    [["", numbers, "", "513", "OLDERFOUND"], [numbers, "", "", "2", "NEWERFOUND"]],
                    "the Upgrade table")
        check_equal(msi_table(package, "LaunchCondition"), [["NOT NEWERFOUND", "已经安装了更新版本的 Vontaro。"]],
                    "the launch condition")
        extracted = work / f"msi-{version}"
        extracted.mkdir()
        check_equal(run(["msiextract", "-C", extracted, package]).returncode, 0, "msiextract")
        program = extracted / "Programs" / "Vontaro" / "vontaro-desktop.exe"
        check_equal((read_version(program), read_bundle_type(program)), (version, "msi"), "the MSI package's program")

        setup = installers.path("nsis", version)
        check_equal(read_version(setup), version, "the NSIS installer's version resource")
        # The stub's manifest: per user, no elevation asked for.
        check(b'level="asInvoker"' in setup.read_bytes(), "the NSIS installer asks for more than the user's rights")
        listing = run(["7zz", "l", "-slt", setup]).stdout
        names = {line[7:] for line in listing.splitlines() if line.startswith("Path = ")}
        for name in ("vontaro-desktop.exe", "WebView2Loader.dll", "$PLUGINSDIR/install-helper.dll"):
            check(name in names, f"{setup.name} lacks {name}: {sorted(names)}")
        program = work / f"nsis-{version}.exe"
        program.write_bytes(subprocess.run(["7zz", "e", "-so", str(setup), "vontaro-desktop.exe"],
                                           capture_output=True, check=True).stdout)
        check_equal((read_version(program), read_bundle_type(program)), (version, "nsis"), "the NSIS installer's program")
    check_equal(codes[installers.old][0], codes[installers.new][0], "the upgrade code across versions")
    check(codes[installers.old][1] != codes[installers.new][1], "two versions with one product code")

    # The program's own installers: the program of the build and the SDK's loader as they are.
    build = Path(build)
    loader = (build / "WebView2Loader.dll").read_bytes()
    for kind in ("nsis", "msi"):
        folder = work / f"program-{kind}"
        folder.mkdir()
        package = installers.program_path(kind)
        if kind == "nsis":
            for name in ("vontaro-desktop.exe", "WebView2Loader.dll"):
                (folder / name).write_bytes(subprocess.run(["7zz", "e", "-so", str(package), name],
                                                           capture_output=True, check=True).stdout)
        else:
            check_equal(run(["msiextract", "-C", folder, package]).returncode, 0, "msiextract")
            for name in ("vontaro-desktop.exe", "WebView2Loader.dll"):
                shutil.move(folder / "Programs" / "Vontaro" / name, folder / name)
        program = folder / "vontaro-desktop.exe"
        check_equal((read_version(program), read_bundle_type(program)), (installers.old, kind),
                    f"the program in {package.name}")
        check((folder / "WebView2Loader.dll").read_bytes() == loader, f"{package.name} carries another loader")


class Release:
    """A release of the new version published with scripts/release.sh and the test
    build's key, served by the update service where the test build looks for it."""

    def __init__(self, build, installers, work):
        self.build = Path(build)
        self.installers = installers
        self.folder = work / "release"
        done = run([REPO / "scripts" / "release.sh", "--package", installers.path("nsis", installers.new),
                    "--package", installers.path("msi", installers.new), "--build-dir", self.build,
                    "--base-url", "https://127.0.0.1:8443/files", "--out", self.folder],
                   env=dict(os.environ, KWB_SIGNING_KEY_FILE=str(self.build / "test-peers" / "update.key")))
        check_equal(done.returncode, 0, f"scripts/release.sh's exit status ({done.stderr})")
        self.document = json.loads((self.folder / "latest.json").read_text(encoding="utf-8"))

    def check_path(self, version):
        return f"/app/api/native/updater/windows/x86_64/{version}"

    def serve(self, service, document=None, files=None):
        """Offers the document (by default the release's own) to the old and the new
        version, and the files (by default the release's) under /files/."""
        www = service.root
        names = files or {p.name: p for p in self.folder.iterdir() if p.name != "latest.json"}
        for name, source in names.items():
            shutil.copyfile(source, www / name)
        (www / "latest.json").write_text(json.dumps(document or self.document), encoding="utf-8")
        routes = {self.check_path(v): {"file": "latest.json"} for v in (self.installers.old, self.installers.new)}
        routes.update({f"/files/{name}": {"file": name} for name in names})
        service.set_routes(routes)


def prepare_chain(build, work):
    installers = Installers(build)
    prefix = Prefix(work)
    prefix.trust(Path(build) / "test-peers" / "ca.pem")
    return installers, prefix


def updater_runs(record):
    return [(r["version"], r["bundle_type"], r["arguments"]) for r in records(record) if r["event"] == "started"]


def test_chain(kind, build, work):
    installers, prefix = prepare_chain(build, work)
    try:
        check_equal(install(prefix, kind, installers.path(kind, installers.old)), 0, "installing the old version")
        release = Release(build, installers, work)
        with UpdateService(Path(build) / "test-peers", work / "www") as service:
            release.serve(service)
            record = work / "record.jsonl"
            env = {"KWB_STAND_IN_RECORD": prefix.windows_path(record)}
            # The updating shell answers, ends, starts the installer and exits with 0; the
            # shell's own arguments reach the restarted shell as they were.
            # Wine's msiexec drops the doubled quotes of a property value (Windows keeps
            # one of each pair), so through the MSI package only words pass whole here.
            arguments = ["--update", "课程 A", 'say "hi"'] if kind == "nsis" else ["--update", "课程"]
            done = prefix.wine(prefix.windows_path(prefix.program), *arguments, env=env)
            check_equal(done.returncode, 0, f"the updating shell's exit code; it recorded {records(record)}")
            prefix.wait()
            old, new = installers.old, installers.new
            check_equal(updater_runs(record), [(old, kind, arguments), (new, kind, arguments)],
                        "the shell's runs: the old one that updated, the new one that the installer started")
            size = installers.path(kind, new).stat().st_size
            check_equal([r.get("reply", r.get("error")) for r in records(record) if r["event"] == "update"],
                        [{"status": "installed", "current_version": old, "version": new, "downloaded_bytes": size,
                          "content_length": size},
                         {"status": "no_update", "current_version": new, "version": None, "downloaded_bytes": 0,
                          "content_length": None}],
                        "the replies: the old shell's install, then what the restarted shell's check found")
            name = installers.path(kind, new).name
            check_equal([r["path"] for r in service.requests()],
                        [f"{release.check_path(old)}?channel=prod&bundle_type={kind}", f"/files/{name}",
                         f"{release.check_path(new)}?channel=prod&bundle_type={kind}"],
                        "the requests: the old shell's check and download, the new shell's check")
        folders = [p for p in prefix.temp.iterdir() if p.name.startswith(f"Vontaro-{new}-updater-")]
        check_equal(len(folders), 1, "update folders in the temporary folder")
        written = folders[0] / f"Vontaro-{new}-installer.{'exe' if kind == 'nsis' else 'msi'}"
        check(written.is_file() and written.read_bytes() == installers.path(kind, new).read_bytes(),
              f"the installer written as {written.name}: {sorted(os.listdir(folders[0]))}")
        expect_installed(installed(prefix, kind), kind, new)
    finally:
        prefix.close()


def test_refused(build, work):
    """Downloads that must not install, each against the installed old version: the
    shell reports the error, keeps running, and nothing is written or started."""
    installers, prefix = prepare_chain(build, work)
    try:
        old, new = installers.old, installers.new
        check_equal(install(prefix, "nsis", installers.path("nsis", old)), 0, "installing the old version")
        release = Release(build, installers, work)
        name = installers.path("nsis", new).name
        tampered = work / "tampered" / name
        tampered.parent.mkdir()
        data = bytearray(installers.path("nsis", new).read_bytes())
        data[len(data) // 2] ^= 0x01
        tampered.write_bytes(bytes(data))
        other = SigningKey.generate(work / "other-key")
        signed_elsewhere = work / "other" / name
        signed_elsewhere.parent.mkdir()
        shutil.copyfile(installers.path("nsis", new), signed_elsewhere)
        own = SigningKey(Path(build) / "test-peers" / "update.key", Path(build) / "test-peers" / "update.pub")
        old_copy = work / "old" / installers.path("nsis", old).name
        old_copy.parent.mkdir()
        shutil.copyfile(installers.path("nsis", old), old_copy)

        def offering(file, signature):
            document = json.loads(json.dumps(release.document))
            for key in ("windows-x86_64-nsis", "windows-x86_64"):
                document["platforms"][key] = {"url": f"https://127.0.0.1:8443/files/{file.name}",
                                              "signature": signature}
            return document, {file.name: file}

        nsis_signature = release.document["platforms"]["windows-x86_64-nsis"]["signature"]
        cases = [
            ("a tampered installer", *offering(tampered, nsis_signature),
             "the update signature does not match the downloaded file"),
            ("an installer signed with another key",
             *offering(signed_elsewhere, other.sign(signed_elsewhere, trusted_comment=f"vontaro-desktop {new}")),
             "the update was signed with another key"),
            # The old release, validly signed as what it is, offered as the new version.
            ("the old release offered as the new one",
             *offering(old_copy, own.sign(old_copy, trusted_comment=f"vontaro-desktop {old}")),
             f"the signature is for version {old}, the service offered {new}"),
        ]
        with UpdateService(Path(build) / "test-peers", work / "www") as service:
            for n, (what, document, files, error) in enumerate(cases):
                release.serve(service, document, files)
                record = work / f"record-{n}.jsonl"
                done = prefix.wine(prefix.windows_path(prefix.program), "--update",
                                   env={"KWB_STAND_IN_RECORD": prefix.windows_path(record)})
                lines = records(record)
                check_equal([r["event"] for r in lines], ["started", "update"], f"{what}: the shell's records")
                got = lines[-1].get("error", "")
                check(got.startswith("下载或安装自动更新失败：") and error in got, f"{what}: the error: {got!r}")
                check_equal(done.returncode, 1, f"{what}: the shell went on to its end")
                prefix.wait()
                check_equal(updater_runs(record), [(old, "nsis", ["--update"])], f"{what}: shells that ran")
                check_equal([p.name for p in prefix.temp.iterdir() if p.name.startswith("Vontaro-")], [],
                            f"{what}: update folders in the temporary folder")
                expect_installed(installed(prefix, "nsis"), "nsis", old)
    finally:
        prefix.close()


def test_release(build, work):
    """scripts/release.sh with the Windows installers: the three platform entries,
    and what --check and the signing refuse."""
    installers = Installers(build)
    old, new = installers.old, installers.new
    key = str(Path(build) / "test-peers" / "update.key")

    def release(*argv):
        return run([REPO / "scripts" / "release.sh", *argv, "--build-dir", build, "--base-url",
                    "https://127.0.0.1:8443/files"], env=dict(os.environ, KWB_SIGNING_KEY_FILE=key))

    published = {}
    for version in (old, new):
        folder = work / "releases" / version
        done = release("--package", installers.path("nsis", version), "--package", installers.path("msi", version),
                       "--out", folder)
        check_equal(done.returncode, 0, f"publishing {version}: {done.stderr}")
        published[version] = json.loads((folder / "latest.json").read_text(encoding="utf-8"))
    platforms = published[new]["platforms"]
    check_equal(sorted(platforms), ["windows-x86_64", "windows-x86_64-msi", "windows-x86_64-nsis"], "the entries")
    check_equal(platforms["windows-x86_64"], platforms["windows-x86_64-nsis"], "the entry without installer kind")
    check_equal(platforms["windows-x86_64-msi"]["url"], f"https://127.0.0.1:8443/files/{installers.path('msi', new).name}",
                "the MSI package's address")

    def forged(name, change):
        folder = work / "forged" / name
        shutil.copytree(work / "releases" / new, folder)
        for f in (work / "releases" / old).iterdir():
            if f.name != "latest.json":
                shutil.copyfile(f, folder / f.name)
        document = json.loads(json.dumps(published[new]))
        change(document["platforms"], published[old]["platforms"])
        (folder / "latest.json").write_text(json.dumps(document), encoding="utf-8")
        return folder

    def offer_old_nsis(entries, olds):
        entries["windows-x86_64-nsis"] = entries["windows-x86_64"] = olds["windows-x86_64-nsis"]

    def swap(entries, _):
        entries["windows-x86_64-msi"], entries["windows-x86_64-nsis"] = entries["windows-x86_64-nsis"], entries["windows-x86_64-msi"]
        entries["windows-x86_64"] = entries["windows-x86_64-nsis"]

    cases = [
        ("the old installer offered as the new version", forged("old-nsis", offer_old_nsis),
         f"is version {old}, the document offers {new}"),
        ("the entries of the two kinds swapped", forged("swapped", swap), "which is no nsis file"),
        ("the entry without kind another than the NSIS one",
         forged("fallback", lambda entries, _: entries.update({"windows-x86_64": entries["windows-x86_64-msi"]})),
         "the entry windows-x86_64 is not the entry windows-x86_64-nsis"),
    ]
    for what, folder, says in cases:
        done = run([REPO / "scripts" / "release.sh", "--check", folder, "--build-dir", build])
        check(done.returncode != 0 and says in done.stderr, f"--check of {what}: {done.returncode} {done.stderr!r}")
    done = release("--package", installers.path("nsis", new), "--package", installers.path("msi", old),
                   "--out", work / "mixed", "--force")
    check(done.returncode != 0 and f"is version {old}" in done.stderr, f"two versions signed together: {done.stderr!r}")
    check(not (work / "mixed" / "latest.json").exists(), "a document was written for two versions")


TESTS = {
    "lint": lambda build, work: test_lint(build, work),
    "release": lambda build, work: test_release(build, work),
    "lifecycle.nsis": lambda build, work: test_lifecycle("nsis", build, work),
    "lifecycle.msi": lambda build, work: test_lifecycle("msi", build, work),
    "chain.nsis": lambda build, work: test_chain("nsis", build, work),
    "chain.msi": lambda build, work: test_chain("msi", build, work),
    "chain.refused": lambda build, work: test_refused(build, work),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("test", choices=sorted(TESTS))
    parser.add_argument("--build", required=True, help="the windows preset's build folder")
    parser.add_argument("--keep", action="store_true", help="keep the test's folder (and its Wine prefix)")
    args = parser.parse_args()
    if args.test.startswith("chain."):
        isolate_network()
    work = Path(tempfile.mkdtemp(prefix=f"kwb-wine-{args.test}-"))
    started = time.monotonic()
    try:
        TESTS[args.test](Path(args.build).resolve(), work)
    except AssertionError as failure:
        print(f"FAILED: {args.test}: {failure}", file=sys.stderr)
        return 1
    except (HarnessError, subprocess.TimeoutExpired, OSError) as problem:
        print(f"PROBLEM: {args.test}: {problem}", file=sys.stderr)
        return 2
    finally:
        if args.keep:
            print(f"kept {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"passed: {args.test} ({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
