#!/usr/bin/env bash
# The whole boot on loopback against its physical floor. Prints
#   boot (process start to "<name> done >>>> enter game !") / curl (the same check request and
#   the same package files, fetched by curl in the same run)
# as medians of N runs each (default 5). A first run downloads DefaultPackage into an empty data
# folder. Usage: scripts/bench_boot.sh [--runs N] [--build DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS=5
BUILD="$ROOT/build/release"
while (($#)); do
  case "$1" in
    --runs) RUNS="${2:?}"; shift ;;
    --build) BUILD="$(cd "${2:?}" && pwd)"; shift ;;
    -h | --help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
import json, os, shutil, statistics, subprocess, sys, time, urllib.request
launcher, work, url, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def boot_once():
    data = os.path.join(work, "data")
    shutil.rmtree(data, ignore_errors=True)
    start = time.monotonic()
    p = subprocess.Popen([launcher, "--app-dir", os.path.join(work, "app"), "--data-dir", data,
                          "--platform", "android", "--headless", "--seconds", "60"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    entered = None
    for raw in p.stderr:
        if b" done >>>> enter game !" in raw:
            entered = time.monotonic() - start
            break
    p.kill()
    p.wait()
    if entered is None:
        sys.exit("bench_boot: the launcher did not enter the game")
    return entered

boots = [boot_once() for _ in range(runs)]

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
print(f"ratio boot / curl: {b / c:.2f} (aim <= 1.3)")
EOF
