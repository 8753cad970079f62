#!/usr/bin/env bash
# Builds the WebAssembly static libraries the web build links (zlib, PCRE2, OpenSSL's libcrypto)
# from Debian's source packages, once, into build/web-deps/ (prefix build/web-deps/prefix), and a
# folder of links to the header-only libraries Debian ships (nlohmann-json, {fmt}), so that
# emcc sees them without the rest of /usr/include (whose glibc headers break a wasm build).
# Called by `./run web-build`; a second call finds build/web-deps/.done and does nothing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build/web-deps"
PREFIX="$OUT/prefix"
[[ -f "$OUT/.done" ]] && exit 0

export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
export CFLAGS="-O2 -fPIC -fwasm-exceptions"
JOBS="$(nproc)"
mkdir -p "$OUT/src" "$PREFIX/include" "$PREFIX/lib"

# Source packages: a deb-src entry for the Debian archive, only while apt fetches them.
fetch_sources() {
  local list=/etc/apt/sources.list.d/launcher-web-src.sources sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  local suite
  suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  $sudo tee "$list" >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  local status=0
  {
    $sudo apt-get update -qq -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- &&
      (cd "$OUT/src" && apt-get source -qq --download-only zlib pcre2 openssl >/dev/null)
  } || status=$?
  $sudo rm -f "$list"
  $sudo apt-get update -qq -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- >/dev/null 2>&1 || true
  ((status == 0)) || { echo "web-deps: fetching Debian's source packages failed" >&2; exit 1; }
  (cd "$OUT/src" && for dsc in *.dsc; do dpkg-source -x --no-check "$dsc" >/dev/null; done)
}

[[ -n "$(ls "$OUT/src"/*.dsc 2>/dev/null)" ]] || fetch_sources

srcdir() { find "$OUT/src" -maxdepth 1 -type d -name "$1-*" | sort | tail -n 1; }

echo "web-deps: zlib" >&2
(cd "$(srcdir zlib)" && emconfigure ./configure --static --prefix="$PREFIX" >/dev/null &&
  emmake make -j"$JOBS" libz.a >/dev/null && cp libz.a "$PREFIX/lib/" && cp zlib.h zconf.h "$PREFIX/include/")

echo "web-deps: pcre2" >&2
emcmake cmake -S "$(srcdir pcre2)" -B "$OUT/pcre2-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DPCRE2_SUPPORT_UNICODE=ON \
  -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=OFF >/dev/null
cmake --build "$OUT/pcre2-build" -j"$JOBS" >/dev/null
cmake --install "$OUT/pcre2-build" >/dev/null

echo "web-deps: openssl (libcrypto)" >&2
(cd "$(srcdir openssl)" &&
  emconfigure ./Configure linux-generic32 no-asm no-threads no-shared no-dso no-engine no-tests \
    no-afalgeng no-ui-console no-sock no-secure-memory --prefix="$PREFIX" --libdir=lib >/dev/null &&
  emmake make -j"$JOBS" CROSS_COMPILE= build_generated libcrypto.a >/dev/null &&
  cp libcrypto.a "$PREFIX/lib/" && cp -R include/openssl "$PREFIX/include/")

# Header-only libraries from Debian's packages, one link per folder.
mkdir -p "$OUT/headers"
ln -sfn /usr/include/nlohmann "$OUT/headers/nlohmann"
ln -sfn /usr/include/fmt "$OUT/headers/fmt"
touch "$OUT/.done"
echo "web-deps: done ($PREFIX)" >&2
