#!/usr/bin/env bash
# One small change from one computer to another: with two programs running
# (two homes, two devices of one account) and their sync areas confirmed, a
# 4 KiB file is written into A's sync folder and the time until it stands
# whole in B's is taken (the median of a few files; the detail line gives
# the time until the test service held each file too; bench/sync/latency.py
# writes and times), side by side with the
# standard pair doing the same work: `inotifywait -m` on a folder handing
# each closed file to `curl -T`, which puts it on `rclone serve webdav` on
# 127.0.0.1 (HTTPS with the service's certificate), and a second curl that
# fetches it from there into another folder.
#   bash bench/sync_latency.sh BUILD [FILES]
set -euo pipefail
source "$(dirname "$0")/support/webdav.sh"
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/sync/syncbench.sh"
syncbench_setup sync_latency "$1"
count="${2:-10}"
command -v inotifywait >/dev/null || { echo "sync_latency: ours=none reference=none ratio=none (inotify-tools is missing)"; exit 1; }
homeA="$HOME"
folderA="$syncfolder"
syncbench_use_home "$work/homeB"
folderB="$(syncbench_add_device sync_latency bench-b)"
syncbench_use_home "$homeA"
syncbench_start A || { echo "sync_latency: ours=none reference=none ratio=none (A did not start)"; exit 1; }
syncbench_use_home "$work/homeB"
syncbench_start B || { echo "sync_latency: ours=none reference=none ratio=none (B did not start)"; exit 1; }

# Each file has bytes of its own: a second file of the same bytes is copied
# on B from the first, not downloaded.
fresh_block() { head -c 4096 /dev/urandom >"$work/block"; }
helper="$(dirname "$0")/sync/latency.py"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

ours=()
stored_at=()
for i in $(seq 1 "$count"); do
    fresh_block
    read -r at_service at_b < <(python3 "$helper" "$work/block" "$folderA/lat-$i.bin" "$stored/lat-$i.bin" "$folderB/lat-$i.bin")
    [ "$at_b" != none ] && [ "$at_service" != none ] || { echo "sync_latency: ours=none reference=none ratio=none (lat-$i.bin never reached B)"; exit 1; }
    stored_at+=("$at_service")
    ours+=("$at_b")
done

# The reference's watcher and its curls run in a session of their own,
# ended whole with it.
webdav_start
mkdir -p "$work/watched" "$work/fetched"
setsid bash -c 'inotifywait -m -q -e close_write --format "%f" "$1" | while read -r name; do
    curl -s --cacert "$2" -T "$1/$name" "https://127.0.0.1:$3/$name" >/dev/null
    curl -s --cacert "$2" -o "$4/$name" "https://127.0.0.1:$3/$name"
done' reference "$work/watched" "$ca" "$webport" "$work/fetched" &
reference=$!
trap 'kill -- -$reference 2>/dev/null || true; syncbench_cleanup' EXIT
sleep 0.5 # until the watch is set
ref=()
for i in $(seq 1 "$count"); do
    fresh_block
    read -r fetched < <(python3 "$helper" "$work/block" "$work/watched/lat-$i.bin" "$work/fetched/lat-$i.bin")
    [ "$fetched" != none ] || { echo "sync_latency: ours=none reference=none ratio=none (the reference never fetched lat-$i.bin)"; exit 1; }
    ref+=("$fetched")
done

ourmedian=$(printf '%s\n' "${ours[@]}" | median)
storedmedian=$(printf '%s\n' "${stored_at[@]}" | median)
refmedian=$(printf '%s\n' "${ref[@]}" | median)
echo "$count files of 4 KiB; ours A to B: ${ours[*]} s (at the service after ${stored_at[*]} s, median $storedmedian s); inotifywait + curl -T + curl: ${ref[*]} s; load: $(cut -d' ' -f1-3 /proc/loadavg)"
ratio=$(awk "BEGIN{printf \"%.2f\", $refmedian / $ourmedian}")
echo "sync_latency: ours=${ourmedian}s reference=${refmedian}s ratio=${ratio}"
