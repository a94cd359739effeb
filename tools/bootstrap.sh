#!/usr/bin/env bash
# Installs the Debian packages the build and tests need (only those missing;
# through sudo when not root, and without sudo it prints the apt-get line to
# run as root and fails), then configures and builds into ./build. Safe to run
# again: with everything in place it only runs the incremental build.
#   tools/bootstrap.sh            build with the default options
#   tools/bootstrap.sh -DOPT=...  extra CMake options for a first configure
set -euo pipefail
cd "$(dirname "$0")/.."

# Every name here is in the archives of Debian 12 and 13: no name with a
# compiler's version in it (clang's runtimes, say), which each release changes.
PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config
  libre2-dev libarchive-dev libisal-dev zlib1g-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libspdlog-dev libboost-stacktrace-dev
  libgtest-dev libgmock-dev clang-format
  # tests
  zip unzip 7zip zstd python3 openssl ca-certificates strace util-linux jq
  # file systems mounted by the data-safety tests: exFAT through FUSE
  exfat-fuse exfatprogs
  # a file system that fails at close or sync, for the data-safety tests
  python3-fusepy
  # the manual page's check; the Debian package (cpack -G DEB runs dpkg-shlibdeps and file)
  # and its test on a bare Debian root (tests/package/run.sh)
  groff-base dpkg-dev file debootstrap debian-archive-keyring
)
# Only the benchmarks, the fuzz targets and optional checks need these:
# installed where the release has them, skipped with a note where it does not
# (Debian testing has been seen without some of them).
OPTIONAL_PACKAGES=(
  # the fuzz targets (clang with its sanitizer runtimes)
  clang libclang-rt-dev
  # bench/run.sh (strace, unzip and python3 are above)
  valgrind time ripgrep
  # the zsh and fish completions' parse check (skipped without them)
  zsh fish
)

missing() {  # PACKAGE...: those of them that are not installed
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
      echo "$pkg"
    fi
  done
}
mapfile -t missing_required < <(missing "${PACKAGES[@]}")
mapfile -t missing_optional < <(missing "${OPTIONAL_PACKAGES[@]}")

SUDO=()
if ((${#missing_required[@]} + ${#missing_optional[@]})) && [ "$(id -u)" -ne 0 ]; then
  if command -v sudo > /dev/null; then
    SUDO=(sudo)
  elif ((${#missing_required[@]})); then
    # Nothing to raise privileges with: say what root has to run instead. The
    # optional packages are asked of apt-cache first, so the line installs on
    # a release that lacks some of them.
    echo "tools/bootstrap.sh: missing Debian packages and no sudo; run this as root:" >&2
    line="apt-get update && apt-get install -y --no-install-recommends ${missing_required[*]}"
    if ((${#missing_optional[@]})); then
      line+=" && apt-get install -y --no-install-recommends \$(apt-cache show --no-all-versions"
      line+=" ${missing_optional[*]} 2>/dev/null | sed -n 's/^Package: //p')"
    fi
    echo "$line" >&2
    exit 1
  else
    echo "tools/bootstrap.sh: not installed (only benchmarks, fuzzing and optional checks need them): ${missing_optional[*]}" >&2
    missing_optional=()
  fi
fi
if ((${#missing_required[@]} + ${#missing_optional[@]})); then
  "${SUDO[@]}" apt-get update -q
  # Optional packages this release's archive does not have are left out.
  available=()
  for pkg in "${missing_optional[@]}"; do
    if apt-cache show --no-all-versions "$pkg" > /dev/null 2>&1; then
      available+=("$pkg")
    else
      echo "tools/bootstrap.sh: $pkg is not in this release's archive; skipped (only benchmarks, fuzzing and optional checks need it)" >&2
    fi
  done
  install=("${missing_required[@]}" "${available[@]}")
  if ((${#install[@]})); then
    echo "Installing: ${install[*]}" >&2
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      "${install[@]}"
  fi
fi

BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja "$@"
fi
cmake --build "$BUILD_DIR" -j "$(nproc)"
