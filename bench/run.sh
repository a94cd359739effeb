#!/usr/bin/env bash
# Benchmarks tollmark on the real world database, on a machine that may be
# shared with other work: instructions counted by callgrind (the same on any
# load), then wall-clock times taken in interleaved rounds against `cat` and
# `unzip -p` of the same files (so that a busy spell of the host falls on
# every command alike), on the real dump and on one eight times larger, the
# fixed cost of a run, and peak memory.
#   bench/run.sh [ARCHIVE] [TOLLMARK]
#   ROUNDS=40 RG_ROUNDS=5 bench/run.sh    (RG_ROUNDS=0 skips ripgrep)
# ARCHIVE defaults to ../shared/data/ace-world-16py.sql.zip, TOLLMARK to
# build/tollmark. Prints Markdown. Needs these Debian packages: valgrind,
# strace, time (GNU time), unzip, python3 (its standard library only) and
# coreutils; runs the ripgrep pipeline for comparison when rg (ripgrep) is
# installed. Runs as any user; everything it writes is in a temporary
# directory it removes.
set -euo pipefail
started=$(date +%s)
cd "$(dirname "$0")/.."
interleave=$PWD/bench/interleave.py
read_pass_source=$PWD/bench/read_pass.cpp
archive=$(realpath "${1:-../shared/data/ace-world-16py.sql.zip}")
tollmark=$(realpath "${2:-build/tollmark}")
rounds=${ROUNDS:-40}
rg_rounds=${RG_ROUNDS:-5}
for tool in valgrind strace unzip python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "bench/run.sh: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cpu_ticks() {  # busy and stolen ticks of all CPUs so far, from /proc/stat
  awk '/^cpu / {print $2 + $3 + $4 + $7 + $8 + $9, $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9}' /proc/stat
}
load() { cut -d' ' -f1 /proc/loadavg; }
stat_of() {  # NAME COLUMN(2 fastest, 3 median): from the last rounds' stats
  awk -F'\t' -v name="$1" -v col="$2" '$1 == name {print $col}' stats.tsv
}
calc() { awk "BEGIN {printf \"$1\\n\", $2}"; }  # FORMAT EXPRESSION
ir() {  # OUT-FILE COMMAND...: the instructions callgrind counts for the command
  local out=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" > /dev/null 2> "$out.log" ||
    { echo "bench/run.sh: callgrind failed: $*" >&2; cat "$out.log" >&2; exit 1; }
  sed -n 's/^summary: *//p; s/^totals: *//p' "$out" | head -n 1
}
millions() { calc "%.1f M" "$1 / 1e6"; }
getdents() {  # DIR COMMAND...: getdents64 calls of the command run in DIR
  (cd "$1" && shift && strace -f -e trace=getdents64 -o "$work/trace.txt" "$@" > /dev/null 2>&1)
  grep -c 'getdents64(' "$work/trace.txt" || true
}

# The least a scan can cost here (bench/read_pass.cpp), timed in the rounds
# when a C++ compiler is at hand.
read_pass_runs=()
if "${CXX:-c++}" -O2 -std=c++20 -o read_pass "$read_pass_source" 2> /dev/null; then
  read_pass_runs=(@"read pass" ./read_pass dump.sql @"read pass x8" ./read_pass dump8.sql)
fi

entry=$(unzip -Z1 "$archive" | grep -m1 '\.sql$')
unzip -p "$archive" "$entry" > dump.sql
cp "$archive" dump.zip
for _ in 1 2 3 4 5 6 7 8; do cat dump.sql; done > dump8.sql
: > empty.sql
sync
size=$(stat -c %s dump.sql)
load_start=$(load)
read -r busy_start steal_start total_start < <(cpu_ticks)

echo "## Machine"
echo
echo "- $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB"
echo "- $(uname -sr); tollmark $("$tollmark" --version)"
echo "- dump $size bytes, archive $(stat -c %s dump.zip) bytes, dump x8 $(stat -c %s dump8.sql) bytes"
echo

echo "## Outputs"
echo
"$tollmark" -i dump.sql -o fast.json -b fast.bin 2> /dev/null
TOLLMARK_FORCE_REGEX=1 "$tollmark" -i dump.sql -o regex.json -b regex.bin 2> /dev/null
if cmp -s fast.json regex.json && cmp -s fast.bin regex.bin; then
  echo "- hand-written matchers against RE2 only: identical ($(stat -c %s fast.json) bytes of JSON, $(stat -c %s fast.bin) bytes of table)"
else
  echo "- hand-written matchers against RE2 only: DIFFERENT"
  exit 1
fi
if ! "$tollmark" -i dump8.sql -o x8.json -b x8.bin 2> x8.log; then
  echo "- dump x8: REFUSED"
  echo
  sed 's/^/    /' x8.log
  exit 1
elif cmp -s fast.json x8.json && cmp -s fast.bin x8.bin; then
  echo "- dump x8: accepted, the same outputs as the dump"
else
  echo "- dump x8: accepted, outputs differ from the dump's"
fi
echo

echo "## Instructions (callgrind)"
echo
scan_ir=$(ir cg.scan "$tollmark" -i dump.sql -o cg.json -b cg.bin)
rm -f "$entry"
zip_ir=$(ir cg.zip "$tollmark" -i dump.zip -o cg.json -b cg.bin)
rm -f "$entry" cg.json cg.bin
empty_ir=$(ir cg.empty "$tollmark" -i empty.sql -o cg.json -b cg.bin)
echo "| Run | Instructions |"
echo "|:---|---:|"
echo "| scan to two files (\`-i dump.sql -o out.json -b out.bin\`) | $(millions "$scan_ir") ($(calc %.2f "$scan_ir / $size") a byte) |"
echo "| zip mode, no earlier dump (\`-i dump.zip -o out.json -b out.bin\`) | $(millions "$zip_ir") |"
echo "| empty dump to two new files | $(millions "$empty_ir") |"
echo

echo "## Time, interleaved rounds (rounds: $rounds)"
echo
echo "Each round runs each command once, the order rotated; the extracted dump"
echo "is removed before each zip mode run, outside the time."
echo
python3 "$interleave" "$rounds" stats.tsv \
  @"cat dump" cat dump.sql \
  @"scan dump" "$tollmark" -i dump.sql -o out.json -b out.bin \
  @"unzip -p" unzip -p dump.zip \
  @"zip mode" rm="$entry" "$tollmark" -i dump.zip -o out.json -b out.bin \
  @"cat dump x8" cat dump8.sql \
  @"scan dump x8" "$tollmark" -i dump8.sql -o out8.json -b out8.bin \
  "${read_pass_runs[@]}"
rm -f "$entry"
echo
ratio() {  # A B COLUMN
  calc %.2f "$(stat_of "$1" "$3") / $(stat_of "$2" "$3")"
}
echo "- scan / cat: $(ratio "scan dump" "cat dump" 2) fastest, $(ratio "scan dump" "cat dump" 3) median"
echo "- scan x8 / cat x8: $(ratio "scan dump x8" "cat dump x8" 2) fastest, $(ratio "scan dump x8" "cat dump x8" 3) median"
echo "- zip mode / unzip -p: $(ratio "zip mode" "unzip -p" 2) fastest, $(ratio "zip mode" "unzip -p" 3) median"
echo

echo "## Fixed and per-dump cost (dump and dump x8)"
echo
echo "From the fastest times, then (in brackets) from the medians; the fit"
echo "moves with how each run of the 8x dump fares, the medians' less so."
echo
fit() {  # NAME-1x NAME-8x COLUMN: fixed ms and per-dump ms
  local t1 t8
  t1=$(stat_of "$1" "$3")
  t8=$(stat_of "$2" "$3")
  calc "%.2f %.2f" "$t1 - ($t8 - $t1) / 7, ($t8 - $t1) / 7"
}
fit_line() {  # LABEL NAME-1x NAME-8x: the fit, against cat's per-dump cost
  local fixed per median_fixed median_per
  read -r fixed per < <(fit "$2" "$3" 2)
  read -r median_fixed median_per < <(fit "$2" "$3" 3)
  echo "- $1: fixed $fixed ms, per dump $per ms ($(calc %.2f "$per / $cat_per") times cat's) [$median_fixed ms, $median_per ms, $(calc %.2f "$median_per / $cat_median_per") times]"
}
read -r _ cat_per < <(fit "cat dump" "cat dump x8" 2)
read -r _ cat_median_per < <(fit "cat dump" "cat dump x8" 3)
fit_line scan "scan dump" "scan dump x8"
fit_line cat "cat dump" "cat dump x8"
if [ ${#read_pass_runs[@]} -gt 0 ]; then
  fit_line "read pass" "read pass" "read pass x8"
  pass_ms=$(stat_of "read pass" 2)
  scan_ms=$(stat_of "scan dump" 2)
  cat_ms=$(stat_of "cat dump" 2)
fi
echo

echo "## Fixed cost: an empty dump"
echo
mkdir new few many
"$tollmark" -i empty.sql -o few/out.json -b few/out.bin 2> /dev/null
(cd many && python3 -c 'for i in range(20000): open("f%05d" % i, "w").close()')
cp few/out.json few/out.bin many/
echo "The directories: new (outputs removed before each run), few (the two"
echo "outputs only, replaced), many (20,000 empty files and the two outputs,"
echo "replaced)."
echo
python3 "$interleave" "$rounds" stats.tsv \
  @"new" cwd=new rm=out.json rm=out.bin "$tollmark" -i ../empty.sql -o out.json -b out.bin \
  @"few" cwd=few "$tollmark" -i ../empty.sql -o out.json -b out.bin \
  @"many" cwd=many "$tollmark" -i ../empty.sql -o out.json -b out.bin \
  @"cat empty" cat empty.sql
echo
rm -f new/out.json new/out.bin
dents_new=$(getdents new "$tollmark" -i ../empty.sql -o out.json -b out.bin)
dents_few=$(getdents few "$tollmark" -i ../empty.sql -o out.json -b out.bin)
dents_many=$(getdents many "$tollmark" -i ../empty.sql -o out.json -b out.bin)
diff_of() { calc %.2f "$(stat_of "$1" "$3") - $(stat_of "$2" "$3")"; }
echo "- many - new: $(diff_of many new 2) ms fastest, $(diff_of many new 3) ms median"
echo "- many - few: $(diff_of many few 2) ms fastest, $(diff_of many few 3) ms median"
echo "- getdents64 calls (strace): new $dents_new, few $dents_few, many $dents_many"
echo

if [ ${#read_pass_runs[@]} -gt 0 ]; then
  echo "## What a scan cannot go below here (fastest times)"
  echo
  # What a run costs beyond starting a process: the loader, the outputs and
  # their syncs; and what no scan avoids: reading every byte and looking at
  # it once.
  start_ms=$(calc %.2f "$(stat_of new 2) - $(stat_of "cat empty" 2)")
  echo "- read pass (\`bench/read_pass.cpp\`: 2 MiB reads into a huge page, one look at each byte): $(calc %.1f "$pass_ms") ms, $(calc %.2f "$pass_ms / $cat_ms") times cat"
  echo "- a run beyond its process start (empty dump to two new files, less \`cat\` of an empty file): $start_ms ms"
  echo "- the two together: $(calc %.2f "($pass_ms + $start_ms) / $cat_ms") times cat; a scan at 1.35 times cat leaves $(calc %.2f "1.35 * $cat_ms - $pass_ms - $start_ms") ms for splitting lines and reading rows, which take $(calc %.2f "$scan_ms - $pass_ms - $start_ms") ms now"
  echo
fi

echo "## Peak resident memory (GNU time)"
echo
peak() {  # ARGS...: maximum resident set of a run, MiB
  /usr/bin/time -f %M -o rss.txt "$tollmark" "$@" > /dev/null 2>&1
  calc %.1f "$(cat rss.txt) / 1024"
}
echo "- scan (\`-i dump.sql -o out.json -b out.bin\`): $(peak -i dump.sql -o out.json -b out.bin) MiB"
echo "- scan of dump x8: $(peak -i dump8.sql -o out8.json -b out8.bin) MiB"
rm -f "$entry"
echo "- zip mode, no earlier dump: $(peak -i dump.zip -o out.json -b out.bin) MiB"
rm -f "$entry"
echo

if [ "$rg_rounds" -gt 0 ] && command -v rg > /dev/null; then
  echo "## ripgrep, the same captures (rounds: $rg_rounds)"
  echo
  rg_int="\\((\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*\\)"
  rg_float="\\((\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*([-+]?[0-9]*\\.?[0-9]+([eE][-+]?[0-9]+)?)\\s*\\)"
  rg_weenie="\\((\\d+)\\s*,\\s*'(.*?)'\\s*,\\s*(\\d+)\\s*,\\s*'.*?'\\)"
  # shellcheck disable=SC2016 # $1 and friends are ripgrep's replacement groups
  pipeline='rg -i "insert into \`weenie\` " dump.sql | rg -o --replace "\$1 \$2 \$3" "$0" > /dev/null
rg -i "insert into \`weenie_properties_float\` " dump.sql | rg -o --replace "\$2 \$3 \$4" "$1" > /dev/null
rg -i "insert into \`weenie_properties_int\` " dump.sql | rg -o --replace "\$2 \$3 \$4" "$2" > /dev/null'
  python3 "$interleave" "$rg_rounds" stats.tsv \
    @"cat dump" cat dump.sql \
    @"scan dump" "$tollmark" -i dump.sql -o out.json -b out.bin \
    @"ripgrep pipeline" bash -c "$pipeline" "$rg_weenie" "$rg_float" "$rg_int"
  echo
  echo "- ripgrep / scan: $(ratio "ripgrep pipeline" "scan dump" 2) fastest, $(ratio "ripgrep pipeline" "scan dump" 3) median"
  echo
fi

read -r busy_end steal_end total_end < <(cpu_ticks)
echo "## While it ran"
echo
echo "- load average (1 min) $load_start at the start, $(load) at the end"
echo "- all CPUs busy $(calc %.0f "100 * ($busy_end - $busy_start) / ($total_end - $total_start)")% of the time, stolen by the host $(calc %.1f "100 * ($steal_end - $steal_start) / ($total_end - $total_start)")%"
echo "- bench/run.sh took $(($(date +%s) - started)) s"
