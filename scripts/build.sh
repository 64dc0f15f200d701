#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh release|debug|asan [extra cmake args]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
shift || true
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DMOX_TESTS=OFF) ;;
  debug)   args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DMOX_SANITIZE=ON) ;;
  *) echo "usage: scripts/build.sh release|debug|asan" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "build/$kind" -j "$(nproc)"
