#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build on a scratch copy of its seed corpus.
#   tests/fuzz/run.sh BUILD_DIR [libFuzzer options, e.g. -runs=20000 or -max_total_time=600]
set -euo pipefail
build=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
for target in "$build"/tests/fuzz/*_fuzzer; do
  name=$(basename "$target" _fuzzer)
  corpus=$(mktemp -d)
  cp "$here/corpus/$name"/* "$corpus"/
  echo "== $name" >&2
  # Stderr of the target is closed: the scanner prints a line per input.
  # Findings (crash-*, slow-unit-*, ...) land in the build folder, never in
  # the checkout; keep one that matters in corpus/ under a descriptive name.
  mkdir -p "$build/fuzz-artifacts"
  "$target" "$@" -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
    "$corpus" 2>&1 | grep -E "^(stat::|Done|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)" >&2
  rm -rf "$corpus"
done
