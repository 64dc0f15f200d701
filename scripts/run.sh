#!/usr/bin/env bash
# Installs what is missing, builds the agent in Release and runs it.
# With no argument and no configuration file the agent runs in demo mode.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
exec "$root/build/release/moxtrellan-agent" "$@"
