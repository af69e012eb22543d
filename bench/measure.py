#!/usr/bin/env python3
"""Measures the program against its floors, in interleaved rounds, and prints the ratios.

Run through bench/run.sh, which builds everything and provides the X server, the D-Bus session
and a private home. Figures (medians over the rounds, with the spread min-max):

  start    start of the process to its first painted frame (bench-first-paint)
  memory   resident pages of the whole process tree 5 s after that frame, every page counted
           once however many processes of the tree map it (page frame numbers, /proc/PID/pagemap)
  cpu      user + system CPU of the whole tree from start to that moment
  bridge   p50 / p99 of one call from the page to the native side and back, 2,000 calls
           (program: app_version through the bridge; floor: a POST to the bare page's own
           scheme answered with a fixed text), measured inside the page with performance.now()
  usage    the 12-window usage summary as a whole command-driver process against a loopback
           gateway, against a plain libcurl loop of the same 12 requests over one connection
  lists    (only with --only lists) long gateway lists in the real window: the key dialog with
           many keys and groups, the orders dialog with an oversized answer; the figures are the
           page's own (time to open, web-process memory growth, rendered rows) and have no floor.
           bench/lists.mjs does the measuring, with the loopback build of the end-to-end run.

The start, memory and cpu floors are the bare window with WebKit's default settings and the bare
window in the program's compositing mode. This is a benchmark, not a test: it never fails on a
figure. The machine may be shared; the rounds interleave the programs so that load falls on all
of them alike, and the medians are what count.
"""
import argparse
import array
import glob
import json
import os
import random
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

PAGE = os.sysconf("SC_PAGE_SIZE")
TICKS = os.sysconf("SC_CLK_TCK")
PFN_MASK = (1 << 55) - 1
TITLE = "岚汀驿助手"


# ---- processes -------------------------------------------------------------------------------

def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        s = f.read()
    # The command name may hold blanks and parentheses: split after its last ")".
    return s[s.rindex(")") + 2:].split()


def process_tree(root):
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            ppid = int(stat_fields(int(d))[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        if os.path.exists(f"/proc/{p}"):
            out.append(p)
        todo.extend(children.get(p, []))
    return out


def tree_cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            f = stat_fields(p)
        except OSError:
            continue
        # utime stime cutime cstime (fields 14-17 of stat; indexes after the name)
        total += int(f[11]) + int(f[12]) + int(f[13]) + int(f[14])
    return total / TICKS


def tree_memory_bytes(pids):
    """Resident pages of the tree, each physical page once (falls back to the sum of PSS)."""
    frames = set()
    seen_frame = False
    pss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1]) * 1024
            ranges = []
            with open(f"/proc/{p}/smaps") as f:
                current = None
                for line in f:
                    head = line.split()
                    if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                        lo, hi = head[0].split("-")
                        current = (int(lo, 16), int(hi, 16))
                    elif head[0] == "Rss:" and current and int(head[1]) > 0:
                        ranges.append(current)
            with open(f"/proc/{p}/pagemap", "rb") as pm:
                for lo, hi in ranges:
                    pm.seek(lo // PAGE * 8)
                    entries = array.array("Q", pm.read((hi - lo) // PAGE * 8))
                    for i, e in enumerate(entries):
                        if e >> 63:  # present
                            pfn = e & PFN_MASK
                            if pfn:
                                seen_frame = True
                                frames.add(pfn)
                            else:
                                frames.add((p, lo + i * PAGE))
        except (OSError, ValueError):
            continue
    return len(frames) * PAGE if seen_frame else pss


def end_tree(root):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        pids = process_tree(root)
        if not pids:
            break
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)
    try:
        os.waitpid(root, 0)
    except OSError:
        pass


# ---- start, memory, cpu ----------------------------------------------------------------------

def launch(cmd, tools, idle_seconds):
    """Starts cmd and returns (start ms, memory bytes, cpu seconds) or None on timeout."""
    # bench-first-paint forks the program in a group of its own and leaves it running.
    first = subprocess.Popen([os.path.join(tools, "bench-first-paint"), TITLE, "30000", *cmd],
                             stdout=subprocess.PIPE, text=True, start_new_session=False)
    out, _ = first.communicate()
    fields = dict(kv.split("=") for kv in out.split())
    pid, paint = int(fields["pid"]), float(fields["paint_ms"])
    if paint < 0:
        end_tree(pid)
        return None
    time.sleep(idle_seconds)
    pids = process_tree(pid)
    cpu = tree_cpu_seconds(pids)
    mem = tree_memory_bytes(pids)
    end_tree(pid)
    time.sleep(0.3)  # the bus name and the X windows go away
    return paint, mem, cpu


# ---- bridge ----------------------------------------------------------------------------------

# performance.now() is clamped (1 ms in WebKit for pages that are not cross-origin isolated),
# coarser than a bridge call. Each call therefore starts on a tick edge, and after it the page
# counts spins of performance.now() to the next edge; the spin rate of the tick just before the
# call turns that count into the part of a tick that the clamp hid.
BRIDGE_SCRIPT = """
const [url, body, n, warm, done] = arguments;
const now = () => performance.now();
function toEdge() { const v = now(); let w, k = 0; while ((w = now()) === v) k++; return [k, w, w - v]; }
(async () => {
  const times = [];
  for (let i = 0; i < n + warm; i++) {
    toEdge();
    const [rate, t0, tick] = toEdge();  // spins in one whole tick; ends on an edge
    const r = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json', 'X-Qv-Bridge': '1'}, body});
    const v = await r.json();
    const [left, t1] = toEdge();
    if (!v.ok) throw new Error('bridge answered ' + JSON.stringify(v));
    if (i >= warm) times.push(t1 - t0 - Math.min(1, left / Math.max(1, rate)) * tick);
  }
  done(times);
})().catch((e) => done(String(e)));
"""


class Driver:
    def __init__(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        # Both programs allow automation only with their switch; the start figures run without it.
        env = dict(os.environ, QUENVARA_AUTOMATION="1", BENCH_AUTOMATION="1")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def call(self, method, path, body=None, timeout=180):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"null")["value"]

    def bridge_times(self, browser, binary, args, url, body, calls, warm=50):
        caps = {"capabilities": {"alwaysMatch": {"browserName": browser,
                                                 "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        sid = self.call("POST", "/session", caps)["sessionId"]
        try:
            self.call("POST", f"/session/{sid}/timeouts", {"script": 170000})
            deadline = time.monotonic() + 30
            while not self.call("GET", f"/session/{sid}/url").startswith(url.split("/")[0] + "//"):
                if time.monotonic() > deadline:
                    raise RuntimeError("the page did not load")
                time.sleep(0.1)
            result = self.call("POST", f"/session/{sid}/execute/async",
                               {"script": BRIDGE_SCRIPT, "args": ["/" + url.split("/", 3)[3], body, calls, warm]})
        finally:
            try:
                self.call("DELETE", f"/session/{sid}", timeout=20)
            except Exception:
                pass
            for p in process_tree(self.proc.pid):
                if p != self.proc.pid:
                    end_tree(p)
            time.sleep(0.3)
        if not isinstance(result, list):
            raise RuntimeError(f"bridge loop failed: {result}")
        return result

    def close(self):
        self.proc.kill()
        self.proc.wait()


def percentile(values, q):
    v = sorted(values)
    k = (len(v) - 1) * q
    lo, hi = int(k), min(int(k) + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


# ---- usage summary ---------------------------------------------------------------------------

def timed(cmd):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ms = (time.perf_counter() - t0) * 1000
    if r.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed: {r.stdout}{r.stderr}")
    return ms


# ---- report ----------------------------------------------------------------------------------

def program_mode(requested):
    if requested != "auto":
        return requested
    # The program's own rule on this machine: no DRI render node means software GL.
    return "never" if not glob.glob("/dev/dri/renderD*") else "default"


def summary(values):
    return statistics.median(values), min(values), max(values)


def fmt(v, unit):
    if unit == "ms":
        return f"{v:.2f} ms" if v < 10 else f"{v:.0f} ms"
    if unit == "MB":
        return f"{v / 1e6:.0f} MB"
    if unit == "s":
        return f"{v:.2f} s"
    return str(v)


def line(name, prog, floor, unit, floor_name):
    pm, plo, phi = summary(prog)
    fm, flo, fhi = summary(floor)
    ratios = [p / f for p, f in zip(prog, floor) if f]
    rm, rlo, rhi = summary(ratios)
    print(f"  {name:<26} {fmt(pm, unit):>9} [{fmt(plo, unit)}–{fmt(phi, unit)}]"
          f"   {floor_name} {fmt(fm, unit):>9} [{fmt(flo, unit)}–{fmt(fhi, unit)}]"
          f"   ratio {pm / fm:.2f}x (per round {rlo:.2f}–{rhi:.2f})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--invoke", required=True)
    ap.add_argument("--tools", required=True, help="folder of the bench programs")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--idle", type=float, default=5.0)
    ap.add_argument("--bridge-calls", type=int, default=2000)
    ap.add_argument("--usage-reps", type=int, default=10)
    ap.add_argument("--program-mode", choices=["auto", "default", "never"], default="auto")
    ap.add_argument("--only", default="start,bridge,usage")
    ap.add_argument("--lists-program", help="the loopback build for the lists figures")
    ap.add_argument("--lists-cases", help="cases for bench/lists.mjs, e.g. keys:10000x2000,orders:10000")
    a = ap.parse_args()
    parts = set(a.only.split(","))
    floor = os.path.join(a.tools, "bench-floor")
    mode = program_mode(a.program_mode)
    same_mode_args = ["--never"] if mode == "never" else []
    print(f"bench: {a.rounds} interleaved rounds; program's compositing mode: {mode}; "
          f"load average at start {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")

    runs = {"program": [a.program], "floor-default": [floor], "floor-never": [floor, "--never"]}
    launches = {k: [] for k in runs}
    bridge = {"program": [], "floor": []}
    usage = {"program": [], "floor": []}

    gateway = None
    if "usage" in parts:
        gateway = subprocess.Popen([os.path.join(a.tools, "bench-gateway")], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        port = int(gateway.stdout.readline())
        base = f"http://127.0.0.1:{port}"
        invoke_cmd = [a.invoke, "recent_usage_summary", json.dumps({"apiBaseUrl": base, "token": "t", "userId": 1})]
        loop_cmd = [os.path.join(a.tools, "bench-curl-loop"), base]
        timed(invoke_cmd)
        timed(loop_cmd)
    driver = Driver() if "bridge" in parts else None

    if "start" in parts:
        # One warm-up launch each: caches and the home's files exist afterwards for all alike.
        for cmd in runs.values():
            launch(cmd, a.tools, 1.0)

    for r in range(a.rounds):
        if "start" in parts:
            order = list(runs)
            random.shuffle(order)
            got = {k: launch(runs[k], a.tools, a.idle) for k in order}
            if all(got.values()):
                for k, v in got.items():
                    launches[k].append(v)
            else:
                print(f"  round {r + 1}: a window did not paint within 30 s; round dropped", file=sys.stderr)
        if "bridge" in parts:
            pair = [("program", lambda: driver.bridge_times(
                        "quenvara-assistant", a.program, [], "quenvara://localhost/__bridge/invoke",
                        json.dumps({"cmd": "app_version", "args": {}}), a.bridge_calls)),
                    ("floor", lambda: driver.bridge_times(
                        "bench-floor", floor, same_mode_args, "bench://localhost/echo",
                        json.dumps({"cmd": "app_version", "args": {}}), a.bridge_calls))]
            random.shuffle(pair)
            got = {k: f() for k, f in pair}
            for k, t in got.items():
                bridge[k].append((percentile(t, 0.5), percentile(t, 0.99)))
        if "usage" in parts:
            p, f = [], []
            for _ in range(a.usage_reps):
                p.append(timed(invoke_cmd))
                f.append(timed(loop_cmd))
            usage["program"].append(statistics.median(p))
            usage["floor"].append(statistics.median(f))
        print(f"  round {r + 1}/{a.rounds} done", file=sys.stderr)

    if driver:
        driver.close()
    if gateway:
        gateway.stdin.close()
        gateway.wait()

    print("figure                        program [spread]            floor [spread]                  ratio")
    if launches["program"]:
        same = "floor-never" if mode == "never" else "floor-default"
        for i, (name, unit) in enumerate([("start → first paint", "ms"), ("memory 5 s after paint", "MB"),
                                          ("CPU start → idle", "s")]):
            prog = [v[i] for v in launches["program"]]
            line(name, prog, [v[i] for v in launches["floor-default"]], unit, "bare/default")
            if same != "floor-default":
                line(name, prog, [v[i] for v in launches[same]], unit, f"bare/{mode:<7}")
    if bridge["program"]:
        for i, q in enumerate(["p50", "p99"]):
            line(f"bridge {q} ({a.bridge_calls} calls)", [v[i] for v in bridge["program"]],
                 [v[i] for v in bridge["floor"]], "ms", f"bare/{mode:<7}")
    if usage["program"]:
        line("usage summary (12 req.)", usage["program"], usage["floor"], "ms", "curl loop   ")

    if "lists" in parts:
        cmd = ["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "lists.mjs"),
               "--program", a.lists_program, "--rounds", str(a.rounds)]
        if a.lists_cases:
            cmd += ["--cases", a.lists_cases]
        print("long lists in the real window (medians, spread min-max):", flush=True)
        subprocess.run(cmd, check=True)


if __name__ == "__main__":
    main()
