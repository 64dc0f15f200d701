#!/usr/bin/env bash
# Times reading the counters of every interface (BM_InterfaceCounters) with 1, 10, 100 and
# 500 interfaces: each count in a network namespace of its own that holds lo and bridges.
# Needs root.
#
#   bench/interface_counters.sh [path/to/system_collect ...]
set -euo pipefail

[ "$(id -u)" -eq 0 ] || { echo "interface_counters: run as root (network namespaces)" >&2; exit 1; }
[ $# -gt 0 ] || set -- build-bench/bench/system_collect

ns=mox-ifaces-$$
trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
for n in 1 10 100 500; do
  ip netns add "$ns"
  for ((i = 1; i < n; i++)); do echo "link add b$i type bridge"; done | ip -n "$ns" -batch -
  for bench in "$@"; do
    printf '%-4s %s: ' "$n" "$bench"
    ip netns exec "$ns" "$bench" --benchmark_filter=BM_InterfaceCounters --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
      awk -F, '$1 ~ /_median"?$/ { printf "median %.1f us wall, %.1f us CPU\n", $3, $4 }'
  done
  ip netns del "$ns"
done
