#!/usr/bin/env bash
# CPU time of the sync engine's file-system event adapter through a burst of
# 50,000 new files in one watched folder (a second argument changes the
# count): the sync thread from arming (idle until the first event) to the
# callback that completes the set, beside `inotifywait -m -r` (inotify-tools)
# consuming the same burst (the whole process, from before the burst to its
# last line). Both watch at once; the burst is touch(1) through xargs.
# ratio = reference CPU / ours (above 1: ours uses less).
set -euo pipefail
build="$1"
count="${2:-50000}"
probe="$build/bench/sync/fsevents_burst_probe"
source "$(dirname "$0")/support/watchbench.sh"

work="$(mktemp -d)"
pids=()
trap stop_and_clean EXIT

tree="$work/watched"
mkdir "$tree"

"$probe" "$tree" "$count" >"$work/ours.out" 2>"$work/ours.err" &
ours=$!
pids+=("$ours")
wait_for "$work/ours.out" '^armed' "$ours"

inotifywait -m -r "$tree" >"$work/reference.out" 2>"$work/reference.err" &
reference=$!
pids+=("$reference")
wait_for "$work/reference.err" 'Watches established' "$reference"
reference_start="$(cpu_ns "$reference")"

started=$(date +%s%N)
(cd "$tree" && seq -f 'f%.0f' 1 "$count" | xargs touch)
touched=$((($(date +%s%N) - started) / 1000000))

wait_for "$work/reference.out" "CLOSE_WRITE,CLOSE f$count\$" "$reference" 600
reference_ns=$(($(cpu_ns "$reference") - reference_start))
wait_for "$work/ours.out" '^done ' "$ours" 600
ours_ns="$(sed -n 's/^done cpu_ns=\([0-9]*\).*/\1/p' "$work/ours.out")"
callbacks="$(sed -n 's/^done .*callbacks=\([0-9]*\).*/\1/p' "$work/ours.out")"

awk -v o="$ours_ns" -v r="$reference_ns" -v n="$count" -v t="$touched" -v c="$callbacks" 'BEGIN {
    om = o / 1e6; if (om < 1) om = 1
    rm = r / 1e6; if (rm < 1) rm = 1
    printf "burst of %d files touched in %d ms; %d callbacks\n", n, t, c
    printf "fsevents_burst: ours=%.1fms reference=%.1fms ratio=%.2f\n", om, rm, rm / om
}'
