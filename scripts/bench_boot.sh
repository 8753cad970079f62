#!/usr/bin/env bash
# The whole boot on loopback against its physical floor. Prints
#   boot (process start to "<name> done >>>> enter game !") / curl (the same check request and
#   the same package files, fetched by curl in the same run)
# as medians of N runs each (default 5), the boot's steps in ms (medians, from the arrival of
# the launcher's log lines), and process start (to the first log line) against /bin/true (medians
# of 4N runs each). A first run downloads DefaultPackage into an empty data folder.
# Usage: scripts/bench_boot.sh [--runs N] [--build DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS=5
BUILD="$ROOT/build/release"
while (($#)); do
  case "$1" in
    --runs) RUNS="${2:?}"; shift ;;
    --build) BUILD="$(cd "${2:?}" && pwd)"; shift ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench_boot: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done
BIN="$BUILD/bin"

WORK="$(mktemp -d /tmp/bench-boot-XXXXXX)"
SERVER_PID=""
cleanup() {
  if [[ -n "$SERVER_PID" ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$ROOT/scripts/demo.sh" --build "$BUILD" --pack-only "$WORK/packs"
cp -R "$ROOT/demo/app" "$WORK/app"

"$BIN/devserver" --port 0 --settings "$WORK/app/player.json" --packages "$WORK/packs/host" \
  --version 1.0.0 --packs DefaultPackage:1.0.0 --skin 0 --guide true >"$WORK/server.out" 2>/dev/null &
SERVER_PID=$!
URL=""
for _ in $(seq 1 200); do
  line="$(head -n 1 "$WORK/server.out" 2>/dev/null || true)"
  [[ "$line" == "listening on "* ]] && { URL="${line#listening on }"; break; }
  sleep 0.05
done
[[ -n "$URL" ]] || { echo "bench_boot: the devserver did not start" >&2; exit 1; }

python3 - "$WORK/app/resources/Config.json" "$URL/" <<'EOF'
import json, sys
cfg = json.load(open(sys.argv[1])); cfg["centerUrl"] = sys.argv[2]
json.dump(cfg, open(sys.argv[1], "w"))
EOF

python3 - "$BIN/launcher" "$WORK" "$URL" "$RUNS" <<'EOF'
import json, os, resource, shutil, statistics, subprocess, sys, time, urllib.request
launcher, work, url, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

# The boot's steps: each ends at the first log line that holds its text (the texts the launcher
# logs at these points), timed from the process start.
STEPS = [("process start", None),
         ("check", b"check update is Ok!"),
         ("version", b"Update -V is OK"),
         ("manifest", b"Update mainfiest is ok!"),
         ("download", "下载完成".encode()),
         ("code load", b"Prefab/Entry.prefab  is OK"),
         ("entry", b" done >>>> enter game !")]

def boot_once():
    """Seconds from the start to each step's end (None for a step whose line did not come)."""
    data = os.path.join(work, "data")
    shutil.rmtree(data, ignore_errors=True)
    start = time.monotonic()
    p = subprocess.Popen([launcher, "--app-dir", os.path.join(work, "app"), "--data-dir", data,
                          "--platform", "android", "--headless", "--seconds", "60"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    marks = {}
    for raw in p.stderr:
        now = time.monotonic() - start
        marks.setdefault("process start", now)
        for name, text in STEPS[1:]:
            if name not in marks and text in raw:
                marks[name] = now
        if "entry" in marks:
            break
    p.kill()
    p.wait()
    if "entry" not in marks:
        sys.exit("bench_boot: the launcher did not enter the game")
    return marks

def first_line_once():
    start = time.monotonic()
    p = subprocess.Popen([launcher, "--app-dir", os.path.join(work, "app"), "--data-dir",
                          os.path.join(work, "data"), "--platform", "android", "--headless",
                          "--seconds", "60"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    p.stderr.read(1)
    t = time.monotonic() - start
    p.kill()
    p.wait()
    return t

def true_once():
    start = time.monotonic()
    subprocess.run(["/bin/true"], check=True)
    return time.monotonic() - start

def cpu_of(args):
    """User + system seconds of one run of `args` to its exit."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

marks = [boot_once() for _ in range(runs)]
boots = [m["entry"] for m in marks]

# The same requests: the check request as the launcher sent it, and the package files it fetched.
def get_json(path):
    with urllib.request.urlopen(url + path) as r:
        return json.load(r)
check = get_json("/_debug/requests")[-1]
files = sorted({r["path"] for r in get_json("/_debug/host/requests")})
post = os.path.join(work, "check.body")
with open(post, "w") as f:
    f.write(check["body"])
content_type = check["headers"].get("Content-Type", "application/x-www-form-urlencoded")

def curl_once():
    start = time.monotonic()
    subprocess.run(["curl", "-sf", "-o", "/dev/null", "-H", "Content-Type: " + content_type,
                    "--data-binary", "@" + post, url + check["path"]], check=True)
    args = ["curl", "-sf", "--no-progress-meter", "--parallel", "--parallel-max", "8"]
    for path in files:
        args += ["-o", "/dev/null", url + path]
    subprocess.run(args, check=True)
    return time.monotonic() - start

curls = [curl_once() for _ in range(runs)]
b, c = statistics.median(boots), statistics.median(curls)
print(f"boot to entry (median of {runs}): {b * 1000:.1f} ms")
print(f"curl, check request + {len(files)} package files (median of {runs}): {c * 1000:.1f} ms")
print(f"ratio boot / curl: {b / c:.2f}")
# Each step's share: the median over the runs of the time from the previous step's end.
parts = []
for i, (name, _) in enumerate(STEPS):
    prev = STEPS[i - 1][0] if i else None
    d = [m[name] - (m[prev] if prev else 0) for m in marks if name in m and (not prev or prev in m)]
    parts.append(f"{name} {statistics.median(d) * 1000:.1f}" if d else f"{name} n/a")
print("boot steps in ms (medians): " + ", ".join(parts))
starts, trues = [], []
for _ in range(4 * runs):
    trues.append(true_once())
    starts.append(first_line_once())
s1, t1 = statistics.median(starts), statistics.median(trues)
print(f"process start to the first log line (median of {4 * runs}): {s1 * 1000:.2f} ms; "
      f"/bin/true: {t1 * 1000:.2f} ms; ratio {s1 / t1:.2f}")
# CPU time of a start that does no work (--help: libraries loaded, options parsed, exit).
c1 = statistics.median(cpu_of([launcher, "--help"]) for _ in range(4 * runs))
c2 = statistics.median(cpu_of(["/bin/true"]) for _ in range(4 * runs))
print(f"process start CPU, launcher --help to its exit (median of {4 * runs}): {c1 * 1000:.2f} ms; "
      f"/bin/true: {c2 * 1000:.2f} ms; ratio {c1 / max(c2, 1e-6):.2f}")
EOF
