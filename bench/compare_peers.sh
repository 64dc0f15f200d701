#!/usr/bin/env bash
# Runs the agent beside its peers (node_exporter; collectd with write_http twice: the full
# set-up with the agent's service checks, and a plain host job with a batching buffer;
# zabbix_agentd) in a private network namespace with loopback only, and prints one table:
# CPU per cycle (own and child programs apart, the agent's own split between starting its
# child programs and the rest), RSS, RssAnon and PSS, time from start to the first
# document, binary size; medians of three runs, with the ratio agent/peer.
#
#   sudo bench/compare_peers.sh [path/to/moxtrellan-agent] [--baseline path/to/earlier/agent]
#                               [--runs N] [--warmup S] [--window S] [--memory-at S]
#                               [--split-runs N]
#
# Needs root: it installs Debian's prometheus-node-exporter, collectd-core (with libyajl2)
# and zabbix-agent when they are missing, without starting them as services, and makes
# the network namespace. For the split, each of the first --split-runs runs (default: all;
# 0: none) is followed by one more in which perf traces the agent (scheduler events and
# uprobes on its process runner); it needs perf (Debian's linux-perf), a kernel with
# uprobes and an agent binary that is not stripped, else those two rows stay empty.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
agent=build-bench/moxtrellan-agent
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then agent=$1; shift; fi
[ -x "$agent" ] || { echo "compare_peers: no agent binary at $agent" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "compare_peers: run as root (package installs, network namespace)" >&2; exit 1; }

packages=(prometheus-node-exporter collectd-core libyajl2 zabbix-agent)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # No service may start during the install: invoke-rc.d asks policy-rc.d, and 101 means "not allowed".
  policy=/usr/sbin/policy-rc.d
  saved=
  if [ -e "$policy" ]; then saved=$(mktemp); cp -p "$policy" "$saved"; fi
  restore_policy() {
    if [ -n "$saved" ]; then mv "$saved" "$policy"; else rm -f "$policy"; fi
  }
  trap restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
  restore_policy
  trap - EXIT
fi

ns=mox-peers-$$
ip netns add "$ns"
trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
ip -n "$ns" link set lo up
# "ip netns exec" also mounts a /sys of the namespace, so /sys/class/net lists lo alone.
ip netns exec "$ns" python3 "$here/compare_peers.py" "$(realpath "$agent")" "$@"
