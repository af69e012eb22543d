#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build (static, x86_64, mingw-w64) from Debian's own
# source packages into a private prefix, and prints that prefix on the last line of its output
# (CACHE-FOLDER/prefix links to it).
#
#   scripts/windows-deps.sh [CACHE-FOLDER]     (default: build-windows-deps)
#
# Debian ships no mingw builds of curl, libsodium, brotli or libzip; their source packages
# cross-build as they are. The sources come through a private apt set-up (its own sources list,
# lists and archive folders), so the machine's apt configuration is left untouched. The prefix
# is named after the source versions, the compiler version and this script, so a second run
# with nothing changed only prints it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cache=$(realpath -m "${1:-build-windows-deps}")
host=x86_64-w64-mingw32
jobs=${QV_JOBS:-$(nproc)}
sources=(curl libsodium brotli libzip googletest cpp-httplib)

mkdir -p "$cache/apt/lists/partial" "$cache/apt/archives/partial" "$cache/src"
cat >"$cache/apt/sources.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
EOF
apt_opts=(
  -o "Dir::Etc::SourceList=$cache/apt/sources.list"
  -o "Dir::Etc::SourceParts=-"
  -o "Dir::State::Lists=$cache/apt/lists"
  -o "Dir::Cache=$cache/apt"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)
# The lists are fetched once a day at most.
if [ -z "$(find "$cache/apt/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 -print -quit)" ]; then
  apt-get "${apt_opts[@]}" update -qq >&2
fi

src_version() {
  apt-cache "${apt_opts[@]}" showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}
key="$(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
for s in "${sources[@]}"; do key="$key $s=$(src_version "$s")"; done
key="$key $(cat "$0" cmake/mingw-w64.cmake | sha256sum | cut -c1-16)"
prefix="$cache/prefix-$(printf '%s' "$key" | sha256sum | cut -c1-16)"
if [ -f "$prefix/.complete" ]; then
  ln -sfn "$(basename "$prefix")" "$cache/prefix"
  echo "$prefix"
  exit 0
fi
echo "windows-deps: building into $prefix ($key)" >&2
rm -rf "$cache"/prefix-* "$cache/src"
mkdir -p "$prefix" "$cache/src"

fetch() {  # unpacks the source package $1 under $cache/src and prints its folder
  (cd "$cache/src" && apt-get "${apt_opts[@]}" source -qq "$1=$(src_version "$1")" >/dev/null 2>&1)
  find "$cache/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1
}

toolchain="$root/cmake/mingw-w64.cmake"
cmake_build() {  # source folder, build folder, options...
  local src=$1 dir=$2
  shift 2
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  cmake --install "$dir" >/dev/null
}

build_curl() {
  local s
  s=$(fetch curl)
  # Schannel: Windows' own TLS and certificate store; HTTP only, as the program uses nothing else.
  cmake_build "$s" "$s/_build" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_STATICLIB=ON -DENABLE_UNICODE=ON
}

build_sodium() {
  local s
  s=$(fetch libsodium)
  (cd "$s" && { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } &&
    ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-ssp \
      >/dev/null && make -j"$jobs" >/dev/null && make install >/dev/null)
}

build_brotli() {
  local s
  s=$(fetch brotli)
  cmake_build "$s" "$s/_build" -DBROTLI_DISABLE_TESTS=ON
}

build_libzip() {
  local s
  s=$(fetch libzip)
  cmake_build "$s" "$s/_build" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF -DBUILD_OSSFUZZ=OFF
}

build_googletest() {
  local s
  s=$(fetch googletest)
  cmake_build "$s" "$s/_build" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

build_httplib() {
  local s
  s=$(fetch cpp-httplib)
  # Debian's package splits the header; the source's single header is the whole library.
  mkdir -p "$prefix/include"
  cp "$s/httplib.h" "$prefix/include/httplib.h"
}

log="$cache/build.log"
: >"$log"
trap 'echo "windows-deps: failed; the end of $log:" >&2; tail -40 "$log" >&2' ERR
for step in build_httplib build_brotli build_libzip build_curl build_sodium build_googletest; do
  echo "windows-deps: ${step#build_}" >&2
  $step >>"$log" 2>&1
done
trap - ERR

# Header-only libraries of this machine work as they are.
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/include/asio /usr/include/asio.hpp "$prefix/include/"
rm -rf "$cache/src"
touch "$prefix/.complete"
# The `windows` preset finds the current prefix under this name.
ln -sfn "$(basename "$prefix")" "$cache/prefix"
echo "$prefix"
