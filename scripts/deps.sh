#!/usr/bin/env bash
# Installs the Debian packages that building needs, and with "test", "package", "bench" or "format"
# what testing, the Debian package, the benchmark (SQLite, and strace for the syncs of the commands) or
# the layout check needs.
# As root the missing ones are installed with apt-get; otherwise it names them and stops.
set -euo pipefail
need=(g++ cmake make)
if [ "${1:-}" = test ]; then
    need+=(libgtest-dev tmux groff-base screen)
fi
if [ "${1:-}" = package ]; then
    need+=(dpkg-dev)
fi
if [ "${1:-}" = bench ]; then
    need+=(libsqlite3-dev strace)
fi
if [ "${1:-}" = format ]; then
    need=(clang-format-14)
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
    echo "install them as root with: apt-get install ${missing[*]}" >&2
    exit 1
fi
