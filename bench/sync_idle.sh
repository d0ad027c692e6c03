#!/usr/bin/env bash
# What an idle program costs: the program, its sync folder holding FILES
# synced files (5,000 of 1 to 8 KiB in folders of a hundred by default), is
# left alone once the service holds them all and its log is still; after a
# settling time its CPU time (every thread, from schedstat) is taken
# over QUIET seconds (60 by default) and given per minute. Reference:
# `inotifywait -m -r` watching the same tree over the same time, the least a
# program that follows the folder costs.
#   bash bench/sync_idle.sh BUILD [FILES] [QUIET]
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/sync/syncbench.sh"
name=sync_idle
syncbench_setup "$name" "$1"
files="${2:-5000}"
quiet="${3:-60}"
# Past the minute in which the marks of the last uploads against their
# echoes expire: what is measured is the program at rest.
settle=75
command -v inotifywait >/dev/null || { echo "$name: ours=none reference=none ratio=none (inotify-tools is missing)"; exit 1; }

python3 - "$syncfolder" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(count)
for i in range(count):
    folder = os.path.join(root, "f%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.bin" % i), "wb") as out:
        out.write(random.randbytes(random.randint(1024, 8192)))
PY
"$program" >"$work/program.log" 2>&1 &
pids+=($!)
have="$(syncbench_wait_stored "$files")"
[ "$have" -ge "$files" ] || { echo "$name: ours=none reference=none ratio=none (the service holds $have of $files files)"; exit 1; }
pid="${pids[-1]}"
log="$XDG_DATA_HOME/Mivra/MivraWorld/log/mivra.log"
# Once its log has been still for a few seconds (the last uploads' echoes
# and the notices written), and then the settling time.
size=-1
for _ in $(seq 1 600); do
    now=$(stat -c %s "$log")
    [ "$now" = "$size" ] && break
    size="$now"
    sleep 5
done
sleep "$settle"

cpu_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%.0f", sum }'
}
inotifywait -m -r -q "$syncfolder" >/dev/null 2>"$work/inotifywait.err" &
reference=$!
pids+=("$reference")
sleep 2 # its watches set
ours_start=$(cpu_ns "$pid")
reference_start=$(cpu_ns "$reference")
lines_start=$(wc -l <"$log")
sleep "$quiet"
ours_ns=$(($(cpu_ns "$pid") - ours_start))
reference_ns=$(($(cpu_ns "$reference") - reference_start))
lines=$(($(wc -l <"$log") - lines_start))

awk -v o="$ours_ns" -v r="$reference_ns" -v q="$quiet" -v f="$files" -v l="$lines" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v name="$name" 'BEGIN {
    ours = o / 1e9 * 60 / q; ref = r / 1e9 * 60 / q
    if (ours < 0.001) ours = 0.001
    if (ref < 0.001) ref = 0.001
    printf "%d files synced, %d s quiet: ours %.3f CPU-s (%d log lines), inotifywait -m -r %.3f CPU-s; load: %s\n", f, q, o / 1e9, l, r / 1e9, load
    printf "%s: ours=%.3fcpu-s/min reference=%.3fcpu-s/min ratio=%.2f\n", name, ours, ref, ref / ours
}'
