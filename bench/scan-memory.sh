#!/usr/bin/env bash
# Resident memory of the scanner above the empty worker after full scans of
# 100,000 and of 1,000,000 nested files (every upload ended well by the
# fake stub as soon as it was handed over), per file; the budget is 200 bytes a file. The summary line is
# the larger tree's: ratio = 200 / ours (above 1: within the budget). Each
# tree is deleted as soon as it is scanned.
set -euo pipefail
build="$1"
source "$(dirname "$0")/support/scanbench.sh"

per_file=""
for files in 100000 1000000; do
    make_tree "$work/tree" "$files"
    out="$(probe_run "$work/tree" at-once)"
    rm -rf "$work/tree" "$work/sm.db"
    echo "$out"
    read -r _ found empty cold rescan <<<"$(grep '^memory ' <<<"$out")"
    per_file="$(awk -v f="$found" -v e="$empty" -v c="$cold" -v r="$rescan" 'BEGIN {
        worst = (c > r ? c : r) - e; if (worst < 0) worst = 0
        printf "%.1f", worst / f }')"
    echo "$files files: empty worker $((empty / 1024)) KiB, after the first scan $((cold / 1024)) KiB, after the rescans $((rescan / 1024)) KiB: $per_file bytes a file"
done
awk -v b="$per_file" 'BEGIN {
    o = b < 0.1 ? 0.1 : b
    printf "scan-memory: ours=%.1fB/file reference=200B/file ratio=%.2f\n", b, 200 / o
}'
