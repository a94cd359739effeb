#!/usr/bin/env bash
# Benchmarks tollmark on the real world database, warm page cache, against
# `cat` and `unzip -p` on the same files, and on a dump eight times larger.
#   bench/run.sh [ARCHIVE] [TOLLMARK]
# ARCHIVE defaults to ../shared/data/ace-world-16py.sql.zip, TOLLMARK to
# build/tollmark. Needs hyperfine, unzip and GNU time (all from Debian);
# runs the ripgrep pipeline for comparison when rg is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
archive=$(realpath "${1:-../shared/data/ace-world-16py.sql.zip}")
tollmark=$(realpath "${2:-build/tollmark}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

unzip -q "$archive"
entry=$(unzip -Z1 "$archive" | grep -m1 '\.sql$')
cp "$entry" dump.sql
cp "$archive" dump.zip
for _ in 1 2 3 4 5 6 7 8; do cat dump.sql; done > dump8.sql
sync

echo "## Machine"
echo
echo "- $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB"
echo "- $(uname -sr); tollmark $("$tollmark" --version)"
echo "- dump $(stat -c %s dump.sql) bytes, archive $(stat -c %s dump.zip) bytes"
echo

echo "## Outputs: hand-written matchers against RE2 only"
echo
"$tollmark" -i dump.sql -o fast.json -b fast.bin 2>/dev/null
TOLLMARK_FORCE_REGEX=1 "$tollmark" -i dump.sql -o regex.json -b regex.bin 2>/dev/null
if cmp -s fast.json regex.json && cmp -s fast.bin regex.bin; then
  echo "identical ($(stat -c %s fast.json) bytes of JSON, $(stat -c %s fast.bin) bytes of table)"
else
  echo "DIFFERENT"; exit 1
fi
echo

rg_pipeline() {
  local f=$1
  echo "rg -i 'insert into \`weenie\` ' $f | rg -o --replace '\$1 \$2 \$3' \"\\((\\d+)\\s*,\\s*'(.*?)'\\s*,\\s*(\\d+)\\s*,\\s*'.*?'\\)\" > /dev/null;" \
       "rg -i 'insert into \`weenie_properties_float\` ' $f | rg -o --replace '\$2 \$3 \$4' \"\\((\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*([-+]?[0-9]*\\.?[0-9]+([eE][-+]?[0-9]+)?)\\s*\\)\" > /dev/null;" \
       "rg -i 'insert into \`weenie_properties_int\` ' $f | rg -o --replace '\$2 \$3 \$4' \"\\((\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*\\)\" > /dev/null"
}

for size in 1 8; do
  sql=dump.sql; [ "$size" = 8 ] && sql=dump8.sql
  echo "## Time, dump x$size ($(stat -c %s $sql) bytes)"
  echo
  commands=(
    -n cat "cat $sql > /dev/null"
    -n "tollmark sql to files" "$tollmark -i $sql -o out.json -b out.bin 2>/dev/null"
    -n "tollmark sql to stdout" "$tollmark -i $sql -o - -b - > /dev/null 2>&1"
  )
  if [ "$size" = 1 ]; then
    if command -v rg > /dev/null; then
      commands+=(-n "ripgrep captures" "$(rg_pipeline $sql)")
    fi
  fi
  hyperfine --style basic --warmup 3 --min-runs 20 --export-markdown times.md "${commands[@]}" > /dev/null
  cat times.md
  echo
  if [ "$size" = 1 ]; then
    # Extraction into a directory without an earlier dump: replacing one
    # costs the file system tens of milliseconds that are not the tool's.
    echo "Extraction, each run into a directory without an earlier dump:"
    echo
    hyperfine --style basic --warmup 3 --min-runs 20 --prepare "rm -f '$entry'" \
      --export-markdown zip.md \
      -n cat "cat $sql > /dev/null" \
      -n "tollmark zip" "$tollmark -i dump.zip -o out.json 2>/dev/null" \
      -n "unzip -p" "unzip -p dump.zip > /dev/null" > /dev/null
    cat zip.md
    echo
  fi
  echo "Peak resident memory:"
  echo
  for args in "-i $sql -o out.json -b out.bin" "-i $sql -o - -b -" $([ "$size" = 1 ] && echo "zip"); do
    [ "$args" = zip ] && args="-i dump.zip -o out.json"
    kb=$( /usr/bin/time -f %M -o rss.txt "$tollmark" $args > /dev/null 2>&1; cat rss.txt )
    echo "- tollmark $args: $((kb / 1024)) MiB"
  done
  echo
done
