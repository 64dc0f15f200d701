#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each one for a bounded time from its seed corpus (fuzz/corpus/<target>/, only read; new inputs
# go to a scratch folder): scripts/fuzz.sh [seconds per target]
# A crash, a leak, a sanitizer report, an input slower than 10 s, a memory blow-up or a failed
# oracle in any target makes it exit 1; the input that did it is kept in build/fuzz/findings/
# (run it again with: build/fuzz/fuzz/fuzz_<target> <file>).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds=${1:-10}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" fuzz

findings="$root/build/fuzz/findings"
logs="$root/build/fuzz/logs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings" "$logs"

clean=0
failing=()
printf '%-14s %8s %9s %6s %8s  %s\n' target seconds runs cov "rss MiB" result
for corpus in "$root"/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  binary="$root/build/fuzz/fuzz/fuzz_$name"
  [ -x "$binary" ] || { echo "fuzz: no target for corpus $name" >&2; failing+=("$name"); continue; }
  mkdir -p "$work/$name"
  log="$logs/$name.log"
  start=$(date +%s)
  status=0
  # New inputs go to the scratch folder; the committed seeds are only read.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout -k 10 $((seconds * 3 + 60)) "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" "$work/$name" "$corpus" </dev/null >"$log" 2>&1 ||
    status=$?
  took=$(($(date +%s) - start))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2 || true)
  if [ "$status" -eq 0 ]; then
    result=clean
    clean=$((clean + 1))
  else
    result="FAILED (exit $status, log $log)"
    failing+=("$name")
  fi
  printf '%-14s %8s %9s %6s %8s  %s\n' "$name" "$took" "${runs:--}" "${cov:--}" "${rss:--}" "$result"
done

if ((${#failing[@]})); then
  for name in "${failing[@]}"; do
    echo "=== fuzz_$name"
    tail -n 60 "$logs/$name.log" 2>/dev/null || true
  done
  echo "fuzz targets: $clean clean, ${#failing[@]} failing (${failing[*]})"
  exit 1
fi
echo "fuzz targets: $clean clean, none failing"
