#!/usr/bin/env bash
# Runs the agent in demo mode with interval_seconds = 1 (or the given interval) for a while
# (60 s by default) and reports its CPU seconds per cycle and its resident memory, read
# from /proc.
#
#   bench/agent_overhead.sh [path/to/moxtrellan-agent] [seconds] [interval_seconds]
set -euo pipefail

agent=${1:-build/moxtrellan-agent}
duration=${2:-60}
interval=${3:-1}
[ -x "$agent" ] || { echo "agent_overhead: no agent binary at $agent" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/config.toml" <<TOML
backend_url = "demo"
api_key = "demo"
interval_seconds = $interval
TOML

"$agent" "$work/config.toml" >"$work/out" 2>"$work/err" &
pid=$!

status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }
separators() { grep -c '^============================================================$' "$work/out" || true; }

# Resident memory once per second, with the number of cycles printed so far.
: >"$work/rss"
for ((s = 1; s <= duration; s++)); do
  sleep 1
  kill -0 "$pid" 2>/dev/null || { echo "agent_overhead: the agent ended early" >&2; cat "$work/err" >&2; exit 1; }
  echo "$s $(separators) $(status_kb VmRSS)" >>"$work/rss"
done

# utime, stime, cutime, cstime: fields 14 to 17 of /proc/<pid>/stat (after the command name).
read -r utime stime cutime cstime < <(sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12, $13, $14, $15 }')
hwm=$(status_kb VmHWM)
cycles=$(separators)
ticks=$(getconf CLK_TCK)

awk -v u="$utime" -v s="$stime" -v cu="$cutime" -v cs="$cstime" -v t="$ticks" -v n="$cycles" \
    -v hwm="$hwm" -v d="$duration" -v rssfile="$work/rss" 'BEGIN {
  own = (u + s) / t; children = (cu + cs) / t
  printf "duration:            %d s, %d cycles\n", d, n
  printf "agent CPU:           %.3f s (%.4f s per cycle)\n", own, (n ? own / n : 0)
  printf "child programs CPU:  %.3f s (%.4f s per cycle)\n", children, (n ? children / n : 0)
  printf "peak RSS (VmHWM):    %.2f MiB\n", hwm / 1024
  while ((getline line < rssfile) > 0) {
    split(line, f, " ")
    if (f[1] == 5 || f[1] == int(d / 2) || f[1] == d) printf "RSS at %3d s:        %.2f MiB after %d cycles\n", f[1], f[3] / 1024, f[2]
  }
}'
