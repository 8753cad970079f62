#!/usr/bin/env bash
# The benchmarks as ratios against references measured in the same run. Called by `./run bench`
# after the release build. Runs every bench_* program (JSON output), the boot benchmark
# (scripts/bench_boot.sh) and prints one line per figure: the figure, its reference, the ratio,
# the aim and whether it is met. Writes to the output folder (default docs/perf/):
#   latest.txt     the machine (CPUs, CPU model, load average) and the lines
#   progress.csv   (tool, seconds, bytes) samples of the fastest 64 x 4 MiB download, ours and curl
#   progress.png   the plot of progress.csv
# The machine may be shared: the load average before and after is part of the output.
# Usage: scripts/bench.sh [--build DIR] [--out DIR] [--runs N]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/release"
OUT="$ROOT/docs/perf"
RUNS=5
while (($#)); do
  case "$1" in
    --build)
      BUILD="$(cd "${2:?--build needs a folder}" 2>/dev/null && pwd)" || { echo "bench: no build folder '$2'" >&2; exit 2; }
      shift
      ;;
    --out) OUT="${2:?--out needs a folder}"; shift ;;
    --runs) RUNS="${2:?--runs needs a number}"; shift ;;
    -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench: unknown option '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --runs needs a whole number above 0" >&2; exit 2; }

for b in msgbus xor frame packupdate download smallfiles manifest; do
  [[ -x "$BUILD/bench/bench_$b" ]] || { echo "bench: $BUILD/bench/bench_$b is missing; build first (./run build)" >&2; exit 1; }
done
[[ -x "$BUILD/bin/devserver" ]] || { echo "bench: $BUILD/bin/devserver is missing; build first" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench: curl is not on PATH (scripts/packages.txt lists it)" >&2; exit 1; }
command -v sha256sum >/dev/null || { echo "bench: sha256sum is not on PATH (coreutils)" >&2; exit 1; }
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

TMP="$(mktemp -d /tmp/bench-run-XXXXXX)"
trap 'rm -rf "$TMP"' EXIT

python3 - "$ROOT" "$BUILD" "$OUT" "$TMP" "$RUNS" <<'EOF'
import csv, json, os, re, statistics, subprocess, sys, threading, time

root, build, out, tmp, runs = sys.argv[1:6]
runs = int(runs)
bench = os.path.join(build, "bench")
env = dict(os.environ, LAUNCHER_BIN_DIR=os.path.join(build, "bin"), TMPDIR=tmp)
log = open(os.path.join(tmp, "bench.log"), "w")
lines = []

def say(text):
    print(text, flush=True)
    lines.append(text)

def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return os.cpu_count(), model

def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

def gbench(name, repetitions, proc=None):
    """Runs bench_<name>; {plain run name: {"s": median seconds, counter: median, ...}}."""
    path = os.path.join(tmp, name + ".json")
    args = [os.path.join(bench, "bench_" + name), "--benchmark_out=" + path,
            "--benchmark_out_format=json"]
    if repetitions > 1:
        args.append(f"--benchmark_repetitions={repetitions}")
    print(f"bench: running bench_{name} ...", file=sys.stderr, flush=True)
    p = proc(args) if proc else subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=env)
    if p.wait() != 0:
        sys.exit(f"bench: bench_{name} failed (exit {p.returncode}); output in {log.name}")
    samples = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            sys.exit(f"bench: {b['name']} failed: {b.get('error_message')}")
        key = re.sub(r"/(min_time|iterations):[0-9.]+|/real_time", "", b["run_name"])
        s = samples.setdefault(key, {})
        s.setdefault("s", []).append(b["real_time"] * SCALE[b["time_unit"]])
        for k, v in b.items():
            if isinstance(v, (int, float)) and k not in ("real_time", "cpu_time", "iterations",
                                                         "repetitions", "repetition_index",
                                                         "threads", "family_index",
                                                         "per_family_instance_index"):
                s.setdefault(k, []).append(v)
    return {k: {c: statistics.median(v) for c, v in s.items()} for k, s in samples.items()}

def t(seconds):
    for unit, f in (("s", 1), ("ms", 1e3), ("us", 1e6), ("ns", 1e9)):
        if seconds * f >= 1 or unit == "ns":
            return f"{seconds * f:.3g} {unit}"

def verdict(ok):
    return "met" if ok else "NOT MET"

cpus, model = machine()
load_start = load()
say(f"machine: {cpus} CPUs, {model}; load average at start {load_start}")
say(f"(a shared machine: figures move with the load; medians of {runs} repetitions unless said)")

# ---- message bus ----
r = gbench("msgbus", runs)
for n in ("1", "8", "64"):
    pub, direct = r[f"BM_Publish/{n}"]["s"], r[f"BM_DirectStdFunction/{n}"]["s"]
    q = pub / direct
    say(f"bus publish, {n:>2} handler(s): {t(pub)} vs direct std::function calls {t(direct)}: "
        f"{q:.2f}x (aim <= 3x) {verdict(q <= 3)}")

# ---- XOR and the bundle stream ----
r = gbench("xor", min(runs, 3))
xor, mem = r["XorInPlace"]["s"], r["Memcpy"]["s"]
say(f"XOR decode in place, 256 MiB: {t(xor)} vs memcpy {t(mem)}: speed {mem / xor:.2f} of memcpy "
    f"(aim >= 1.0) {verdict(mem / xor >= 1.0)}")
bs, rd = r["BundleStreamRead1K"]["s"], r["PosixRead1M"]["s"]
say(f"BundleStream read, 1 KiB blocks, 256 MiB: {t(bs)} vs read() in 1 MiB blocks {t(rd)}: "
    f"speed {rd / bs:.2f} of read() (aim >= 0.5) {verdict(rd / bs >= 0.5)}")

# ---- downloads: the bench program, its download folders sampled while it runs ----
samples = []  # (seconds, tool, bytes or None)
stop = threading.Event()

def folder_bytes(folder):
    """Bytes of the files in `folder`; None when it does not exist."""
    for _ in range(5):
        try:
            entries = list(os.scandir(folder))
        except FileNotFoundError:
            return None
        try:
            return sum(e.stat().st_size for e in entries)
        except FileNotFoundError:  # a .part file renamed meanwhile: list again
            continue
    return None

def sample(pid):
    base = os.path.join(tmp, f"bench-download-{pid}-Bench")
    folders = {"ours": os.path.join(base, "cache"), "curl": os.path.join(base, "curl")}
    while not stop.is_set():
        now = time.monotonic()
        for tool, folder in folders.items():
            samples.append((now, tool, folder_bytes(folder)))
        time.sleep(0.004)

def with_sampler(args):
    p = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=env)
    threading.Thread(target=sample, args=(p.pid,), daemon=True).start()
    return p

r = gbench("download", 1, proc=with_sampler)
stop.set()
d = r["Download64x4MiB"]
n = int(d["curl_processes"])
say(f"download 64 x 4 MiB from the devserver, 8 at once, every byte hashed: {t(d['ours_s'])}, "
    f"CPU {t(d['ours_cpu_s'])} ({int(d['transfer_threads'])} transfer threads); best of 3 each:")
refs = [("curl", "one curl --parallel --parallel-max 8 (no hashing)", 0.9),
        ("curlN", f"{n} curl processes, 8 connections in all (no hashing)", 1.0),
        ("curlsha", "one curl --parallel-max 8, then sha256sum -c of every file", 3.0),
        ("curlNsame", f"{n} curl processes, 8 connections in all, each then sha256sum -c and sync "
         "(fsync) of its files and the folder (the same work)", None)]
for key, what, aim in refs:
    speed = d[f"{key}_s"] / d["ours_s"]
    cpu = d["ours_cpu_s"] / d[f"{key}_cpu_s"]
    goal = f"(aim >= {aim}) {verdict(speed >= aim)}" if aim else "(no aim)"
    say(f"  vs {what}: {t(d[f'{key}_s'])}, CPU {t(d[f'{key}_cpu_s'])}: speed {speed:.2f} "
        f"{goal}; our CPU / its CPU {cpu:.2f}"
        + (f" (aim <= 1.3) {verdict(cpu <= 1.3)}" if key == "curl" else ""))
m = r["PeakRss256MiB"]
say(f"peak resident memory, 256 MiB host-mode download: {m['peak_rss_MiB']:.1f} MiB (growth "
    f"{m['rss_growth_MiB']:.1f} MiB) vs 64 MiB: {m['peak_vs_64MiB']:.2f} (aim < 1) "
    f"{verdict(m['peak_vs_64MiB'] < 1)}")
f = r["FrameWork"]
say(f"longest frame in download work at 60 fps: {f['worst_frame_ms']:.2f} ms vs 16 ms: "
    f"{f['worst_frame_vs_16ms']:.3f} (aim < 1) {verdict(f['worst_frame_vs_16ms'] < 1)}")

# Runs per tool: each time a folder reaches its full size, the run is the stretch of samples
# before it in which the bytes only grew (the folder is emptied between runs). The fastest run
# of each tool is plotted.
def fastest(tool):
    series = [(now, b) for now, name, b in samples if name == tool]
    full = max((b for _, b in series if b is not None), default=0)
    best = []
    for i, (now, b) in enumerate(series):
        if full == 0 or b != full or (i > 0 and series[i - 1][1] == full):
            continue
        j = i
        while j > 0 and series[j - 1][1] is not None and series[j - 1][1] <= series[j][1]:
            j -= 1
        run = series[j : i + 1]
        if run[0][1] > full // 8:
            continue  # a listing missed a file: the start of this run is unknown
        if not best or run[-1][0] - run[0][0] < best[-1][0] - best[0][0]:
            best = run
    return best

with open(os.path.join(out, "progress.csv"), "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["tool", "seconds", "bytes"])
    for tool in ("ours", "curl"):
        run = fastest(tool)
        for now, b in run:
            w.writerow([tool, f"{now - run[0][0]:.4f}", b])
# matplotlib comes from Debian (python3-matplotlib): another python3 first on PATH may lack it.
python = next((py for py in (sys.executable, "/usr/bin/python3")
               if subprocess.run([py, "-c", "import matplotlib"], capture_output=True).returncode == 0),
              sys.executable)
plot = subprocess.run([python, os.path.join(root, "scripts", "plot_progress.py"),
                       os.path.join(out, "progress.csv"), os.path.join(out, "progress.png"),
                       "64 x 4 MiB from the devserver on loopback, 8 at once"],
                      stdout=log, stderr=subprocess.STDOUT)
if plot.returncode != 0:
    print(f"bench: the progress plot failed; see {log.name}", file=sys.stderr)

# ---- many small files ----
r = gbench("smallfiles", 1)
d = r["Download1024x4KiB"]
say(f"download 1024 x 4 KiB, 8 at once, through the real-time loop: {t(d['ours_s'])} vs curl "
    f"--parallel --parallel-max 8 on the same server {t(d['curl_s'])}: speed "
    f"{d['speed_vs_curl']:.2f} of curl (aim >= 1.0, best of 3 each) {verdict(d['speed_vs_curl'] >= 1.0)}")
say(f"  vs that curl, then sha256sum -c and sync (fsync) of every file and the folder (the same "
    f"work): {t(d['curl_same_work_s'])}: speed {d['speed_vs_curl_same_work']:.2f}")
# The download cache flushes every file and its name to disk (curl does not): the same run on a
# memory file system, where a flush costs nothing, shows what the flushes take.
if os.path.isdir("/dev/shm"):
    shm = dict(env, TMPDIR="/dev/shm")
    r = gbench("smallfiles", 1, proc=lambda args: subprocess.Popen(
        args, stdout=log, stderr=subprocess.STDOUT, env=shm))
    d = r["Download1024x4KiB"]
    say(f"  the same in /dev/shm (flushes cost nothing): {t(d['ours_s'])} vs curl {t(d['curl_s'])}: "
        f"speed {d['speed_vs_curl']:.2f} of curl; vs curl + sha256sum + sync "
        f"{t(d['curl_same_work_s'])}: speed {d['speed_vs_curl_same_work']:.2f}")

# ---- first load of a big bundle that must be checked (when the benchmark is built) ----
# One process per variant: the peak memory is the process's.
if os.access(os.path.join(bench, "bench_firstload"), os.X_OK):
    for arg, what in (("0", "plain"), ("1", "scrambled")):
        r = gbench("firstload", 1, proc=lambda args: subprocess.Popen(
            args + [f"--benchmark_filter=FirstLoad/{arg}/"], stdout=log, stderr=subprocess.STDOUT,
            env=env))
        d = next(iter(r.values()))
        text = f"first load of a 64 MiB {what} bundle, asynchronous:"
        if "worst_frame_ms" in d:
            text += (f" longest frame {d['worst_frame_ms']:.2f} ms (aim <= 2 ms) "
                     f"{verdict(d['worst_frame_ms'] <= 2)};")
        if "worst_frame_over_hash" in d:
            text += f" longest frame / one SHA-256 of the file on the main thread {d['worst_frame_over_hash']:.3f};"
        if "peak_over_size" in d:
            text += (f" peak memory growth / bundle size {d['peak_over_size']:.2f} (aim <= 1.2) "
                     f"{verdict(d['peak_over_size'] <= 1.2)}")
        say(text.rstrip(";"))

# ---- manifest lookups ----
r = gbench("manifest", min(runs, 3))
per = {n: r[f"FindAsset/{n}"]["s"] / n for n in (1000, 10000, 30000)}
find, plain = r["FindAsset/30000"]["s"], r["PlainMap/30000"]["s"]
say(f"manifest of 30,000 assets, every asset looked up once: FindAsset {t(find)} vs "
    f"std::unordered_map of the same keys {t(plain)}: {find / plain:.2f}x (aim <= 2) "
    f"{verdict(find / plain <= 2)}")
growth = per[30000] / per[1000]
say(f"FindAsset per lookup at 30,000 vs at 1,000 assets: {t(per[30000])} vs {t(per[1000])}: "
    f"{growth:.2f} (1 when constant, 30 when linear; aim <= 3) {verdict(growth <= 3)}; "
    f"at 10,000: {t(per[10000])}")

# ---- frame loop and the download queue's Update ----
r = gbench("frame", runs)
busy, empty = r["BusyFrame/10000"]["s"], r["EmptyFrame"]["s"]
say(f"frame, 10000 idle components + 10000 waiting flows: {t(busy)} vs a 16 ms frame: "
    f"{busy / 0.016:.4f} (empty frame {t(empty)}; aim < 1) {verdict(busy < 0.016)}")
r = gbench("packupdate", runs)
u100, u1k, u10k = (r[f"Update/{n}"]["s"] for n in (100, 1000, 10000))
fl = r["FloatSum1000"]["s"]
say(f"PackManager::Update, 1000 downloaders (4 transfers each): {t(u1k)} vs a 16 ms frame: "
    f"{u1k / 0.016:.5f} (aim < 0.01) {verdict(u1k / 0.016 < 0.01)}; vs a loop over 1000 floats "
    f"{t(fl)}: {u1k / fl:.1f}x")
# Linear: the cost per downloader stays put from 100 to 1000 (both fit the L2 cache); a walk
# quadratic in N would make it 10 times larger. At 10000 (megabytes of downloaders) memory
# misses add to it, shown for information.
lin = (u1k / 1000) / (u100 / 100)
say(f"PackManager::Update per downloader at 1000 vs at 100: {t(u1k / 1000)} vs {t(u100 / 100)}: "
    f"{lin:.2f} (1 when linear, 10 when quadratic; aim < 3) {verdict(lin < 3)}; "
    f"at 10000: {t(u10k / 10000)}")

# ---- boot to entry ----
boot = os.path.join(root, "scripts", "bench_boot.sh")
if os.access(boot, os.X_OK):
    print("bench: running bench_boot.sh ...", file=sys.stderr, flush=True)
    p = subprocess.run([boot, "--build", build, "--runs", str(runs)], capture_output=True, text=True,
                       env=dict(os.environ, LAUNCHER_BIN_DIR=os.path.join(build, "bin")))
    log.write(p.stdout + p.stderr)
    b = re.search(r"boot to entry .*: ([0-9.]+) ms", p.stdout)
    c = re.search(r"curl, (.*) \(median.*: ([0-9.]+) ms", p.stdout)
    if not b or not c:
        tail = (p.stderr or p.stdout).strip().splitlines()[-1:]
        say(f"boot to entry: the boot benchmark failed (exit {p.returncode}): {' '.join(tail)}")
    else:
        q = float(b.group(1)) / float(c.group(2))
        say(f"boot to entry (median of {runs}): {b.group(1)} ms vs curl, {c.group(1)}: {c.group(2)} ms: "
            f"{q:.2f}x (aim <= 1.15) {verdict(q <= 1.15)}")
        steps = re.search(r"boot steps in ms \(medians\): (.*)", p.stdout)
        if steps:
            say(f"  boot steps in ms (medians): {steps.group(1)}")
        start = re.search(r"process start to the first log line \(median of (\d+)\): ([0-9.]+) ms; "
                          r"/bin/true: ([0-9.]+) ms", p.stdout)
        if start:
            q = float(start.group(2)) / float(start.group(3))
            say(f"process start to the first log line (median of {start.group(1)}): {start.group(2)} ms "
                f"vs /bin/true {start.group(3)} ms: {q:.2f}x")
        cpu = re.search(r"process start CPU, launcher --help to its exit \(median of (\d+)\): "
                        r"([0-9.]+) ms; /bin/true: ([0-9.]+) ms", p.stdout)
        if cpu:
            q = float(cpu.group(2)) / max(float(cpu.group(3)), 1e-3)
            say(f"process start CPU, launcher --help to its exit (median of {cpu.group(1)}): "
                f"{cpu.group(2)} ms vs /bin/true {cpu.group(3)} ms: {q:.2f}x")
        if p.returncode != 0:
            print(f"bench: bench_boot.sh exited {p.returncode} after printing its figures",
                  file=sys.stderr)
else:
    say("boot to entry: scripts/bench_boot.sh is missing; not measured")

say(f"load average at end {load()}")
with open(os.path.join(out, "latest.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
print(f"bench: figures in {os.path.join(out, 'latest.txt')}, plot in {os.path.join(out, 'progress.png')}",
      file=sys.stderr)
EOF
