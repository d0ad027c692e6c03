#!/usr/bin/env bash
# What the program keeps after a burst of uploads: started on an empty sync
# folder, FILES small files (3,000 unless given) are written into it while it
# runs; once the service holds them all and the engine has been idle for ten
# seconds, its VmRSS is taken, and again once the records the burst leaves by
# design have lapsed (below). Then the program is started again, holding the
# same records, and measured once its first confirmation is done. The figure
# is the second VmRSS less the fresh one (a few MB at most: what the uploads
# left behind); the line before it also gives the one at ten seconds idle. No
# standard tool does this work (reference=none).
#   bench/run sync_upload_memory [FILES]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/support/service.sh"
source "$here/sync/syncbench.sh"
syncbench_setup sync_upload_memory "$1"
files="${2:-3000}"
log="$XDG_DATA_HOME/Mivra/MivraWorld/log/mivra.log"

rss_of() {
    awk '/^VmRSS:/ { print $2 * 1024 }' "/proc/$1/status"
}

syncbench_start || { echo "sync_upload_memory: ours=none reference=none ratio=none (no start)"; exit 1; }
started="$(rss_of "${pids[-1]}")"

syncbench_make_files "$syncfolder" "$files"

# Until the service holds every file, or nothing new came for 120 s.
have=$(syncbench_wait_stored "$files")
storedAt=$SECONDS
[ "$have" -ge "$files" ] || { echo "sync_upload_memory: ours=none reference=none ratio=none (the service holds $have of $files)"; exit 1; }
# Idle: the log still for ten seconds (two minutes at most).
size=-1
for _ in $(seq 1 12); do
    sleep 10
    now="$(stat -c %s "$log")"
    [ "$now" = "$size" ] && break
    size="$now"
done
idle="$(rss_of "${pids[-1]}")"
# The engine keeps a record of each upload's echo for a minute after it
# came (the ignore list's expiry interval: an echo is recognised for that
# long, by design), a second late at most; the burst is over once those have
# lapsed, 70 s after the service held the last file.
lapse=$((storedAt + 70 - SECONDS))
[ "$lapse" -gt 0 ] && sleep "$lapse"
burst="$(rss_of "${pids[-1]}")"
kill "${pids[-1]}" && wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'

mv "$log" "$log.before"
syncbench_start || { echo "sync_upload_memory: ours=none reference=none ratio=none (no second start)"; exit 1; }
sleep 2
fresh="$(rss_of "${pids[-1]}")"
echo "started empty $((started / 1024)) KiB; after $files uploads $((idle / 1024)) KiB at ten seconds idle, $((burst / 1024)) KiB once their records lapsed; fresh start with their records $((fresh / 1024)) KiB"
idlekept="$(awk -v b="$idle" -v f="$fresh" 'BEGIN { printf "%.1f", (b - f) / 1048576 }')"
kept="$(awk -v b="$burst" -v f="$fresh" 'BEGIN { printf "%.1f", (b - f) / 1048576 }')"
echo "kept at ten seconds idle ${idlekept}MB, once the records lapsed ${kept}MB"
echo "sync_upload_memory: ours=${kept}MB reference=none ratio=none"
