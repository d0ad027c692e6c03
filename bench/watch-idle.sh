#!/usr/bin/env bash
# CPU time of watching a quiet tree of 100,000 files in 10,000 folders:
# FilesystemWatcher beside `inotifywait -m -r` (inotify-tools) on the same
# tree, both armed first and then measured over the same quiet time (60 s;
# a second argument changes it). CPU time is the sum over the process's
# threads (schedstat), floored at 1 ms; ratio = reference / ours.
set -euo pipefail
build="$1"
quiet="${2:-60}"
probe="$build/bench/backup/watch_idle_probe"
source "$(dirname "$0")/support/watchbench.sh"

work="$(mktemp -d)"
pids=()
trap stop_and_clean EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

tree="$work/tree"
mkdir "$tree"
"$probe" make-tree "$tree" 10000 100000

"$probe" watch "$tree" >"$work/ours.out" 2>/dev/null &
ours=$!
pids+=("$ours")
wait_for "$work/ours.out" '^armed ' "$ours"
ours_arm="$(awk '/^armed / { print $2 }' "$work/ours.out")"

start="$(now_ms)"
inotifywait -m -r "$tree" >/dev/null 2>"$work/reference.err" &
reference=$!
pids+=("$reference")
wait_for "$work/reference.err" 'Watches established' "$reference"
reference_arm=$(($(now_ms) - start))

ours_start="$(cpu_ns "$ours")"
reference_start="$(cpu_ns "$reference")"
sleep "$quiet"
ours_ns=$(($(cpu_ns "$ours") - ours_start))
reference_ns=$(($(cpu_ns "$reference") - reference_start))

awk -v o="$ours_ns" -v r="$reference_ns" -v oa="$ours_arm" -v ra="$reference_arm" -v q="$quiet" 'BEGIN {
    om = o / 1e6; if (om < 1) om = 1
    rm = r / 1e6; if (rm < 1) rm = 1
    printf "arming: ours=%dms reference=%dms\n", oa, ra
    printf "cpu over %ds quiet: ours=%.3fms reference=%.3fms (before the 1 ms floor)\n", q, o / 1e6, r / 1e6
    printf "watch-idle: ours=%.1fms reference=%.1fms ratio=%.2f\n", om, rm, rm / om
}'
