#!/usr/bin/env bash
# Latency of a change to the scanner's hand-off of the file to the upload
# engine: a loaded tree of 10,000 files in 100 folders, the delay stage at
# 1000 ms (a second argument changes it), 200 files changed 100 ms apart;
# p95 beside `inotifywait -m -r` (inotify-tools) seeing the same changes.
# reference = inotifywait's p95 + the wait + 50 ms; ratio = reference / ours.
set -euo pipefail
build="$1"
wait_ms="${2:-1000}"
probe="$build/bench/backup/watch_latency_probe"
source "$(dirname "$0")/support/watchbench.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
HOME="$work" QT_QPA_PLATFORM=offscreen "$probe" "$work" "$wait_ms" 2>"$work/probe.err" || {
    tail -n 20 "$work/probe.err" >&2
    exit 1
}
