#!/usr/bin/env bash
# The README on a fresh Debian: in a minimal root of SUITE (debootstrap
# --variant=minbase, with sudo and a user allowed to use it), that user runs
# the README's set-up and test commands on a copy of this checkout, then its
# offline example, and checks the layout with that release's clang-format.
# The real world database, when ../shared/data has it, must give the same
# bytes as BUILD_DIR's program. Last, as root in that root, the Debian
# package built there goes through tests/package/run.sh for SUITE.
#   tests/debian/run.sh [SUITE [BUILD_DIR]]   as root; SUITE defaults to trixie
# The minimal root is kept as BUILD_DIR/debian-SUITE/minbase.tar.zst (made
# once), and serves the package test as well. Debian's packages come from
# the mirror in this machine's apt sources, else deb.debian.org.
set -euo pipefail
cd "$(dirname "$0")/../.."
SOURCE=$PWD
. tests/support/debian_root.sh
SUITE=${1:-trixie}
BUILD=$(realpath "${2:-build}")

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root (debootstrap, chroot, mount)" >&2
  exit 1
fi

WORK=$BUILD/debian-$SUITE
CACHE=$WORK/minbase.tar.zst
ROOT=$WORK/root
USER_NAME=dev
HOME_DIR=/home/$USER_NAME
CHECKOUT=$HOME_DIR/tollmark
mkdir -p "$WORK"

cleanup() {
  # Nothing may go on running in the root (an interrupted build), and
  # nothing is removed through a mount that is still there.
  local proc
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/root" 2> /dev/null)" = "$ROOT" ]; then kill -9 "${proc#/proc/}" 2> /dev/null || true; fi
  done
  unmount_below "$ROOT"
  if [ -d "$ROOT" ] && ! findmnt -rn -o TARGET | grep -qF "$ROOT/"; then
    rm -rf --one-file-system "$ROOT"
  fi
}
trap cleanup EXIT

started=$SECONDS
cleanup
minbase_root "$SUITE" "$CACHE" "$ROOT"
mount -t proc proc "$ROOT/proc"
mount --rbind /dev "$ROOT/dev"
mount --make-rslave "$ROOT/dev"
mount -t sysfs sysfs "$ROOT/sys"
echo "root ready in $((SECONDS - started)) s"

as_root() { chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
as_user() {
  chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    sudo -u "$USER_NAME" -H /bin/bash -c "cd $CHECKOUT && $1"
}

# A user with sudo, as on a developer's machine.
as_root apt-get update -q > "$WORK/apt.log" 2>&1 &&
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends sudo \
    >> "$WORK/apt.log" 2>&1 || { tail -n 20 "$WORK/apt.log" >&2; exit 1; }
# sudo wants to find the machine's own name.
echo "127.0.1.1 $(hostname)" >> "$ROOT/etc/hosts"
as_root useradd -m -s /bin/bash "$USER_NAME"
echo "$USER_NAME ALL=(ALL) NOPASSWD: ALL" > "$ROOT/etc/sudoers.d/$USER_NAME"
chmod 0440 "$ROOT/etc/sudoers.d/$USER_NAME"

# The checkout as it is here: tracked files and new ones not ignored.
mkdir "$ROOT$CHECKOUT"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - | tar -xf - -C "$ROOT$CHECKOUT"
as_root chown -R "$USER_NAME:$USER_NAME" "$HOME_DIR"
# The shared data beside the checkout, as here, for the tests that use it.
if [ -d ../shared/data ]; then
  mkdir "$ROOT$HOME_DIR/shared"
  mount --bind -o ro "$(realpath ../shared)" "$ROOT$HOME_DIR/shared"
fi

# The README's commands, as written there.
started=$SECONDS
test_command=$(sed -n 's/^    \(tools\/bootstrap.sh && ctest .*\)  *# set up, build, test$/\1/p' README.md)
example=$(sed -n 's/^    \(tools\/bootstrap.sh && build\/tollmark --input .*\)  *# offline example$/\1/p' README.md)
if [ -z "$test_command" ] || [ -z "$example" ]; then
  echo "$0: the README's first lines lack the test command or the offline example" >&2
  exit 1
fi
echo "as $USER_NAME in $SUITE: $test_command"
as_user "$test_command"
echo "set up, built and tested in $((SECONDS - started)) s"

echo "as $USER_NAME in $SUITE: $example"
as_user "$example > example.out 2> example.err"
cmp tests/data/sample.compact.json "$ROOT$CHECKOUT/example.out"
printf '%s\n' "Parsing SQL file: tests/data/sample.sql" \
  "Writing 3 creatures (filtered out 1 with no resists or all 1.0)" \
  $'Done, bestie! Stay winning. \xF0\x9F\x92\x85' | cmp - "$ROOT$CHECKOUT/example.err"

# The layout, as this release's clang-format sees it.
git ls-files '*.cpp' '*.h' > "$ROOT$CHECKOUT/sources.txt"
as_user 'clang-format --version && xargs -a sources.txt -d "\n" clang-format --dry-run -Werror'

# The real world database: the same bytes from both builds.
if [ -d ../shared/data ]; then
  out=$WORK/world
  rm -rf "$out"
  mkdir -p "$out/here"
  world=$(realpath ../shared/data/ace-world-16py.sql.zip)
  (cd "$out/here" && "$BUILD/tollmark" -i "$world" -o out.json -b out.bin 2> ../err) ||
    { cat "$out/err" >&2; exit 1; }
  as_user "mkdir ../world && cd ../world &&
    ../tollmark/build/tollmark -i ../shared/data/ace-world-16py.sql.zip -o out.json -b out.bin \
      2> ../world.err" || { cat "$ROOT$HOME_DIR/world.err" >&2; exit 1; }
  for file in out.json out.bin ACE-World-Database.sql; do
    cmp "$out/here/$file" "$ROOT$HOME_DIR/world/$file"
  done
  rm -rf "$out" "$ROOT$HOME_DIR/world" "$ROOT$HOME_DIR/world.err"
  echo "the real world database: the same JSON, table and dump in $SUITE"
fi

# The package built in that release, on a fresh root of the same release
# (unpacked from the same tarball).
mkdir -p "$ROOT$CHECKOUT/build/package-test"
cp "$CACHE" "$ROOT$CHECKOUT/build/package-test/$SUITE-minbase.tar.zst"
as_root /bin/bash -c "cd $CHECKOUT && tests/package/run.sh build $SUITE"
echo "$SUITE: all passed in $((SECONDS - started)) s"
