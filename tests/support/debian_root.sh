# Fresh minimal Debian roots for the tests that install or build in one
# (tests/package/run.sh, tests/debian/run.sh). Sourced, not run.

# The first http(s) address that this machine's apt sources give for SUITE
# (deb822 .sources files, then one-line .list files), else Debian's own.
debian_mirror() {
  local suite=$1 file line types uris suites enabled found=
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    types= uris= suites= enabled=yes
    while IFS= read -r line || [ -n "$line" ]; do
      case $line in
        Types:*) types=" ${line#Types:} " ;;
        URIs:*) uris=${line#URIs:} ;;
        Suites:*) suites=" ${line#Suites:} " ;;
        Enabled:*) enabled=${line#Enabled:} ;;
        "")
          if [[ $types == *" deb "* && $suites == *" $suite "* && $enabled != *no* ]]; then
            for uri in $uris; do
              if [[ $uri == http://* || $uri == https://* ]]; then echo "$uri"; return; fi
            done
          fi
          types= uris= suites= enabled=yes
          ;;
      esac
    done < <(cat "$file"; echo)
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    found=$(awk -v suite="$suite" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite && $i ~ /^https?:\/\//) { print $i; exit }
      }' "$file")
    if [ -n "$found" ]; then echo "$found"; return; fi
  done
  echo http://deb.debian.org/debian
}

# The release this machine runs, by code name (bookworm, trixie, ...).
host_suite() { (. /etc/os-release && echo "$VERSION_CODENAME"); }

# Unmounts everything mounted below DIR, innermost first.
unmount_below() {
  local mount
  for mount in $(findmnt -rn -o TARGET | grep -F "$(realpath -m "$1")/" | sort -r); do
    umount -l "$mount" || true
  done
}

# Makes a fresh `debootstrap --variant=minbase SUITE` root in DIR (which must
# not exist), unpacked from the tarball CACHE, which is made first when
# missing. Debian testing has no debootstrap script of its own on older
# hosts: sid's serves.
#   minbase_root SUITE CACHE DIR
minbase_root() {
  local suite=$1 cache=$2 dir=$3 script=
  if [ ! -f "$cache" ]; then
    local mirror new="$cache.root" log="$cache.log"
    mirror=$(debian_mirror "$suite")
    if [ ! -e "/usr/share/debootstrap/scripts/$suite" ]; then script=/usr/share/debootstrap/scripts/sid; fi
    echo "debootstrap $suite from $mirror (kept as $cache)"
    rm -rf --one-file-system "$new"
    mkdir -p "$(dirname "$cache")"
    debootstrap --variant=minbase "$suite" "$new" "$mirror" $script > "$log" 2>&1 ||
      { tail -n 20 "$log" >&2; return 1; }
    # debootstrap has been seen to leave the new root's /proc mounted.
    unmount_below "$new"
    tar --one-file-system --zstd -cf "$cache.part" -C "$new" . || return 1
    mv "$cache.part" "$cache" || return 1
    rm -rf --one-file-system "$new"
  fi
  mkdir "$dir"
  tar --zstd -xf "$cache" -C "$dir"
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
}
