#!/usr/bin/env bash
# The launcher end to end on the demo (docs/DEMO.md). Called by `./run demo` after the release
# build: packs the demo packages, starts the devserver on a free loopback port, writes a working
# copy of the demo app folder pointed at it, runs the launcher, stops the devserver.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat <<'EOF'
Usage: ./run demo [options]

Runs the launcher as an Android player in host mode against a local devserver: update check,
loading screen, download of DefaultPackage, hot-update code, entry object. Exits 0 when the run
ended as the mode expects (by default: the game was entered and the demo code quit).

Modes (one at most):
  --not-approved     the server does not approve the build: offline mode, built-in DefaultPackage
  --web              run as a web build: packages fetched into memory from the host
  --editor           run as the Windows editor: editor simulation on the simulated build
  --forced-update    the server demands an app update: one notice with its link, no loading screen
  --server-code N    the server answers with error code N (N != 1): one notice, no loading screen
  --tampered         the host flips a byte of the code image's bundle: the download fails its
                     checks, no code is loaded, start-up stops with a notice (exit 0 when it does)
  --refused          the host answers 404 for a data bundle: a notice names it, no game is
                     entered, the launcher exits 3 (exit 0 when it does)

In the browser (alone, or with --tampered or --refused):
  --browser          the web build (./run web-build) in headless Chromium: the devserver also serves
                     the page; the page's console is printed until the application quits

Other options:
  --keep-data        keep the data folder of the last run (a second run then downloads nothing)
  --build DIR        build folder with bin/ and demo/hotcode/ (default: build/release)
  --pack-only OUT    only build the demo packages into OUT (host/, builtin/, simulated/) and exit
  -h, --help         this text

Files of the run: <build>/demo/ (app/, data/, host/, launcher.log, devserver.log).
EOF
}

MODE=host
CODE=""
KEEP_DATA=0
BUILD="$ROOT/build/release"
PACK_ONLY=""
BROWSER=0
while (($#)); do
  case "$1" in
    --not-approved) MODE=offline ;;
    --web) MODE=web ;;
    --editor) MODE=editor ;;
    --forced-update) MODE=forced ;;
    --server-code)
      MODE=code
      CODE="${2:-}"
      shift || true
      [[ "$CODE" =~ ^-?[0-9]+$ && "$CODE" != 1 ]] || { echo "demo: --server-code needs a whole number other than 1" >&2; exit 2; }
      ;;
    --tampered) MODE=tampered ;;
    --refused) MODE=refused ;;
    --browser) BROWSER=1 ;;
    --keep-data) KEEP_DATA=1 ;;
    --build) BUILD="$(cd "${2:?--build needs a folder}" && pwd)"; shift ;;
    --pack-only) PACK_ONLY="${2:?--pack-only needs a folder}"; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "demo: unknown option '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

if ((BROWSER)) && [[ "$MODE" != host && "$MODE" != tampered && "$MODE" != refused ]]; then
  echo "demo: --browser runs the web build in host mode or with --tampered or --refused only" >&2
  exit 2
fi

BIN="$BUILD/bin"
HOTCODE="$BUILD/demo/hotcode"
WEB="$ROOT/build/web"
if ((BROWSER)); then
  HOTCODE="$WEB/demo/hotcode"
  [[ -f "$WEB/site/launcher.js" ]] || { echo "demo: $WEB/site/launcher.js is missing; build it (./run web-build)" >&2; exit 1; }
fi
for f in "$BIN/launcher" "$BIN/devserver" "$BIN/packtool" "$HOTCODE/HotfixBaseCode.dll" "$HOTCODE/CoreLib.dll"; do
  [[ -e "$f" ]] || { echo "demo: $f is missing; build first (./run build)" >&2; exit 1; }
done

PACKAGE=DefaultPackage
VERSION=1.0.0
KEY="$ROOT/demo/keys/demo-sign.key"

# Sample assets that make the package a few MiB, generated instead of committed. Deterministic,
# so the same sources give the same bundles.
generate_samples() {
  local assets="$1"
  python3 - "$assets" <<'EOF'
import math, struct, sys, os
assets = sys.argv[1]
os.makedirs(f"{assets}/Audio", exist_ok=True)
os.makedirs(f"{assets}/Data", exist_ok=True)
# 30 s of a two-tone jingle, mono 16-bit 22050 Hz (about 1.3 MiB).
rate, seconds = 22050, 30
frames = bytearray()
for i in range(rate * seconds):
    f = 440.0 if (i // (rate // 2)) % 2 == 0 else 660.0
    frames += struct.pack("<h", int(8000 * math.sin(2 * math.pi * f * i / rate)))
with open(f"{assets}/Audio/theme.wav", "wb") as w:
    w.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt ")
    w.write(struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16))
    w.write(b"data" + struct.pack("<I", len(frames)) + frames)
# Two level files of pseudo-random bytes (1 MiB each).
state = 12345
for n in (1, 2):
    out = bytearray()
    for _ in range(1 << 20):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((state >> 16) & 0xFF)
    with open(f"{assets}/Data/level{n}.bin", "wb") as w:
        w.write(out)
EOF
}

# pack OUT [HOTCODE]: host/ (built-in key byte), builtin/ (the Config "Encrypt" byte: read while
# the build is not approved) and simulated/ (editor mode), all signed with the demo key; the code
# images from HOTCODE (default: the native ones).
pack() {
  local out="$1" src="$1/src" HOTCODE="${2:-$HOTCODE}"
  rm -rf "$out/src" "$out/host" "$out/builtin" "$out/simulated"
  mkdir -p "$src"
  cp -R "$ROOT/demo/assets/Assets" "$src/"
  local assets="$src/Assets/$PACKAGE"
  mkdir -p "$assets/BytesDll/CodeAOT" "$assets/BytesDll/HotfixCode"
  cp "$HOTCODE/CoreLib.dll" "$assets/BytesDll/CodeAOT/CoreLib.dll"
  cp "$HOTCODE/HotfixBaseCode.dll" "$assets/BytesDll/HotfixCode/HotfixBaseCode.dll"
  generate_samples "$assets"
  local encrypt
  encrypt="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["Encrypt"])' "$ROOT/demo/app/resources/Config.json")"
  # The private key file must not be readable by others; git does not keep its mode.
  local key="$out/demo-sign.key"
  install -m 0600 "$KEY" "$key"
  local common=(--root "$src" --package "$PACKAGE" --version "$VERSION" --key "$key")
  "$BIN/packtool" build "${common[@]}" --rules "$ROOT/demo/assets/rules.json" --out "$out/host/$PACKAGE" >/dev/null
  "$BIN/packtool" build "${common[@]}" --rules "$ROOT/demo/assets/rules.json" --key-byte "$encrypt" \
    --out "$out/builtin/$PACKAGE" >/dev/null
  "$BIN/packtool" simulate "${common[@]}" --out "$out/simulated/$PACKAGE" >/dev/null
}

if [[ -n "$PACK_ONLY" ]]; then
  mkdir -p "$PACK_ONLY"
  pack "$(cd "$PACK_ONLY" && pwd)"
  exit 0
fi

WORK="$BUILD/demo"
((BROWSER)) && WORK="$WEB/demo"
mkdir -p "$WORK"
echo "demo: packing $PACKAGE $VERSION" >&2
pack "$WORK"

# The working copy of the app folder: built-in copy and simulated build installed.
APP="$WORK/app"
rm -rf "$APP"
cp -R "$ROOT/demo/app" "$APP"
"$BIN/packtool" builtin --from "$WORK/builtin/$PACKAGE" --package "$PACKAGE" --app "$APP" >/dev/null
mkdir -p "$APP/simulated"
cp -R "$WORK/simulated/$PACKAGE" "$APP/simulated/$PACKAGE"

DATA="$WORK/data"
((KEEP_DATA)) || rm -rf "$DATA"

# bundle_file NAME: the stored file name of bundle NAME in the host copy's manifest.
bundle_file() {
  python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
print(next(b["file"] for b in m["bundles"] if b["name"] == sys.argv[2]))' \
    "$WORK/host/$PACKAGE/${PACKAGE}_$VERSION.manifest" "$1"
}

# The devserver: central server and hot-update host in one process.
server_args=(--port 0 --settings "$APP/player.json" --packages "$WORK/host"
  --version "$VERSION" --packs "$PACKAGE:$VERSION" --skin 0)
case "$MODE" in
  offline) server_args+=(--guide false) ;;
  *) server_args+=(--guide true) ;;
esac
case "$MODE" in
  forced) server_args+=(--client true --client-path "https://example.com/launcher/download"
    --client-content "A new version of the app is available. Please update to continue.") ;;
  code) server_args+=(--code "$CODE" --msg "The server is under maintenance (code $CODE). Please try again later.") ;;
  tampered) server_args+=(--host-fault "$(bundle_file code_HotfixBaseCode_dll):flip:4096") ;;
  refused) server_args+=(--host-fault "$(bundle_file data):404") ;;
esac

((BROWSER)) && server_args+=(--site "$WEB/site")

SERVER_OUT="$WORK/devserver.out"
"$BIN/devserver" "${server_args[@]}" >"$SERVER_OUT" 2>"$WORK/devserver.log" &
SERVER_PID=$!
stop_server() {
  if kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
}
trap stop_server EXIT

url=""
for _ in $(seq 1 200); do
  line="$(head -n 1 "$SERVER_OUT" 2>/dev/null || true)"
  if [[ "$line" == "listening on "* ]]; then
    url="${line#listening on }"
    break
  fi
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.05
done
if [[ -z "$url" ]]; then
  echo "demo: the devserver did not start:" >&2
  cat "$WORK/devserver.log" >&2
  exit 1
fi
echo "demo: devserver at $url (log: $WORK/devserver.log)" >&2

if ((BROWSER)); then
  page="$url/index.html?agent=demo&pkg=com.vorn.launcher.demo"
  echo "demo: opening $page in headless Chromium" >&2
  set +e
  node "$ROOT/tests/browser/demo.mjs" "$page" 120 | tee "$WORK/page.log"
  status=${PIPESTATUS[0]}
  set -e
  stop_server
  trap - EXIT
  entered=0
  grep -q " done >>>> enter game !" "$WORK/page.log" && entered=1
  if [[ "$MODE" != host ]]; then
    if ((entered == 0 && status == 3)) && grep -q "^The game's files could not be downloaded (" "$WORK/page.log" &&
      ! grep -q "start loading codes" "$WORK/page.log"; then
      echo "demo: the download failed in the browser, a notice said why and no code was loaded, as expected" >&2
      exit 0
    fi
  elif ((entered == 1 && status == 0)); then
    echo "demo: the game was entered in the browser and the demo code quit" >&2
    exit 0
  fi
  echo "demo: the page did not end as expected (exit $status); see $WORK/page.log" >&2
  exit 1
fi

python3 - "$APP/resources/Config.json" "$url/" <<'EOF'
import json, sys
path, url = sys.argv[1], sys.argv[2]
with open(path) as f:
    cfg = json.load(f)
cfg["centerUrl"] = url
with open(path, "w") as f:
    json.dump(cfg, f, indent=2, ensure_ascii=False)
    f.write("\n")
EOF

platform=android
limit=(--seconds 120)
case "$MODE" in
  web) platform=web ;;
  editor) platform=editor-windows ;;
  # Start-up stops short of the game: the launcher ends once the notice shows.
  forced | code | tampered | refused) limit=(--seconds 30 --exit-on-stop) ;;
esac

LOG="$WORK/launcher.log"
rm -f "$LOG"
echo "demo: launcher --platform $platform (mode $MODE, log: $LOG)" >&2
set +e
"$BIN/launcher" --app-dir "$APP" --data-dir "$DATA" --platform "$platform" --log-file "$LOG" "${limit[@]}"
status=$?
set -e
stop_server
trap - EXIT

# Whether the log holds the launcher's own line "[LEVEL] TEXT", whole. Text from a server is
# escaped into the line that carries it, so it can never stand as a line of its own.
logged() { grep -qxF -- "[$1] $2" "$LOG"; }
entered=0 quit=0
logged info "Entry done >>>> enter game !" && entered=1
logged info "DemoEntry: loading screen closed, quitting" && quit=1
case "$MODE" in
  forced | code)
    if ((entered == 0)) && ! logged info "check update is Ok!" && ((status == 0)); then
      echo "demo: start-up ended with the notice, as expected" >&2
      exit 0
    fi
    ;;
  tampered | refused)
    # The notice is the launcher's own line: "[error] " at the start of a log line.
    if ((entered == 0 && status == 3)) && grep -q "^\[error\] The game's files could not be downloaded (" "$LOG" &&
      ! grep -q "start loading codes" "$LOG"; then
      echo "demo: the download failed, a notice said why and no code was loaded, as expected" >&2
      exit 0
    fi
    ;;
  *)
    if ((entered == 1 && quit == 1 && status == 0)); then
      echo "demo: the game was entered and the demo code quit" >&2
      exit 0
    fi
    ;;
esac
echo "demo: the run did not end as expected (launcher exit $status); see $LOG" >&2
exit 1
