#!/usr/bin/env bash
# Runs the Windows build under Wine and holds it to the Linux build:
#   tests/windows/run.sh [LINUX_BUILD] [WINDOWS_BUILD]   (default: build, build-windows)
# First the unit tests, then tollmark.exe driven from here: --version and
# --help, the sample zip and the sample dump (files and standard output),
# the real world database when ../shared/data has it, and a download over
# plain HTTP from a local server, checked against a sha256 digest, then
# reused from the kept archive; then servers that misbehave (an endless
# release document, a length other than the release's, control characters
# and echoed credentials, extreme rate-limit headers, an HTML error page,
# HTTPS redirected to HTTP).
# Every output must be byte for byte the Linux build's, and the status the
# same.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
LINUX=$(realpath "${1:-build}")
WINDOWS=$(realpath "${2:-build-windows}")
EXE=$WINDOWS/tollmark.exe

export WINEDEBUG=-all
export WINEPREFIX=$WINDOWS/wine
# A fresh prefix prints lines of its own at its first use: made here, quietly.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i > /dev/null 2>&1
  wineserver -w
fi

work=$(mktemp -d)
server_pid=
tls_pid=
proxy_pid=
cleanup() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2> /dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null
  [ -n "$tls_pid" ] && kill "$tls_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Runs `tollmark ARGS` with the Linux build and with tollmark.exe, each in a
# fresh folder of its own ($work/NAME/linux, $work/NAME/windows), and
# compares status, standard output and every file left behind.
both() {
  local name=$1
  shift
  local side
  for side in linux windows; do
    mkdir -p "$work/$name/$side"
    (
      cd "$work/$name/$side"
      set +e
      if [ $side = linux ]; then
        "$LINUX/tollmark" "$@" > ../$side.out 2> ../$side.err
      else
        wine "$EXE" "$@" > ../$side.out 2> ../$side.err
      fi
      echo $? > ../$side.status
    )
  done
  local d=$work/$name
  if ! cmp -s "$d/linux.status" "$d/windows.status"; then
    fail "$name: status $(cat "$d/linux.status") on Linux, $(cat "$d/windows.status") on Windows"
    sed 's/^/  windows stderr: /' "$d/windows.err" >&2
  elif ! cmp -s "$d/linux.out" "$d/windows.out"; then
    fail "$name: standard output differs"
  elif ! diff -r "$d/linux" "$d/windows" > /dev/null; then
    fail "$name: files differ: $(diff -rq "$d/linux" "$d/windows" | tr '\n' ' ')"
  else
    pass "$name (status $(cat "$d/linux.status"), $(ls "$d/linux" | wc -l) files)"
  fi
}

# `both`, and standard error must be the same too (for runs whose messages
# name no local path).
both_err() {
  local name=$1
  both "$@"
  if ! cmp -s "$work/$name/linux.err" "$work/$name/windows.err"; then
    fail "$name: standard error differs"
    diff "$work/$name/linux.err" "$work/$name/windows.err" | sed 's/^/  /' >&2
  fi
}

wine "$WINDOWS/tests/tollmark_unit_tests.exe" --gtest_brief=1 || fail "unit tests"

both version --version
both help --help
both sample-zip -i "$ROOT/tests/data/sample.zip" -o out.json -b out.bin
both sample-sql-stdout -i "$ROOT/tests/data/sample.sql" -o - -b table.bin
both missing-input -i "$ROOT/tests/data/no-such-file.sql"
# Names beyond ASCII, in and out: the command line arrives as UTF-16.
mkdir -p "$work/names"
cp "$ROOT/tests/data/sample.zip" "$work/names/wörld ✓.zip"
both unicode-names -i "$work/names/wörld ✓.zip" -o "résumé ✓.json" -b "Ωmega.bin"
if [ -f "$ROOT/../shared/data/ace-world-16py.sql.zip" ]; then
  both world-zip -i "$ROOT/../shared/data/ace-world-16py.sql.zip" -o out.json -b out.bin
else
  echo "skipped: the real world database (../shared/data is absent)"
fi

# Names Windows would take for a device or another folder are refused there
# (Linux extracts them).
python3 - "$work/devices.zip" << 'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ["CON.sql", "sub/nul.sql", "dir\\x.sql", "C:x.sql"]:
        z.writestr(name, "-- nothing\n")
EOF
mkdir -p "$work/devices"
(cd "$work/devices" && wine "$EXE" -i "$work/devices.zip" -o out.json > /dev/null 2> ../devices.err) || true
if grep -q "^Error: No SQL file found in zip$" "$work/devices.err" && [ -z "$(ls "$work/devices")" ]; then
  pass "devices: entries CON.sql, sub/nul.sql, dir\\x.sql and C:x.sql are refused"
else
  fail "devices: $(cat "$work/devices.err")"
fi

# Names that differ only in case are one file on Windows: refused there
# before anything is written (Linux writes both).
mkdir -p "$work/case"
(cd "$work/case" && wine "$EXE" -i "$ROOT/tests/data/sample.sql" -o out.json -b OUT.JSON \
  > /dev/null 2> ../case.err) || true
if grep -q "^Error: the binary table (OUT.JSON) is the same file as the JSON output (out.json)$" \
  "$work/case.err" && [ -z "$(ls "$work/case")" ]; then
  pass "case: out.json and OUT.JSON are refused as one file"
else
  fail "case: $(cat "$work/case.err")"
fi

# A file with two hard links is written in place (by its link count), so
# both names see the JSON.
mkdir -p "$work/links"
printf 'earlier' > "$work/links/a.json"
ln "$work/links/a.json" "$work/links/b.json"
(cd "$work/links" && wine "$EXE" -i "$ROOT/tests/data/sample.sql" -o a.json > /dev/null 2>&1) || true
if cmp -s "$work/links/b.json" "$ROOT/tests/data/sample.json"; then
  pass "links: a file with two hard links is written in place"
else
  fail "links: the other hard link does not hold the JSON"
fi
# A hard link of the input is the same file by volume and file index.
cp "$ROOT/tests/data/sample.sql" "$work/links/in.sql"
ln "$work/links/in.sql" "$work/links/hard.json"
(cd "$work/links" && wine "$EXE" -i in.sql -o hard.json > /dev/null 2> ../hard.err) || true
if grep -q "^Error: the JSON output (hard.json) is the same file as the input (in.sql)$" \
  "$work/hard.err" && cmp -s "$work/links/hard.json" "$ROOT/tests/data/sample.sql"; then
  pass "identity: an output that is a hard link of the input is refused, the input intact"
else
  fail "identity: $(cat "$work/hard.err")"
fi

# A release on a local server, with the digest of its one asset.
mkdir -p "$work/server"
cp "$ROOT/tests/data/sample.zip" "$work/server/world.zip"
digest=$(sha256sum "$work/server/world.zip" | cut -d' ' -f1)
python3 "$ROOT/tests/support/test_server.py" --root "$work/server" > "$work/server.port" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/server.port" ] && break
  sleep 0.1
done
port=$(head -n1 "$work/server.port")
cat > "$work/server/release.json" << EOF
{"assets":[{"name":"world.zip","digest":"sha256:$digest",
 "browser_download_url":"http://127.0.0.1:$port/file/200/world.zip"}]}
EOF
export TOLLMARK_API_BASE=http://127.0.0.1:$port/file/200/release.json
both download --keep -o out.json -b out.bin
# The kept archive matches the digest: the second run uses it.
for side in linux windows; do
  mkdir -p "$work/reuse/$side"
  cp "$work/download/$side/world.zip" "$work/reuse/$side/"
done
both reuse -o out.json
if grep -q "^Using world.zip, which matches" "$work/reuse/windows.err"; then
  pass "reuse: the kept archive was hashed and used"
else
  fail "reuse: the kept archive was not used"
fi

# Servers that misbehave: the same decisions and words as on Linux.
printf '{"message":"API rate limit exceeded"}' > "$work/server/limit.json"
printf '{"message":"Not \\u001b]0;pwned\\u0007Found\\u009b"}' > "$work/server/message.json"
printf '<html><body>Service Unavailable</body></html>' > "$work/server/page.html"
printf '{"assets":[{"name":"world.zip","size":100,"browser_download_url":"%s"}]}' \
  "http://127.0.0.1:$port/file/200/world.zip" > "$work/server/sized.json"
printf '{"assets":[{"name":"\\u009b2Jx.zip","size":667,"browser_download_url":"%s"}]}' \
  "http://127.0.0.1:$port/declare/1099511627776/world.zip" > "$work/server/c1.json"
base=http://127.0.0.1:$port
TOLLMARK_API_BASE=$base/endless/chunked both_err endless-lookup -o out.json
TOLLMARK_API_BASE=$base/endless/declared both_err terabyte-lookup -o out.json
TOLLMARK_API_BASE=$base/file/200/sized.json both_err other-length -k -o out.json
TOLLMARK_API_BASE=$base/file/200/c1.json both_err c1-name-and-terabyte -k -o out.json
TOLLMARK_API_BASE=$base/file/404/message.json both_err control-in-message -o out.json
TOLLMARK_API_BASE=$base/ratelimited/-9223372036854775808/limit.json \
  both_err extreme-reset -o out.json
TOLLMARK_API_BASE=$base/ratelimited/9223372036854775807/limit.json \
  both_err extreme-reset-max -o out.json
TOLLMARK_API_BASE=$base/file/503/page.html both html-503 -o out.json
if tail -n1 "$work/html-503/windows.err" | grep -q "^    1: 503 Service Unavailable$"; then
  pass "html-503: the status is a cause"
else
  fail "html-503: $(cat "$work/html-503/windows.err")"
fi

# Secrets: servers that echo the request's headers, a password in the API
# base, at every log level. libcurl's trace differs between the builds, so
# only what must not be in it is checked.
token=ghp_T0kenThatMustNotShow
password=S3cretApiPass
basic=$(printf 'u:%s' "$password" | base64)
mkdir -p "$work/secrets"
for level in "" error info debug trace; do
  for api in "$base/echo/401" "$base/echo-text/401" "http://u:$password@127.0.0.1:$port/echo/401" \
    "http://u:$password@127.0.0.1:9"; do
    (cd "$work/secrets" && GH_TOKEN=$token TOLLMARK_LOG=$level TOLLMARK_API_BASE=$api \
      wine "$EXE" -o out.json > ../secrets.out 2> ../secrets.err) || true
    if grep -q -e "$token" -e "$password" -e "$basic" "$work/secrets.out" "$work/secrets.err"; then
      fail "secrets: shown at TOLLMARK_LOG=$level from $api"
    elif ! grep -q "^Error: " "$work/secrets.err"; then
      fail "secrets: no error report at TOLLMARK_LOG=$level from $api"
    fi
  done
done
if grep -q "^Error: error sending request for url (http://u:\*\*\*@127.0.0.1:9/repos/" \
  "$work/secrets.err"; then
  pass "secrets: none shown at any log level; the API base's password is shown as ***"
else
  fail "secrets: $(cat "$work/secrets.err")"
fi
# A proxy with a password, at the trace level: used, and its password and
# credentials never shown.
python3 "$ROOT/tests/support/test_server.py" --root "$work/server" --proxy \
  --log "$work/proxy.log" > "$work/proxy.port" &
proxy_pid=$!
for _ in $(seq 100); do
  [ -s "$work/proxy.port" ] && break
  sleep 0.1
done
proxy_password=ProxyS3cretPass
proxy_basic=$(printf 'alice:%s' "$proxy_password" | base64)
http_proxy=http://alice:$proxy_password@127.0.0.1:$(head -n1 "$work/proxy.port") \
  TOLLMARK_LOG=trace TOLLMARK_API_BASE=$base/file/200/release.json both proxy -o out.json
if [ "$(grep -c "Basic $proxy_basic" "$work/proxy.log")" = 4 ] &&
  ! grep -q -e "$proxy_password" -e "$proxy_basic" "$work/proxy/windows.err"; then
  pass "proxy: both builds went through it; its password is not shown"
else
  fail "proxy: $(cat "$work/proxy.log")"
fi
kill "$proxy_pid"
proxy_pid=
unset TOLLMARK_API_BASE

# HTTPS is never downgraded. Wine's Schannel matches a certificate by DNS
# name only (not by IP address), so the server is "localhost" here.
if command -v openssl > /dev/null; then
  mkdir -p "$work/tls"
  python3 "$ROOT/tests/support/test_server.py" --root "$work/server" --tls-dir "$work/tls" \
    --cert-san DNS:localhost > "$work/tls.port" &
  tls_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/tls.port" ] && break
    sleep 0.1
  done
  tls=https://localhost:$(head -n1 "$work/tls.port")
  printf '{"assets":[{"name":"world.zip","browser_download_url":"%s"}]}' \
    "$tls/redirect-to/$port/file/200/world.zip" > "$work/server/to-http.json"
  printf '{"assets":[{"name":"world.zip","browser_download_url":"%s"}]}' \
    "$tls/redirect/2/file/200/world.zip" > "$work/server/to-https.json"
  export SSL_CERT_FILE=$work/tls/ca.pem
  TOLLMARK_API_BASE=$tls/file/200/to-http.json both_err https-to-http -o out.json
  TOLLMARK_API_BASE=$tls/redirect-to/$port/file/200/to-http.json both_err https-lookup-to-http \
    -o out.json
  TOLLMARK_API_BASE=$tls/file/200/to-https.json both https-to-https -o out.json
  unset SSL_CERT_FILE
else
  echo "skipped: HTTPS (openssl is not installed)"
fi

if ((failures)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "all passed"
