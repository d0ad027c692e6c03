#!/usr/bin/env bash
# A restore job of eight 128 MiB files from the loopback test service through
# the job manager and the download manager (tool download_restore_fetch: the
# job's file database written first, then timed from the job's start to its
# end: batches, verified downloads to the temporary names, files put in
# place) side by side with one curl process fetching the same files over one
# connection (the whole process timed). Best of three; the figure is MiB/s.
# RESTORE_LARGE_MIB changes the size of each file.
#   bench/run restore_large
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/support/downloadfiles.sh"
build="$1"
tool="$build/bench/download/download_restore_fetch"
service="$build/tests/support/mivra-test-service"
mib="${RESTORE_LARGE_MIB:-128}"
download_bench restore_large
download_files 8 $((mib * 1048576))

read -r ours_s ours_kib < <(measure 3 "$tool" "$base" "$ca" "$token" "$work/list" "$work/data" "$work/out")
read -r ref_s ref_kib < <(measure 3 curl -sS --fail --config "$work/curl.conf")
total=$((8 * mib))
ours=$(awk "BEGIN{printf \"%.0f\", $total / ($ours_s > 0 ? $ours_s : 0.01)}")
ref=$(awk "BEGIN{printf \"%.0f\", $total / ($ref_s > 0 ? $ref_s : 0.01)}")
printf '8 x %d MiB: ours %.2f s, peak %d MiB; curl %.2f s, peak %d MiB\n' \
    "$mib" "$ours_s" $((ours_kib / 1024)) "$ref_s" $((ref_kib / 1024))
ratio=$(awk "BEGIN{printf \"%.2f\", $ours / $ref}")
echo "restore_large: ours=${ours} MiB/s reference=${ref} MiB/s ratio=${ratio}"
