#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh release|debug|asan|fuzz [extra cmake args]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
shift || true
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DMOX_TESTS=OFF) ;;
  # the benchmark programs too, so that every test run shows they still build
  debug)   args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOX_BENCH=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DMOX_SANITIZE=ON) ;;
  # libFuzzer targets only: clang, coverage instrumentation and both sanitizers
  # (-O1 and line tables only: quick to build, fast enough to fuzz, stack traces with lines)
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
                 -DMOX_FUZZ=ON -DMOX_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: scripts/build.sh release|debug|asan|fuzz" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja "${args[@]}" "$@" >/dev/null
if [ "$kind" = fuzz ]; then
  cmake --build "build/$kind" -j "$(nproc)" --target fuzz_targets
else
  cmake --build "build/$kind" -j "$(nproc)"
fi
