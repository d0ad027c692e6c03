#!/usr/bin/env bash
# One small change from the disk to the service: with the program running
# and its sync area confirmed, a 4 KiB file is written into the sync folder
# and the time until the test service holds it whole is taken (the median
# of a few files), side by side with the standard pair doing the same work:
# `inotifywait -m` on a folder handing each closed file to `curl -T`, which
# puts it on `rclone serve webdav` on 127.0.0.1 (HTTPS with the service's
# certificate).
#   bash bench/sync_latency.sh build-test [FILES]
set -euo pipefail
source "$(dirname "$0")/support/webdav.sh"
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/sync/syncbench.sh"
syncbench_setup sync_latency "$1"
count="${2:-10}"
command -v inotifywait >/dev/null || { echo "sync_latency: ours=none reference=none ratio=none (inotify-tools is missing)"; exit 1; }
syncbench_start || { echo "sync_latency: ours=none reference=none ratio=none (the engine did not start)"; exit 1; }

head -c 4096 /dev/urandom >"$work/block"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

# Waits until the file exists with 4096 bytes; the seconds since start.
arrived() {
    local file="$1" start="$2"
    for _ in $(seq 1 4000); do
        [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" = 4096 ] && break
        sleep 0.005
    done
    [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" = 4096 ] || return 1
    awk "BEGIN{printf \"%.3f\", $(syncbench_now) - $start}"
}

ours=()
for i in $(seq 1 "$count"); do
    start=$(syncbench_now)
    cp "$work/block" "$syncfolder/lat-$i.bin"
    ours+=("$(arrived "$stored/lat-$i.bin" "$start")") || { echo "sync_latency: ours=none reference=none ratio=none (lat-$i.bin never stored)"; exit 1; }
done

webdav_start
mkdir -p "$work/watched"
inotifywait -m -q -e close_write --format '%w%f' "$work/watched" | while read -r path; do
    curl -s --cacert "$ca" -T "$path" "https://127.0.0.1:$webport/$(basename "$path")" >/dev/null
done &
pids+=($!)
sleep 0.5 # until the watch is set
ref=()
for i in $(seq 1 "$count"); do
    start=$(syncbench_now)
    cp "$work/block" "$work/watched/lat-$i.bin"
    ref+=("$(arrived "$work/webdav/lat-$i.bin" "$start")") || { echo "sync_latency: ours=none reference=none ratio=none (the reference never stored lat-$i.bin)"; exit 1; }
done

ourmedian=$(printf '%s\n' "${ours[@]}" | median)
refmedian=$(printf '%s\n' "${ref[@]}" | median)
echo "$count files of 4 KiB; ours: ${ours[*]} s; inotifywait + curl -T: ${ref[*]} s"
ratio=$(awk "BEGIN{printf \"%.2f\", $refmedian / $ourmedian}")
echo "sync_latency: ours=${ourmedian}s reference=${refmedian}s ratio=${ratio}"
