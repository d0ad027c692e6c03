#!/usr/bin/env bash
# The first sync of a full sync folder, timed beside the standard tool: a
# generated tree (50,000 files of 1 to 8 KiB in 500 folders by default) in
# the sync folder of a program set up by --autosetup, from the program's
# start until the test service holds every file, side by side with
# `rclone sync` of the same tree to `rclone serve webdav` on 127.0.0.1
# (HTTPS with the service's certificate). The figure is files a second.
#   bash bench/sync_firstsync.sh build-test [FILES]
set -euo pipefail
source "$(dirname "$0")/support/webdav.sh"
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/sync/syncbench.sh"
syncbench_setup sync_firstsync "$1"
files="${2:-50000}"
command -v rclone >/dev/null || { echo "sync_firstsync: ours=none reference=none ratio=none (rclone is missing)"; exit 1; }

python3 - "$syncfolder" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(50000)
folders = max(1, count // 100)
for i in range(count):
    folder = os.path.join(root, "f%03d" % (i % folders))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.bin" % i), "wb") as out:
        out.write(random.randbytes(random.randint(1024, 8192)))
PY
find "$syncfolder" -type f -exec cat {} + >/dev/null # into the page cache

# Until the service holds every file; a file never stored ends the wait
# 30 s after the last one arrived, timed to that last one. The first file
# comes only after the engine planned the whole tree: for that one the wait
# is 30 minutes.
start=$(syncbench_now)
"$program" >"$work/program.log" 2>&1 &
pids+=($!)
have=0
last="$start"
while :; do
    now=$(syncbench_stored_count)
    if [ "$now" != "$have" ]; then
        have="$now"
        last=$(syncbench_now)
    fi
    [ "$have" -ge "$files" ] && break
    idle=30
    [ "$have" -gt 0 ] || idle=1800
    awk "BEGIN{exit !($(syncbench_now) - $last > $idle)}" && break
    sleep 0.2
done
# The program ends before the reference runs, so the two never share the
# machine.
kill "${pids[-1]}" 2>/dev/null && wait "${pids[-1]}" 2>/dev/null || true
ours_s=$(awk "BEGIN{printf \"%.2f\", $last - $start}")
[ "$have" -ge "$files" ] || echo "sync_firstsync: the program stored $have of $files files" >&2

webdav_start
start=$(syncbench_now)
rclone sync "$syncfolder" ":webdav:first" --webdav-url "https://127.0.0.1:$webport/" \
    --ca-cert "$ca" --config "$work/rclone.conf" --exclude ".mivracloud*" 2>"$work/rclone.err" \
    || { cat "$work/rclone.err" >&2; exit 1; }
end=$(syncbench_now)
ref_s=$(awk "BEGIN{printf \"%.2f\", $end - $start}")
copied=$(find "$work/webdav" -type f | wc -l)

ours=$(awk "BEGIN{printf \"%.1f\", $have / $ours_s}")
ref=$(awk "BEGIN{printf \"%.1f\", $copied / $ref_s}")
echo "$files files: ours stored $have in $ours_s s from the program start; rclone copied $copied in $ref_s s"
ratio=$(awk "BEGIN{printf \"%.2f\", $ours / $ref}")
echo "sync_firstsync: ours=${ours}files/s reference=${ref}files/s ratio=${ratio}"
