#!/usr/bin/env bash
# Cross-builds tollmark for 64-bit Windows with MinGW-w64. Installs the Debian
# packages it needs (only those missing; through sudo when not root, and
# without sudo it prints the apt-get line to run as root and fails), builds the
# libraries tollmark links as static Windows libraries from Debian's own source
# packages into build-windows/deps/prefix, then configures and builds tollmark
# with cmake/mingw-w64.cmake into build-windows. Each library is built once: a
# stamp in the prefix marks it done, so a second run only builds tollmark.
# Remove build-windows/deps to build the libraries again.
#   tools/build-windows.sh              libraries, then tollmark
#   tools/build-windows.sh --deps-only  libraries only
#   tools/build-windows.sh --smoke      also build tools/windows-smoke and run it under Wine
#   tools/build-windows.sh -DOPT=...    extra CMake options for tollmark's first configure
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

DEPS_ONLY=0
SMOKE=0
CMAKE_ARGS=()
for arg in "$@"; do
  case $arg in
    --deps-only) DEPS_ONLY=1 ;;
    --smoke) SMOKE=1 ;;
    -D*) CMAKE_ARGS+=("$arg") ;;
    -h|--help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "tools/build-windows.sh: unknown argument: $arg (see --help)" >&2; exit 2 ;;
  esac
done

BUILD_DIR=$(realpath -m "${BUILD_DIR:-build-windows}")
# DEPS_DIR can keep the libraries out of the checkout, for builds of several
# checkouts to share (the prefix does not depend on where it lies).
DEPS=$(realpath -m "${DEPS_DIR:-$BUILD_DIR/deps}")
PREFIX=$DEPS/prefix
JOBS=${JOBS:-2}
TOOLCHAIN=$ROOT/cmake/mingw-w64.cmake
TRIPLET=x86_64-w64-mingw32
MINGW_ROOT=/usr/$TRIPLET

PACKAGES=(
  # cross compilers, and the Windows zlib they link
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  # the .exe runs under Wine (--smoke, and tests)
  wine wine64
  cmake ninja-build pkg-config
  # apt-get source, dpkg-source
  dpkg-dev
  # used from their Debian packages as they are: GoogleTest's sources, headers
  googletest nlohmann-json3-dev libspdlog-dev libfmt-dev
  # Debian's RE2 source leaves out its generated Unicode tables: they are made again
  perl python3 python3-six unicode-data
)

SUDO=()
if [ "$(id -u)" -ne 0 ] && command -v sudo > /dev/null; then
  SUDO=(sudo)
fi
# Runs a command as root, or says what root has to run and fails.
as_root() {
  if [ "$(id -u)" -ne 0 ] && ((${#SUDO[@]} == 0)); then
    echo "tools/build-windows.sh: no sudo; run this as root: $*" >&2
    exit 1
  fi
  "${SUDO[@]}" "$@"
}

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- Debian source packages -------------------------------------------------

APT_READY=0
# Adds deb-src entries for the mirrors and suites the binary packages come
# from, when there are none, and refreshes the package lists once a run.
prepare_apt_sources() {
  ((APT_READY)) && return
  if ! apt-get indextargets --format '$(IDENTIFIER)' | grep -qx Sources; then
    local src_list=/etc/apt/sources.list.d/tollmark-deb-src.sources entries=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      # deb822: the same stanzas, with "Types: deb-src".
      entries=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
        /(^|\n)Enabled: *no/ { next }
        match($0, /(^|\n)Types:[^\n]*/) {
          if (substr($0, RSTART, RLENGTH) !~ /[ \t]deb([ \t]|$)/) next
          sub(/Types:[^\n]*/, "Types: deb-src"); print }' /etc/apt/sources.list.d/debian.sources)
    elif [ -f /etc/apt/sources.list ]; then
      src_list=/etc/apt/sources.list.d/tollmark-deb-src.list
      entries=$(sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list)
    fi
    if [ -z "$entries" ]; then
      echo "tools/build-windows.sh: found no Debian apt source to add deb-src entries for" >&2
      exit 1
    fi
    echo "Adding $src_list" >&2
    printf '%s\n' "$entries" | as_root tee "$src_list" > /dev/null
  fi
  as_root apt-get update -q
  APT_READY=1
}

APT_SOURCE_OPTS=(-q --download-only)
# As root apt-get otherwise warns that its _apt user cannot write the cache.
[ "$(id -u)" -eq 0 ] && APT_SOURCE_OPTS+=(-o APT::Sandbox::User=root)

# Downloads PACKAGE's Debian source into the cache, once, and sets DSC to its
# .dsc. Tries apt's versions newest first: a mirror can list a version whose
# files it no longer serves.
fetch_source() {
  local pkg=$1 dir=$DEPS/src/$1 v
  mkdir -p "$dir"
  DSC=$(find "$dir" -maxdepth 1 -name '*.dsc' | sort -V | tail -n 1)
  [ -n "$DSC" ] && return
  prepare_apt_sources
  for v in $(apt-cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -u -r -V); do
    if (cd "$dir" && apt-get source "${APT_SOURCE_OPTS[@]}" "$pkg=$v" >> "$LOG" 2>&1); then
      DSC=$dir/${pkg}_${v#*:}.dsc
      return
    fi
    echo "  $pkg $v: download failed, trying an older version" >&2
    rm -f "$dir/${pkg}_${v#*:}.dsc"
  done
  echo "tools/build-windows.sh: could not download the source of $pkg (see $LOG)" >&2
  exit 1
}

# --- building ---------------------------------------------------------------

# dep NAME SOURCE_PACKAGE VERSION: unless NAME's stamp says it is in the
# prefix, unpacks SOURCE_PACKAGE (patches applied) and runs "build_NAME
# SOURCE_DIR BUILD_DIR". For a library taken from a binary package,
# SOURCE_PACKAGE and SOURCE_DIR are empty and VERSION says which. Output goes
# to a log, shown when the build fails.
dep() {
  local name=$1 srcpkg=$2 version=$3
  local stamp=$PREFIX/.stamp-$name work=$DEPS/build/$name src="" rc
  LOG=$DEPS/logs/$name.log
  if [ -f "$stamp" ]; then
    echo "$name: $(cat "$stamp") (built before)"
    return
  fi
  mkdir -p "$PREFIX"
  : > "$LOG"
  if [ -n "$srcpkg" ]; then
    fetch_source "$srcpkg"
    version=$(sed -n 's/^Version: //p' "$DSC")
    src=$work/src
  fi
  echo "$name: building ${srcpkg:+$srcpkg }$version"
  local start=$SECONDS
  rm -rf "$work"
  mkdir -p "$work"
  # errexit holds in the subshell only outside an if or || test.
  set +e
  (
    set -e
    [ -z "$src" ] || dpkg-source -x "$DSC" "$src"
    "build_$name" "$src" "$work/build"
  ) >> "$LOG" 2>&1
  rc=$?
  set -e
  if ((rc)); then
    tail -n 40 "$LOG" >&2
    echo "tools/build-windows.sh: building $name failed; the whole log: $LOG" >&2
    exit 1
  fi
  rm -rf "$work"
  echo "${srcpkg:-$name} $version" > "$stamp"
  echo "$name: done in $((SECONDS - start)) s"
}

# Configures a CMake project for Windows, to install into the prefix. C at -O2
# as Debian builds these libraries; C++ (RE2, GoogleTest) at CMake's -O3, as
# Debian builds RE2. try_run() checks are answered on the command line: no
# Wine needed here.
cross_cmake() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTOLLMARK_DEPS_PREFIX="$PREFIX" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
}

# zlib: Debian's libz-mingw-w64-dev has the static library. The prefix links to
# it, with its own zlib.pc, so that searches find libz.a and not the libz.dll.a
# beside it.
build_zlib() {
  mkdir -p "$PREFIX/lib/pkgconfig"
  ln -sfn "$MINGW_ROOT/lib/libz.a" "$PREFIX/lib/libz.a"
  cat > "$PREFIX/lib/pkgconfig/zlib.pc" << EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=$MINGW_ROOT/include

Name: zlib
Description: zlib compression library (static, from libz-mingw-w64-dev)
Version: $(pkg-config --modversion "$MINGW_ROOT/lib/pkgconfig/zlib.pc")
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

# bzip2 1.0.8 has only a Makefile: its seven library files are compiled here.
# On Windows bzlib.h declares the API as pointers for a DLL loaded by hand
# unless BZ_EXPORT is defined, so its users define BZ_EXPORT too.
build_bzip2() {
  local src=$1 build=$2 f
  mkdir -p "$build"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $TRIPLET-gcc-posix -O2 -DBZ_EXPORT -c "$src/$f.c" -o "$build/$f.o"
  done
  $TRIPLET-ar rcs "$build/libbz2.a" "$build"/*.o
  install -D -m 644 "$build/libbz2.a" "$PREFIX/lib/libbz2.a"
  install -D -m 644 "$src/bzlib.h" "$PREFIX/include/bzlib.h"
  cat > "$PREFIX/lib/pkgconfig/bzip2.pc" << EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: bzip2
Description: bzip2 compression library (static)
Version: $(sed -n 's/^Version: \([^-]*\).*/\1/p' "$DSC")
Libs: -L\${libdir} -lbz2
Cflags: -I\${includedir} -DBZ_EXPORT
EOF
}

# liblzma only: no xz or xzdec programs (they are built when getopt_long is found).
build_xz() {
  cross_cmake "$1" "$2" -DHAVE_GETOPT_LONG=OFF
  cmake --build "$2" -j "$JOBS"
  cmake --install "$2"
}

build_zstd() {
  cross_cmake "$1/build/cmake" "$2" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_LEGACY_SUPPORT=OFF
  cmake --build "$2" -j "$JOBS"
  cmake --install "$2"
}

# Reading and writing with zlib, bzip2, xz and zstd, and nothing else: no
# crypto library (so no encrypted archives), no XML (xar), no lz4 or lzo, no
# regex library (only bsdtar's -s uses one), no programs or tests. Its CMake
# build makes the DLL too, so only the static target is built, and installed
# by hand.
build_libarchive() {
  local src=$1 build=$2
  cross_cmake "$src" "$build" \
    -DCMAKE_C_FLAGS="-DBZ_EXPORT -DLZMA_API_STATIC" \
    -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=ON \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_ICONV=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE \
    -DWINDOWS_VERSION=WIN10 \
    -DZLIB_WINAPI_EXITCODE=1
  cmake --build "$build" -j "$JOBS" --target archive_static
  install -D -m 644 "$build/libarchive/libarchive_static.a" "$PREFIX/lib/libarchive.a"
  install -D -m 644 -t "$PREFIX/include" "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h"
  install -D -m 644 "$build/build/pkgconfig/libarchive.pc" "$PREFIX/lib/pkgconfig/libarchive.pc"
}

# HTTP and HTTPS only, TLS through Windows' own Schannel, certificates from
# the Windows store; no other library.
build_curl() {
  cross_cmake "$1" "$2" \
    -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=OFF
  cmake --build "$2" -j "$JOBS"
  cmake --install "$2"
  # Its libcurl.pc names the compiler's own libraries too (among them
  # -lpthread, which a search resolves to winpthread's DLL) and leaves out the
  # define that static linking needs: it gets the system libraries of its
  # CMake target instead, and the define.
  local pc=$PREFIX/lib/pkgconfig/libcurl.pc libs
  libs=$(grep -o 'LINK_ONLY:[A-Za-z0-9_]*' "$PREFIX/lib/cmake/CURL/CURLTargets.cmake" |
    sed 's/^LINK_ONLY:/-l/' | tr '\n' ' ')
  sed -i -e 's/^Libs: .*/Libs: -L${libdir} -lcurl/' -e "s/^Libs.private: .*/Libs.private: $libs/" \
    -e 's/^Cflags: .*/& -DCURL_STATICLIB/' "$pc"
}

# RE2's CMake build installs no re2.pc: it is written here as its Makefile
# would (without -pthread: on Windows RE2 locks with SRW locks).
build_re2() {
  local src=$1 build=$2
  (cd "$src" && perl re2/make_perl_groups.pl > re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py > re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py > re2/unicode_groups.cc)
  cross_cmake "$src" "$build" -DRE2_BUILD_TESTING=OFF
  cmake --build "$build" -j "$JOBS"
  cmake --install "$build"
  cat > "$PREFIX/lib/pkgconfig/re2.pc" << EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: 0.0.0
Libs: -L\${libdir} -lre2
Cflags: -I\${includedir}
EOF
}

build_googletest() {
  cross_cmake /usr/src/googletest "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$2" -j "$JOBS"
  cmake --install "$2"
}

# nlohmann-json, spdlog and fmt are used from their headers, which do not
# depend on the machine. The prefix links to the Debian packages' folders,
# so that /usr/include as a whole stays off the Windows include path, and has
# CMake packages for them that are headers only: spdlog::spdlog and fmt::fmt
# name the same headers as the _header_only targets (no compiled spdlog or fmt
# exists for Windows).
build_headers() {
  local d
  mkdir -p "$PREFIX/include" "$PREFIX/share/cmake" "$PREFIX/lib/cmake/spdlog" "$PREFIX/lib/cmake/fmt"
  for d in nlohmann spdlog fmt; do
    ln -sfn "/usr/include/$d" "$PREFIX/include/$d"
  done
  # nlohmann_json's own files find the headers relative to themselves.
  rm -rf "$PREFIX/share/cmake/nlohmann_json"
  cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
  cp /usr/lib/x86_64-linux-gnu/cmake/fmt/fmt-config-version.cmake "$PREFIX/lib/cmake/fmt/"
  cp /usr/lib/x86_64-linux-gnu/cmake/spdlog/spdlogConfigVersion.cmake "$PREFIX/lib/cmake/spdlog/"
  cat > "$PREFIX/lib/cmake/fmt/fmt-config.cmake" << 'EOF'
# fmt from its headers only (Debian's libfmt-dev headers, linked from the prefix).
get_filename_component(_fmt_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET fmt::fmt-header-only)
  add_library(fmt::fmt-header-only INTERFACE IMPORTED)
  set_target_properties(fmt::fmt-header-only PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "FMT_HEADER_ONLY=1"
    INTERFACE_INCLUDE_DIRECTORIES "${_fmt_prefix}/include")
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_LINK_LIBRARIES fmt::fmt-header-only)
endif()
unset(_fmt_prefix)
EOF
  cat > "$PREFIX/lib/cmake/spdlog/spdlogConfig.cmake" << 'EOF'
# spdlog from its headers only, with fmt's (Debian's headers, linked from the prefix).
include(CMakeFindDependencyMacro)
find_dependency(fmt CONFIG)
get_filename_component(_spdlog_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET spdlog::spdlog_header_only)
  add_library(spdlog::spdlog_header_only INTERFACE IMPORTED)
  set_target_properties(spdlog::spdlog_header_only PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_FMT_EXTERNAL"
    INTERFACE_INCLUDE_DIRECTORIES "${_spdlog_prefix}/include"
    INTERFACE_LINK_LIBRARIES fmt::fmt-header-only)
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_LINK_LIBRARIES spdlog::spdlog_header_only)
endif()
unset(_spdlog_prefix)
EOF
}

host_version() {
  dpkg-query -W -f='${Version}' "$1"
}

# A .pc file names its prefix relative to itself, so that the prefix still
# works when the folder is moved (a cache restored into another checkout).
relocate_pc_files() {
  local pc
  for pc in $(grep -l -F "$PREFIX" "$PREFIX"/lib/pkgconfig/*.pc 2> /dev/null); do
    sed -i -e "/^prefix=/d" -e "s|$PREFIX|\${prefix}|g" "$pc"
    sed -i '1i prefix=${pcfiledir}/../..' "$pc"
  done
}

echo "Windows libraries into $PREFIX"
mkdir -p "$DEPS/logs" "$PREFIX"
dep zlib "" "$(host_version libz-mingw-w64-dev)"
dep bzip2 bzip2 ""
dep xz xz-utils ""
dep zstd libzstd ""
dep libarchive libarchive ""
dep curl curl ""
dep re2 re2 ""
dep googletest "" "$(host_version googletest)"
dep headers "" "nlohmann-json3-dev $(host_version nlohmann-json3-dev), libspdlog-dev $(host_version libspdlog-dev), libfmt-dev $(host_version libfmt-dev)"
relocate_pc_files

# --- the smoke test ---------------------------------------------------------

# Builds tools/windows-smoke against the prefix, checks that it needs no DLL
# but Windows' own, and runs it under Wine (in a Wine prefix of its own in the
# build folder), with a page to fetch from a server on 127.0.0.1.
run_smoke() {
  local build=$BUILD_DIR/smoke www=$BUILD_DIR/smoke/www
  echo "Smoke test in $build"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S tools/windows-smoke -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTOLLMARK_DEPS_PREFIX="$PREFIX" > "$DEPS/logs/smoke.log"
  fi
  cmake --build "$build" -j "$JOBS"

  local dlls others
  dlls=$($TRIPLET-objdump -p "$build/smoke.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "smoke.exe imports:" $dlls
  others=$(grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|ntdll|user32|advapi32|shell32|ole32|ws2_32|crypt32|bcrypt|secur32|winmm|normaliz|iphlpapi)[.]dll$' <<< "$dlls" || true)
  if [ -n "$others" ]; then
    echo "tools/build-windows.sh: smoke.exe needs DLLs that Windows does not have:" $others >&2
    exit 1
  fi

  export WINEPREFIX=$BUILD_DIR/wine WINEDEBUG=-all
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # A new Wine prefix prints lines of its own while it is made: not in the test's output.
    echo "Making the Wine prefix $WINEPREFIX"
    wineboot -i > "$DEPS/logs/wineboot.log" 2>&1
    wineserver -w
  fi

  mkdir -p "$www"
  local body="tollmark smoke page $$"
  echo "$body" > "$www/page.txt"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$www" > "$www/server.log" 2>&1 &
  local server=$! port="" i
  for ((i = 0; i < 100; i++)); do
    port=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' "$www/server.log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  local rc=0
  if [ -z "$port" ]; then
    echo "tools/build-windows.sh: the local HTTP server did not start:" >&2
    cat "$www/server.log" >&2
    rc=1
  else
    TOLLMARK_SMOKE_URL=http://127.0.0.1:$port/page.txt TOLLMARK_SMOKE_BODY=$body \
      wine "$build/smoke.exe" || rc=$?
  fi
  kill "$server" 2> /dev/null || true
  wait "$server" 2> /dev/null || true
  return "$rc"
}

if ((SMOKE)); then
  run_smoke
fi
((DEPS_ONLY)) && exit 0

# --- tollmark ---------------------------------------------------------------

echo "tollmark for Windows in $BUILD_DIR"
# Until a configure step has succeeded (build.ninja), configure again.
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTOLLMARK_DEPS_PREFIX="$PREFIX" "${CMAKE_ARGS[@]}"
fi
cmake --build "$BUILD_DIR" -j "$JOBS"
