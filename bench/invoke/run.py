#!/usr/bin/env python3
"""Page-call figures of the shell, next to the bare transport.

  round trip  median µs per call of a cheap call, timed in the page in batches of
              100 (performance.now() has 1 ms resolution), 10,000 calls each:
              bare transport, a refused call, open_external_url with an invalid text
  load        10,000 sequential calls: every one answered, UI-process RSS growth
              after a warm-up of 1,000
  save        save_download_bytes of 10 MiB and 100 MiB, page to file on disk:
              time, and the UI process's peak RSS above its idle RSS; beside it the
              transport's floor (bench/invoke/transport-floor): the same page and
              page script posting the same chunks through the same scheme to a
              handler that only counts them, or writes them to a file as they come
              with the same sync and rename. Each figure is the median of --runs
              runs with its range; the kinds take turns within each run, and the
              save is given as its ratio to each floor within a run (median, range).

    python3 bench/invoke/run.py --build build/release [--skip-save] [--skip-calls] [--runs 5]
    python3 bench/invoke/run.py --build build/dev --largest   # the largest accepted call of each kind
    python3 bench/invoke/run.py --build build/dev --largest number,filename   # only those kinds
"""
import argparse, http.server, json, os, shutil, signal, statistics, subprocess, sys, tempfile, threading, time, urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from common import ensure_display, isolate_network  # noqa: E402

LOOP = """
async function batches(call, count) {
  const perCall = [];
  for (let b = 0; b < count / 100; b++) {
    const t0 = performance.now();
    for (let i = 0; i < 100; i++) { try { await call(); } catch (e) {} }
    perCall.push((performance.now() - t0) * 10);  // µs per call
  }
  perCall.sort((a, b) => a - b);
  return perCall[perCall.length >> 1];
}
function report(path, value) { return fetch(path, {method: "POST", body: JSON.stringify(value)}); }
"""

PAGES = {
    "/bare": LOOP + """
const call = () => fetch("bench-ipc://localhost/json/x", {method: "POST", body: "{}", headers: {"Content-Type": "text/plain"}}).then(r => r.text());
(async () => { await batches(call, 1000); report("/result", {bare: await batches(call, 10000)}); })();
""",
    "/app/roundtrip": LOOP + """
const inv = window.__KWB_NATIVE__.core.invoke;
const refused = () => inv("no_such_command", {});
const invalid = () => inv("open_external_url", {url: "not a url"});
(async () => {
  await batches(refused, 1000);
  const r = await batches(refused, 10000);
  const v = await batches(invalid, 10000);
  report("/result", {refused: r, invalid: v});
})();
""",
    "/app/load": LOOP + """
const inv = window.__KWB_NATIVE__.core.invoke;
(async () => {
  let answered = 0;
  const one = async () => { try { await inv("open_external_url", {url: "not a url"}); } catch (e) { answered++; } };
  for (let i = 0; i < 1000; i++) await one();
  await report("/phase", "warm");
  answered = 0;
  for (let i = 0; i < 10000; i++) await one();
  await new Promise(r => setTimeout(r, 500));
  report("/result", {answered: answered});
})();
""",
    "/app/save": """
const inv = window.__KWB_NATIVE__.core.invoke;
function report(path, value) { return fetch(path, {method: "POST", body: JSON.stringify(value)}); }
(async () => {
  const mib = Number(new URLSearchParams(location.search).get("mib"));
  const tb = performance.now();
  const bytes = new Array(mib * 1048576);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
  const built = performance.now() - tb;
  await report("/phase", "ready");
  const t0 = performance.now();
  let reply;
  try { reply = await inv("save_download_bytes", {bytes: bytes, filename: "bench.bin"}); } catch (e) { reply = "error: " + e; }
  report("/result", {ms: performance.now() - t0, built: built, reply: reply});
})();
""",
    # The engine's own share: the same large body to a scheme that answers unread.
    "/bare/largest": """
function report(path, value) { return fetch(path, {method: "POST", body: JSON.stringify(value)}); }
const mib = Number(new URLSearchParams(location.search).get("mib"));
const post = (body) => fetch("bench-ipc://localhost/json/x", {method: "POST", body: body}).then(r => r.text());
(async () => {
  for (let i = 0; i < 20; i++) await post("{}");
  await report("/phase", "ready");
  await new Promise(r => setTimeout(r, 300));
  const t0 = performance.now();
  await post('{"url":"' + "x".repeat(mib * 1048576 - 10) + '"}');
  report("/result", {ms: performance.now() - t0, slowest: 0, reply: ""});
})();
""",
    # The largest call of each kind that the transport and the decoder accept, sent by
    # hand; beside it the page times cheap calls, whose slowest round trip is the
    # longest the UI thread was busy with the large one.
    "/app/largest": """
function report(path, value) { return fetch(path, {method: "POST", body: JSON.stringify(value)}); }
const MIB = 1048576;
const post = (path, body) => fetch("kwb-ipc://localhost/" + path, {method: "POST", body: body}).then(r => r.text());
const kind = new URLSearchParams(location.search).get("kind");
const mib = Number(new URLSearchParams(location.search).get("mib"));
async function large() {
  if (kind === "deep") return post("json/open_external_url", '{"url":' + "[".repeat(mib * MIB / 2) + "]".repeat(mib * MIB / 2) + "}");
  if (kind === "text") return post("json/open_external_url", '{"url":"' + "x".repeat(mib * MIB - 10) + '"}');
  if (kind === "number") return post("json/open_external_url", '{"url":' + "1".repeat(mib * MIB - 8) + "}");
  if (kind === "filename")
    return post("json/save_download_bytes", '{"bytes":[1],"filename":"' + "x".repeat(mib * MIB - 30) + '.txt"}');
  if (kind === "json_bytes") {
    const head = '{"filename":"bench.bin","bytes":[', tail = '0]}';
    const body = head + "255,".repeat((mib * MIB - head.length - tail.length) >> 2) + tail;
    return post("json/save_download_bytes", body);
  }
  const total = mib * MIB, id = "bench-" + Date.now(), chunk = new Uint8Array(4 * MIB).fill(7);
  for (let sent = 0; sent < total; sent += chunk.length) await post("chunk/save_download_bytes/" + id + "/" + total, chunk);
  return post("bytes/save_download_bytes/" + id, '{"filename":"bench.bin"}');
}
(async () => {
  for (let i = 0; i < 20; i++) await post("json/open_external_url", '{"url":"not a url"}');
  await report("/phase", "ready");
  await new Promise(r => setTimeout(r, 300));
  const t0 = performance.now();
  let done = false, slowest = 0, reply;
  const big = large().then(r => { reply = r; done = true; });
  while (!done) {
    const t = performance.now();
    await post("json/open_external_url", '{"url":"not a url"}');
    slowest = Math.max(slowest, performance.now() - t);
  }
  await big;
  report("/result", {ms: performance.now() - t0, slowest: slowest, reply: String(reply).slice(0, 200)});
})();
""",
}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        script = PAGES.get(path, "")
        body = ("<!doctype html><meta charset=utf-8><title>bench</title><script>%s</script>" % script).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        value = json.loads(self.rfile.read(length) or b"null")
        self.server.events.put((urllib.parse.urlsplit(self.path).path, value))
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()


def status_kib(pid, field):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def run(command, env, server, handle):
    import queue
    server.events = queue.Queue()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=open(os.environ.get("KWB_BENCH_STDERR", os.devnull), "ab"), start_new_session=True)
    try:
        while True:
            path, value = server.events.get(timeout=600)
            done = handle(proc.pid, path, value)
            if done is not None:
                return done
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)


def calls(env, server, shell, bare, result):
    b = run([bare, "http://127.0.0.1:8000/bare"], env, server, result)["bare"]
    s = run([shell], dict(env, KWB_KESTRIN_DESKTOP_URL="http://127.0.0.1:8000/app/roundtrip"), server, result)
    print("round trip, median µs per call (10,000 calls, batches of 100):")
    print("  bare transport          %7.1f" % b)
    print("  refused call            %7.1f   %.2fx bare" % (s["refused"], s["refused"] / b))
    print("  open_external_url bad   %7.1f   %.2fx bare" % (s["invalid"], s["invalid"] / b))

    rss = {}
    def load(pid, path, value):
        if path == "/phase":
            rss["warm"] = status_kib(pid, "VmRSS")
        elif path == "/result":
            rss["done"] = status_kib(pid, "VmRSS")
            return value
    answered = run([shell], dict(env, KWB_KESTRIN_DESKTOP_URL="http://127.0.0.1:8000/app/load"), server, load)
    print("load: %d of 10000 calls answered; UI RSS after warm-up %.1f MiB, after 10,000 calls %.1f MiB (growth %.2f MiB)" % (
        answered["answered"], rss["warm"] / 1024, rss["done"] / 1024, (rss["done"] - rss["warm"]) / 1024))


def peak_above_idle(command, env, server, on_phase=None, on_result=None):
    """Runs command until its page posts /result: that value, and the UI process's
    peak RSS above its RSS when the page posted /phase (its array or text ready), KiB."""
    seen = {}
    def handle(pid, path, value):
        if path == "/phase":
            seen["idle"] = status_kib(pid, "VmRSS")
            if on_phase:
                on_phase(pid)
        elif path == "/result":
            seen["peak"] = status_kib(pid, "VmHWM")
            if on_result:
                on_result()
            return value
    out = run(command, env, server, handle)
    return out, seen["peak"] - seen["idle"]


def save_once(command_and_env, server):
    """One save: the page's reply and time, and the UI process's peak RSS above idle (KiB)."""
    command, env = command_and_env
    return peak_above_idle(command, env, server)


def largest(shell, bare, env, server, kinds=None):
    """UI peak RSS above idle per byte of the call's text, and the slowest cheap call
    beside it, for the largest accepted call of each kind; first what the engine
    alone holds to carry such a body to a scheme handler that never reads it."""
    for mib in (16, 64) if not kinds else ():
        _, above = peak_above_idle([bare, "http://127.0.0.1:8000/bare/largest?mib=%d" % mib], env, server)
        above /= 1024
        print("%-40s UI peak RSS %7.1f MiB above idle (%.2fx the text)" % (
            "bare transport, %d MiB body unread" % mib, above, above / mib))
    tick = os.sysconf("SC_CLK_TCK")

    def busy_sampler(pid, out, stop):
        """The UI thread's (the process's first thread's) CPU time during the call, and
        the longest stretch in which it ran at least half of the time, sampled every
        100 ms (the clock ticks in 10 ms)."""
        last_cpu, last_wall, run_start, longest, first = None, None, None, 0.0, None
        while not stop.is_set():
            try:
                fields = open("/proc/%d/task/%d/stat" % (pid, pid)).read().rsplit(")", 1)[1].split()
            except OSError:
                break
            cpu, wall = (int(fields[11]) + int(fields[12])) / tick, time.monotonic()
            first = cpu if first is None else first
            out["cpu"] = cpu - first
            if last_cpu is not None:
                if cpu - last_cpu >= 0.5 * (wall - last_wall):
                    run_start = last_wall if run_start is None else run_start
                    longest = max(longest, wall - run_start)
                else:
                    run_start = None
            last_cpu, last_wall = cpu, wall
            time.sleep(0.1)
        out["busy"] = longest

    for kind, mib, what in (("deep", 64, "refused: 64 MiB of brackets as the URL"),
                            ("text", 16, "arguments without bytes (16 MiB URL)"),
                            ("number", 64, "a 64 MiB number as the URL"),
                            ("filename", 15, "a 15 MiB suggested file name, saved"),
                            ("json_bytes", 512, "bytes as JSON text (512 MiB)"),
                            ("chunks", 512, "bytes in raw chunks (512 MiB)")):
        if kinds and kind not in kinds:
            continue
        seen, stop = {}, threading.Event()
        def sample(pid):
            threading.Thread(target=busy_sampler, args=(pid, seen, stop), daemon=True).start()
        url = "http://127.0.0.1:8000/app/largest?kind=%s&mib=%d" % (kind, mib)
        out, above = peak_above_idle([shell], dict(env, KWB_KESTRIN_DESKTOP_URL=url), server, sample, stop.set)
        time.sleep(0.1)
        above /= 1024
        print("%-40s %6.0f ms; UI peak RSS %7.1f MiB above idle (%.2fx the text); slowest cheap call beside it %6.0f ms;"
              " UI thread: %5.0f ms CPU, busy at most %5.0f ms" % (
                  what, out["ms"], above, above / mib, out["slowest"], seen.get("cpu", 0) * 1000,
                  seen.get("busy", 0) * 1000))
        print("    reply: %s" % out["reply"][:120])
        saved = os.path.join(env["HOME"], "Downloads")
        for name in os.listdir(saved):
            os.unlink(os.path.join(saved, name))



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--skip-save", action="store_true")
    parser.add_argument("--largest", nargs="?", const="", metavar="KINDS",
                        help="only the largest call of each kind, or of the kinds named (deep,text,number,filename,"
                             "json_bytes,chunks); the engine's share only with all")
    parser.add_argument("--skip-calls", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if args.largest is not None:
        isolate_network()
    helpers = ensure_display()
    server = Server(("127.0.0.1", 8000), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp()
    os.makedirs(home + "/Downloads")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config")
    shell = os.path.join(args.build, "vontaro-desktop")
    bare = os.path.join(args.build, "bench/invoke/bare-transport")
    try:
        if args.largest is not None:
            largest(shell, bare, env, server, [k for k in args.largest.split(",") if k])
            return
        result = lambda pid, path, value: value if path == "/result" else None
        if not args.skip_calls:
            calls(env, server, shell, bare, result)
        if not args.skip_save:
            floor = os.path.join(args.build, "bench/invoke/transport-floor")
            url = "http://127.0.0.1:8000/app/save?mib=%d"
            kinds = [("save", lambda mib: ([shell], dict(env, KWB_KESTRIN_DESKTOP_URL=url % mib))),
                     ("floor: count", lambda mib: ([floor, "count", url % mib], env)),
                     ("floor: write", lambda mib: ([floor, "write", url % mib], env))]
            print("save, page to disk: median of %d runs [range]; peak UI RSS above idle" % args.runs)
            for mib in (10, 100):
                # The kinds take turns within each run, so that a change in the
                # machine's load falls on all of them alike; each ratio is taken within
                # one run, and the median of those is given.
                ms, above, built = ({name: [] for name, _ in kinds} for _ in range(3))
                for _ in range(args.runs):
                    for name, command in kinds:
                        out, peak = save_once(command(mib), server)
                        reply = out["reply"]
                        if isinstance(reply, str) and os.path.exists(reply):
                            assert os.path.getsize(reply) == mib * 1048576, reply
                            os.unlink(reply)
                        elif reply != mib * 1048576:
                            raise SystemExit("%s %d MiB: %r" % (name, mib, reply))
                        ms[name].append(out["ms"])
                        built[name].append(out["built"])
                        above[name].append(peak / 1024)
                for name, _ in kinds:
                    print("  %3d MiB %-13s %6.0f ms [%4.0f-%4.0f]  peak %6.1f MiB [%5.1f-%5.1f] = %.2fx the file  (array built in %.0f ms)" % (
                        mib, name, statistics.median(ms[name]), min(ms[name]), max(ms[name]),
                        statistics.median(above[name]), min(above[name]), max(above[name]),
                        statistics.median(above[name]) / mib, statistics.median(built[name])))
                ratios = {floor: sorted(a / b for a, b in zip(ms["save"], ms[floor])) for floor in ("floor: write", "floor: count")}
                print("  %3d MiB save = %.2fx floor: write [%.2f-%.2f], %.2fx floor: count [%.2f-%.2f] (run by run)" % (
                    mib, statistics.median(ratios["floor: write"]), ratios["floor: write"][0], ratios["floor: write"][-1],
                    statistics.median(ratios["floor: count"]), ratios["floor: count"][0], ratios["floor: count"][-1]))
    finally:
        server.shutdown()
        for p in helpers:
            p.terminate()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
