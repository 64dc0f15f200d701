#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the agent needs.
# Idempotent: asks apt only for what is missing, and updates the lists only then.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # libraries
  libexpected-dev libfmt-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libyaml-cpp-dev libssl-dev libre2-dev libicu-dev libhiredis-dev libmariadb-dev libpq-dev
  # tests and benchmarks (the peer comparison strips binaries and makes network namespaces);
  # clang with its libFuzzer and sanitizer runtimes for the fuzz targets
  libgtest-dev libgmock-dev libbenchmark-dev python3 procps openssl binutils iproute2 clang libclang-rt-14-dev
  # servers the tests start themselves, on loopback in temporary directories
  nginx php-fpm redis-server mariadb-server postgresql
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  # Server packages (used by the tests, which start their own instances) must not start
  # system services while they install.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
    own_policy=1
  fi
  trap '[ "$own_policy" = 1 ] && rm -f "$policy"' EXIT
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
