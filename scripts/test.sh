#!/usr/bin/env bash
# Installs what is missing, runs every fuzz target for a short time (scripts/fuzz.sh), then
# builds and runs every test twice: a normal build and one under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
jobs=$(nproc)
status=0
echo "=== fuzz targets"
if ! "$root/scripts/fuzz.sh" 10; then
  status=1
fi
for kind in debug asan; do
  echo "=== $kind build"
  "$root/scripts/build.sh" "$kind"
  echo "=== $kind tests"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "build/$kind" --output-on-failure -j "$jobs"; then
    status=1
  fi
done
exit $status
