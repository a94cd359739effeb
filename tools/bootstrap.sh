#!/usr/bin/env bash
# Installs the Debian packages the build and tests need (only those missing;
# through sudo when not root, and without sudo it prints the apt-get line to
# run as root and fails), then configures and builds into ./build. Safe to run
# again: with everything in place it only runs the incremental build.
#   tools/bootstrap.sh            build with the default options
#   tools/bootstrap.sh -DOPT=...  extra CMake options for a first configure
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config
  libre2-dev libarchive-dev libisal-dev zlib1g-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libspdlog-dev libboost-stacktrace-dev
  libgtest-dev libgmock-dev clang-format
  # tests and benchmarks
  zip unzip 7zip zstd python3 openssl ca-certificates clang libclang-rt-14-dev hyperfine time ripgrep
  strace util-linux
  # the manual page's check; the Debian package (cpack -G DEB runs dpkg-shlibdeps and file)
  # and its test on a bare Debian root (tests/package/run.sh)
  groff-base dpkg-dev file debootstrap debian-archive-keyring
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null; then
      # Nothing to raise privileges with: say what root has to run instead.
      echo "tools/bootstrap.sh: missing Debian packages and no sudo; run this as root:" >&2
      echo "apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    SUDO=(sudo)
  fi
  echo "Installing: ${missing[*]}" >&2
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja "$@"
fi
cmake --build "$BUILD_DIR" -j "$(nproc)"
