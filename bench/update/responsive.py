#!/usr/bin/env python3
"""Responsiveness of the shell while check_and_install_update downloads a large update.

The shell runs as an AppImage (a stamped copy with APPIMAGE set) on the end-to-end
harness's virtual display, with its page on the allowed origin 127.0.0.1:8000 and the
update service on 127.0.0.1:8443, in a network namespace of its own when run as root.
The service offers a signed file of --size-mb random bytes whose middle byte changed
after signing: every update call downloads it whole and verifies it, then fails
without installing or restarting, so the runs can follow one another.

The page times a cheap call that the UI thread answers (open_external_url with a text
that is not a URL, rejected) in batches of --batch calls (performance.now() has 1 ms
resolution): --idle-batches batches with nothing else running, then batches for as
long as one update call is in flight; --runs times. Printed: median µs per call idle
and during the downloads with their ratio (goal: under 2), the slowest single call
of each phase, and the update call's own time.

    python3 bench/update/responsive.py --build build/dev [--runs 5] [--size-mb 100]

The build must be a test build (KWB_TEST_PEERS=ON, as the dev preset), whose update
endpoint, key and certificate authority are those of <build>/test-peers.
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
E2E = ROOT / "tests" / "e2e"
sys.path.insert(0, str(E2E))
sys.path.insert(0, str(ROOT / "bench"))

from common import isolate_network  # noqa: E402
from harness.fixture_server import FixtureSite, Response  # noqa: E402
from harness.session import ALLOWED_PORT, Session  # noqa: E402
from harness.update_service import UpdateService, check_target, make_appimage  # noqa: E402

OFFERED = "/files/Vontaro-9.0.0.AppImage"

PAGE = """<!doctype html><meta charset=utf-8><title>bench</title><script>
const params = new URLSearchParams(location.search);
const inv = window.__KWB_NATIVE__.core.invoke;
const report = (body) => fetch("/report", {method: "POST", body: JSON.stringify(body)});
const cheap = () => inv("open_external_url", {url: "not a url"}).catch(() => null);
const BATCH = Number(params.get("batch"));

// µs per call of one batch, and the slowest call in it (ms, 1 ms resolution).
async function batch() {
  const t0 = performance.now();
  let last = t0, slowest = 0;
  for (let i = 0; i < BATCH; i++) {
    await cheap();
    const now = performance.now();
    slowest = Math.max(slowest, now - last);
    last = now;
  }
  return [(last - t0) * 1000 / BATCH, slowest];
}

(async () => {
  for (let i = 0; i < 20; i++) await batch();  // warm-up
  for (let run = 0; run < Number(params.get("runs")); run++) {
    const idle = [];
    for (let i = 0; i < Number(params.get("idle")); i++) idle.push(await batch());
    let settled = false, outcome;
    const t0 = performance.now();
    const update = inv("check_and_install_update", {})
      .then((v) => { outcome = {ok: true, value: JSON.stringify(v)}; },
            (e) => { outcome = {ok: false, error: String(e)}; })
      .finally(() => { settled = true; });
    const busy = [];
    while (!settled) busy.push(await batch());
    await update;
    await report({kind: "run", idle: idle, busy: busy, update_ms: performance.now() - t0, outcome: outcome});
  }
  report({kind: "done"});
})();
</script>"""


def make_offered_file(service, size):
    """size random bytes, signed, then spoiled in the middle so that verification fails."""
    path = service.root / OFFERED.rsplit("/", 1)[1]
    with open(path, "wb") as f:
        left = size
        while left:
            block = os.urandom(min(left, 1 << 20))
            f.write(block)
            left -= len(block)
    signature = service.key.sign(path)
    with open(path, "r+b") as f:
        f.seek(size // 2)
        byte = f.read(1)
        f.seek(size // 2)
        f.write(bytes([byte[0] ^ 1]))
    return signature


def figures(runs):
    idle = [per_call for r in runs for per_call, _ in r["idle"]]
    busy = [per_call for r in runs for per_call, _ in r["busy"]]
    idle_slowest = max(s for r in runs for _, s in r["idle"])
    busy_slowest = max(s for r in runs for _, s in r["busy"])
    return idle, busy, idle_slowest, busy_slowest


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--batch", type=int, default=50, help="calls per timed batch")
    parser.add_argument("--idle-batches", type=int, default=20)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    program, peers = build / "vontaro-desktop", build / "test-peers"
    if not program.is_file() or not (peers / "update.key").is_file():
        sys.exit(f"{build} holds no test build (vontaro-desktop and test-peers/ from KWB_TEST_PEERS=ON)")
    isolate_network()

    scratch = Path(tempfile.mkdtemp(prefix="kwb-bench-responsive-"))
    try:
        with Session(scratch / "artefacts", str(program), test_peers=peers) as session, \
                UpdateService(peers, scratch / "service") as service, \
                FixtureSite(scratch, port=ALLOWED_PORT, role="bench page") as site:
            size = args.size_mb * 1000 * 1000
            signature = make_offered_file(service, size)
            release = {"version": "9.0.0", "platforms": {
                "linux-x86_64-appimage": {"url": service.url(OFFERED), "signature": signature}}}
            service.set_routes({check_target("appimage"): {"status": 200, "body": json.dumps(release)},
                                OFFERED: {"file": OFFERED.rsplit("/", 1)[1]}})
            site.route("/bench", lambda request: Response(body=PAGE.encode()))
            appimage = make_appimage(program, scratch / "Vontaro.AppImage", marker="bench image")

            query = f"runs={args.runs}&idle={args.idle_batches}&batch={args.batch}"
            run = session.launch(site.url(f"/bench?{query}"), program=appimage, extra_env={"APPIMAGE": str(appimage)})
            site.wait_for_report(lambda r: isinstance(r, dict) and r.get("kind") == "done",
                                 timeout=120 + 60 * args.runs, what="the page's runs")
            runs = [r for r in site.reports() if isinstance(r, dict) and r.get("kind") == "run"]
            run.stop()
            downloads = len(service.requests(OFFERED))

        for r in runs:
            if r["outcome"]["ok"] or "does not match the downloaded file" not in r["outcome"]["error"]:
                sys.exit(f"an update call ended otherwise than after a full download: {r['outcome']}")
        if downloads != args.runs:
            sys.exit(f"the service saw {downloads} downloads for {args.runs} runs")

        idle, busy, idle_slowest, busy_slowest = figures(runs)
        idle_median, busy_median = statistics.median(idle), statistics.median(busy)
        print(f"invoke round trip (open_external_url, rejected on the UI thread), µs per call, "
              f"batches of {args.batch}, {args.runs} runs:")
        print(f"  idle                     median {idle_median:7.1f}  ({len(idle)} batches)")
        print(f"  during the update call   median {busy_median:7.1f}  ({len(busy)} batches)   "
              f"{busy_median / idle_median:.2f}x idle (goal < 2)")
        print(f"  slowest single call      idle {idle_slowest:.0f} ms, during the update call {busy_slowest:.0f} ms")
        update_ms = [r["update_ms"] for r in runs]
        print(f"update call ({args.size_mb} MB download and verification): median {statistics.median(update_ms):.0f} ms "
              f"(min {min(update_ms):.0f}, max {max(update_ms):.0f})")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
