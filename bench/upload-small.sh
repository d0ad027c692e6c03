#!/usr/bin/env bash
# 10,000 files of 4 KiB (100 folders of 100) carried to the loopback test
# service through the upload engine (tool upload_many: one stub, a `start`
# per file; the engine checksums, allocates and uploads, 4 transfers at once)
# side by side with `rclone copy` of the same tree to `rclone serve webdav`
# on 127.0.0.1 (4 transfers, the service's certificate, so both speak HTTPS).
# Both are whole processes, timed from start to exit; best of UPLOAD_SMALL_RUNS
# runs (1 by default: a run of the reference takes minutes); the figure is
# files per second. No file may wait for the engine's 1000 ms timer: our tool
# holds the timer off, so such a file would stall the run and fail it; it also
# prints the longest time in which no request made a step.
#   bench/run upload-small
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/support/webdav.sh"
build="$1"
tool="$build/bench/upload/upload_many"
service="$build/tests/support/mivra-test-service"
files=10000
parallel=4
runs="${UPLOAD_SMALL_RUNS:-1}"
work="$(mktemp -d)"
pids=()
cleanup() {
    service_stop
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
command -v rclone >/dev/null || { echo "upload-small: ours=none reference=none ratio=none (rclone is missing)"; exit 1; }

token=bench-token
mkdir -p "$work/service" "$work/webdav" "$work/tree"
service_start upload-small

# The tree: distinct content in every file, so no upload is skipped.
python3 - "$work/tree" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as out:
        out.write(os.urandom(4096))
PY
cat "$work"/tree/*/* >/dev/null # into the page cache

webdav_start

# Wall seconds of a command (its output to $work/out).
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    end=$(date +%s.%N)
    awk "BEGIN{printf \"%.3f\", $end - $start}"
}
best() {
    if [ -z "$1" ]; then echo "$2"; else awk "BEGIN{print ($2 < $1) ? $2 : $1}"; fi
}

ours=""
ref=""
pause=0
for run in $(seq 1 "$runs"); do
    s=$(seconds "$tool" "$base" "$ca" "$token" "$work/tree" "/mfs/Bench Device/small-$run" "$parallel")
    read -r count _ paused <"$work/out"
    [ "$count" -eq "$files" ] || { echo "upload-small: ours uploaded $count files" >&2; exit 1; }
    [ "$paused" -gt "$pause" ] && pause=$paused
    ours=$(best "$ours" "$s")
    s=$(seconds rclone copy "$work/tree" ":webdav:small-$run" --webdav-url "https://127.0.0.1:$webport/" \
        --ca-cert "$ca" --transfers "$parallel" --config "$work/rclone.conf")
    ref=$(best "$ref" "$s")
done
copied=$(find "$work/webdav" -type f | wc -l)
[ "$copied" -eq $((runs * files)) ] || { echo "upload-small: rclone copied $copied files" >&2; exit 1; }

ours_rate=$(awk "BEGIN{printf \"%.0f\", $files / $ours}")
ref_rate=$(awk "BEGIN{printf \"%.0f\", $files / $ref}")
printf '%d files of 4 KiB, %d at once: ours %.2f s (longest pause %d ms); rclone %.2f s\n' \
    "$files" "$parallel" "$ours" "$pause" "$ref"
ratio=$(awk "BEGIN{printf \"%.2f\", $ours_rate / $ref_rate}")
echo "upload-small: ours=${ours_rate} files/s reference=${ref_rate} files/s ratio=${ratio}"
