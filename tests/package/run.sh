#!/usr/bin/env bash
# The Debian package on a bare Debian: builds it with cpack, installs it with
# apt-get into a minimal root of the release it was built for (debootstrap
# --variant=minbase, nothing else added) and runs the installed program
# there, so that a dependency the package forgets to declare fails here.
#   tests/package/run.sh [BUILD_DIR [SUITE]]   as root; BUILD_DIR defaults to build
# SUITE is this machine's release (VERSION_CODENAME in /etc/os-release)
# unless given: a package is built for the release it is built on, whose
# library versions dpkg-shlibdeps writes into its dependencies. The root is
# made once and kept as BUILD_DIR/package-test/SUITE-minbase.tar.zst; later
# runs unpack it. It takes Debian's packages from the mirror in this
# machine's apt sources.
set -euo pipefail
cd "$(dirname "$0")/../.."
SOURCE=$PWD
. tests/support/debian_root.sh
BUILD=$(realpath "${1:-build}")
SUITE=${2:-$(host_suite)}

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root (debootstrap, chroot, mount)" >&2
  exit 1
fi

WORK=$BUILD/package-test
CACHE=$WORK/$SUITE-minbase.tar.zst
ROOT=$WORK/root
mkdir -p "$WORK"

server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if mountpoint -q "$ROOT/proc"; then umount "$ROOT/proc"; fi
  # Never through a mount that is still there.
  if [ -d "$ROOT" ] && ! mountpoint -q "$ROOT/proc"; then rm -rf --one-file-system "$ROOT"; fi
}
trap cleanup EXIT

# --- The package.
(cd "$BUILD" && cpack -G DEB > "$WORK/cpack.log" 2>&1) || { tail -n 20 "$WORK/cpack.log" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb=$BUILD/tollmark_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  echo "cpack made no $deb" >&2
  exit 1
fi

# --- The root.
started=$SECONDS
rm -rf --one-file-system "$ROOT"
minbase_root "$SUITE" "$CACHE" "$ROOT"
mount -t proc proc "$ROOT/proc"
echo "root ready in $((SECONDS - started)) s"

passed=0
failed=0
check() {  # LABEL COMMAND...: counts and reports whether COMMAND succeeds
  local label=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $label"
  else
    failed=$((failed + 1))
    echo "FAILED: $label"
  fi
}
# Files compare byte for byte; a difference is shown.
same() { cmp -s "$1" "$2" || { diff <(od -c "$1") <(od -c "$2") | head -n 20; false; }; }

# A bare root has no CA certificates: the package must bring them.
check "the bare root has no CA bundle" test ! -e "$ROOT/etc/ssl/certs/ca-certificates.crt"

started=$SECONDS
cp "$deb" "$ROOT/tmp/"
in_root() { chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
installed() {
  in_root apt-get update -q > "$WORK/apt.log" 2>&1 &&
    in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      "/tmp/$(basename "$deb")" >> "$WORK/apt.log" 2>&1 ||
    { tail -n 20 "$WORK/apt.log"; false; }
}
check "apt-get install ./$(basename "$deb")" installed
echo "installed in $((SECONDS - started)) s"
check "the dependencies bring the CA bundle" test -s "$ROOT/etc/ssl/certs/ca-certificates.crt"
depends=$(dpkg-deb -f "$deb" Depends)
# Debian 13 names the libraries' packages with a t64 suffix.
for dependency in libcurl4 zlib1g libisal2 libarchive13 libssl3 ca-certificates; do
  check "Depends names $dependency" grep -qE "(^|, )$dependency(t64)?(,|$| )" <<< "$depends"
done
for file in /usr/bin/tollmark /usr/share/man/man1/tollmark.1.gz /usr/share/doc/tollmark/copyright \
  /usr/share/doc/tollmark/README.md /usr/share/doc/tollmark/CONTRIBUTING.md \
  /usr/share/doc/tollmark/docs/files.md /usr/share/doc/tollmark/docs/network.md \
  /usr/share/doc/tollmark/docs/reliability.md \
  /usr/share/bash-completion/completions/tollmark /usr/share/zsh/vendor-completions/_tollmark \
  /usr/share/fish/vendor_completions.d/tollmark.fish; do
  check "installed $file" test -f "$ROOT$file"
done

# Runs COMMAND... in the root, in the directory DIR (made empty first), with
# the environment given as NAME=VALUE words before the command; standard
# output, standard error and the status go to $WORK/out, err and status.
run_in() {
  local dir=$1
  shift
  rm -rf "${ROOT:?}$dir"
  mkdir -p "$ROOT$dir"
  local status=0
  chroot "$ROOT" /usr/bin/env -i PATH=/usr/bin:/bin /bin/sh -c 'cd "$0" && exec env "$@"' \
    "$dir" "$@" > "$WORK/out" 2> "$WORK/err" || status=$?
  echo "$status" > "$WORK/status"
}
status_is() { [ "$(cat "$WORK/status")" = "$1" ] || { echo "status $(cat "$WORK/status")"; cat "$WORK/err"; false; }; }
expect_file() { printf '%s' "$1" > "$WORK/expected"; same "$WORK/expected" "$2"; }
listing_is() { [ "$(ls -A "$ROOT$1" | tr '\n' ' ')" = "$2" ] || { ls -A "$ROOT$1"; false; }; }

CLOSING=$'Done, bestie! Stay winning. \xF0\x9F\x92\x85\n'
COUNTED=$'Writing 3 creatures (filtered out 1 with no resists or all 1.0)\n'

run_in /check tollmark --version
check "--version: status 0" status_is 0
check "--version: as the build's" expect_file "$("$BUILD/tollmark" --version)"$'\n' "$WORK/out"

# A local archive, the JSON on standard output.
cp "$SOURCE/tests/data/sample.zip" "$ROOT/tmp/sample.zip"
run_in /check/local sh -c 'cp /tmp/sample.zip . && exec tollmark --input sample.zip -o -'
check "local archive: status 0" status_is 0
check "local archive: the compact JSON" same "$SOURCE/tests/data/sample.compact.json" "$WORK/out"
check "local archive: the message lines" expect_file \
  "Extracting sample.zip..."$'\n'"Parsing SQL file: /check/local/sample.sql"$'\n'"$COUNTED$CLOSING" \
  "$WORK/err"
check "local archive: the dump stays" listing_is /check/local "sample.sql sample.zip "

# Download mode over HTTPS from the test server outside the root (the
# chroot shares the network), with the release's sha256 digest, so that both
# libcurl and libcrypto are loaded.
server=$WORK/server
rm -rf "$server"
mkdir -p "$server/files" "$server/tls"
cp "$SOURCE/tests/data/sample.zip" "$server/files/"
python3 "$SOURCE/tests/support/test_server.py" --root "$server/files" --tls-dir "$server/tls" \
  > "$server/port" &
server_pid=$!
for _ in $(seq 100); do
  if [ -s "$server/port" ]; then break; fi
  sleep 0.1
done
port=$(head -n 1 "$server/port")
digest=$(sha256sum "$server/files/sample.zip" | cut -d' ' -f1)
size=$(stat -c %s "$server/files/sample.zip")
printf '{"assets":[{"browser_download_url":"https://127.0.0.1:%s/file/200/sample.zip","name":"world.zip","size":%s,"digest":"sha256:%s"}]}' \
  "$port" "$size" "$digest" > "$server/files/release.json"
cp "$server/tls/ca.pem" "$ROOT/tmp/ca.pem"
API_BASE=https://127.0.0.1:$port/file/200/release.json
LOOKING_UP=$'Looking up latest release from ACEmulator/ACE-World-16PY-Patches...\n'

run_in /check/download TOLLMARK_API_BASE="$API_BASE" SSL_CERT_FILE=/tmp/ca.pem tollmark -o -
check "download: status 0" status_is 0
check "download: the compact JSON" same "$SOURCE/tests/data/sample.compact.json" "$WORK/out"
check "download: the message lines" expect_file \
  "${LOOKING_UP}Downloading world.zip..."$'\n'"Extracting /check/download/world.zip..."$'\n'"Parsing SQL file: /check/download/sample.sql"$'\n'"$COUNTED$CLOSING" \
  "$WORK/err"
check "download: archive and dump removed" listing_is /check/download ""

# Without SSL_CERT_FILE the system's bundle is read, and the test CA is not in it.
run_in /check/untrusted TOLLMARK_API_BASE="$API_BASE" tollmark -o -
check "system CA bundle: status 1" status_is 1
check "system CA bundle: the test server is not trusted" \
  grep -q "SSL certificate problem: unable to get local issuer certificate" "$WORK/err"

# The packaged binary keeps its symbols: a backtrace names functions.
run_in /check/backtrace TOLLMARK_BACKTRACE=1 tollmark --input missing.sql
check "backtrace: status 1" status_is 1
check "backtrace: names functions" grep -q "tollmark::parse_sql(" "$WORK/err"

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
