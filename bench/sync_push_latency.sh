#!/usr/bin/env bash
# A change on the service put in place by push: with the program running and
# its sync area confirmed, a file is put into the sync area through the test
# service's control channel (as another device's upload), and the time until
# it stands in the sync folder is taken; the median of a few files. There is
# no standard tool that follows this service's push channel: reference=none.
#   bash bench/sync_push_latency.sh build-test [FILES]
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/sync/syncbench.sh"
syncbench_setup sync_push_latency "$1"
count="${2:-10}"
syncbench_start || { tail "$work/program.log"; echo "sync_push_latency: ours=none reference=none ratio=none (the engine did not start)"; exit 1; }

times=()
for i in $(seq 1 "$count"); do
    start=$(syncbench_now)
    "$service" --dir "$work/service" ctl put "/alice/Mivra/Sync/push-$i.txt" "pushed $i" >/dev/null
    for _ in $(seq 1 2000); do
        [ -f "$syncfolder/push-$i.txt" ] && break
        sleep 0.005
    done
    [ -f "$syncfolder/push-$i.txt" ] || { echo "sync_push_latency: ours=none reference=none ratio=none (push-$i.txt never arrived)"; exit 1; }
    times+=("$(awk "BEGIN{printf \"%.3f\", $(syncbench_now) - $start}")")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
echo "$count files put on the service; each in place after: ${times[*]} s"
echo "sync_push_latency: ours=${median}s reference=none ratio=none"
