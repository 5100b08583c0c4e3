#!/usr/bin/env python3
"""Runs one of the updater's Windows test programs beside its real peers.

    windows_service.py <runner> [runner arguments...] <program.exe> [arguments...]

A Windows program under Wine cannot start the Linux peers itself, so this does it
on the Linux side, fresh for every run: a test certificate authority and a server
certificate for 127.0.0.1 made with openssl, a second authority that nothing
trusts, minisign keys and signatures made with minisign, and two update services
(update_server.py) on ephemeral loopback ports sharing one folder: one with the
trusted certificate and a stranger whose certificate the other authority issued.
The folder is handed over in KWB_UPDATE_SERVICE (service.json names the ports);
the test adds test-ca.der to the Wine prefix's certificate store itself. Listing
the tests (--gtest_list_tests) needs none of it.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(*argv):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_authority(folder, name):
    key, pem = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", pem, "-days", "2", "-subj", "/CN=" + name)
    return key, pem


def make_server_certificate(folder, name, authority):
    ca_key, ca_pem = authority
    key, csr, pem = (os.path.join(folder, name + ext) for ext in (".key", ".csr", ".pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        # Wine matches the host only against DNS names, so the address is one too.
        f.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
        "-out", csr, "-subj", "/CN=127.0.0.1")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
        "-days", "2", "-extfile", ext)
    return pem, key


def sign(secret, path, out, legacy):
    argv = ["minisign", "-S", "-s", secret, "-m", path, "-x", out, "-t", "release"]
    run(*argv + (["-l"] if legacy else []))


def prepare(folder, program):
    www = os.path.join(folder, "www")
    os.makedirs(www)
    trusted = make_authority(folder, "test-ca")
    run("openssl", "x509", "-in", trusted[1], "-outform", "DER", "-out", os.path.join(folder, "test-ca.der"))
    servers = {"port": make_server_certificate(folder, "server", trusted),
               "stranger_port": make_server_certificate(folder, "stranger", make_authority(folder, "other-ca"))}
    for name in ("update", "other"):
        run("minisign", "-G", "-W", "-p", os.path.join(folder, name + ".pub"), "-s", os.path.join(folder, name + ".key"))

    # The release: 3 MB of varied bytes, signed both ways with the configured key and
    # once with another; the installer is the stand-in program beside the test.
    with open(os.path.join(www, "release.bin"), "wb") as f:
        f.write(bytes((i * 31 + 7) % 256 for i in range(3_000_000)))
    secret = os.path.join(folder, "update.key")
    release = os.path.join(www, "release.bin")
    sign(secret, release, os.path.join(folder, "release.prehashed.minisig"), False)
    sign(secret, release, os.path.join(folder, "release.legacy.minisig"), True)
    sign(os.path.join(folder, "other.key"), release, os.path.join(folder, "release.other.minisig"), False)
    installer = os.path.join(www, "installer.exe")
    shutil.copyfile(os.path.join(os.path.dirname(program), "record_start.exe"), installer)
    sign(secret, installer, os.path.join(folder, "installer.minisig"), False)
    return www, servers


def start_services(folder, www, servers):
    started, ports = [], {}
    for name, (pem, key) in servers.items():
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "update_server.py"), "--root", www, "--cert", pem,
                              "--key", key], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=open(os.path.join(folder, name + ".log"), "w"))
        started.append(p)
        line = p.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise RuntimeError("update service did not start")
        ports[name] = int(line.split()[1])
    with open(os.path.join(folder, "service.json"), "w") as f:
        json.dump(ports, f)
    return started


def main():
    command = sys.argv[1:]
    if "--gtest_list_tests" in command:
        os.execvp(command[0], command)
    program = next(a for a in command if a.endswith(".exe"))
    folder = tempfile.mkdtemp(prefix="kwb-update-wine-")
    services = []
    try:
        www, servers = prepare(folder, program)
        services = start_services(folder, www, servers)
        env = dict(os.environ, KWB_UPDATE_SERVICE=folder)
        return subprocess.run(command, env=env, stdin=subprocess.DEVNULL).returncode
    except subprocess.CalledProcessError as e:
        print("windows_service.py: %s failed: %s" % (e.cmd[0], e.stderr.decode(errors="replace")), file=sys.stderr)
        return 1
    finally:
        for p in services:
            p.stdin.close()  # the service ends when its standard input closes
            p.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
