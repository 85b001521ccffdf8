#!/usr/bin/env bash
# Installs the Debian packages that building (and, with "test", testing) needs.
# As root the missing ones are installed with apt-get; otherwise it names them and stops.
set -euo pipefail
need=(g++ cmake make)
if [ "${1:-}" = test ]; then
    need+=(libgtest-dev tmux screen)
fi
if [ "${1:-}" = package ]; then
    need+=(dpkg-dev)
fi
if [ "${1:-}" = bench ]; then
    need+=(libsqlite3-dev libbenchmark-dev)
fi
missing=()
for pkg in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
else
    echo "homeinv needs these Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
