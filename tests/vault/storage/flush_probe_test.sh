#!/usr/bin/env bash
# Runs storage_flush_probe under strace and checks that every flush it owes
# reached the disk as an fsync or fdatasync. Arguments: the probe, and a
# directory on the disk under test.
set -euo pipefail
probe=$1
command -v strace >/dev/null || { echo "strace is missing: scripts/deps installs it"; exit 77; }
# LeakSanitizer cannot run under ptrace; the tests cover leaks without strace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
dir=$(mktemp -d "$2/flush_probe_XXXXXX")
trap 'rm -rf "$dir"' EXIT
output=$(strace -f -qq -e signal=none -e trace=fsync,fdatasync -o "$dir/strace.log" "$probe" "$dir")
echo "$output"
expected=$(sed -n 's/^syncs expected: //p' <<<"$output")
seen=$(grep -cE '(fsync|fdatasync)\([0-9]+\) += 0' "$dir/strace.log" || true)
echo "syncs seen: $seen"
[ -n "$expected" ] && [ "$expected" -gt 0 ] && [ "$seen" -ge "$expected" ]
