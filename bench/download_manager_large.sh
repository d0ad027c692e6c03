#!/usr/bin/env bash
# One 1 GiB file fetched from the loopback test service through the download
# manager (tool download_manager_fetch: download_please, the worker's
# verified download task writing as the bytes arrive, MD5 and size checks;
# timed from the manager's start to the answer) side by side with `curl -o`
# of the same address (the whole process timed). Best of three; the figure
# is MiB/s, and the peak memory of both processes is printed. Qt's HTTP stack
# is the ceiling of ours (bench/run download shows it).
#   bench/run download_manager_large
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/support/downloadfiles.sh"
build="$1"
tool="$build/bench/download/download_manager_fetch"
service="$build/tests/support/mivra-test-service"
mib="${DOWNLOAD_MANAGER_LARGE_MIB:-1024}"
download_bench download_manager_large
download_files 1 $((mib * 1048576))

read -r ours_s ours_kib < <(measure 3 "$tool" "$base" "$ca" "$token" "$work/list" "$work/db" "$work/out")
read -r ref_s ref_kib < <(measure 3 curl -sS --fail --config "$work/curl.conf")
ours=$(awk "BEGIN{printf \"%.0f\", $mib / ($ours_s > 0 ? $ours_s : 0.01)}")
ref=$(awk "BEGIN{printf \"%.0f\", $mib / ($ref_s > 0 ? $ref_s : 0.01)}")
printf '%d MiB: ours %.2f s, peak %d MiB; curl %.2f s, peak %d MiB\n' \
    "$mib" "$ours_s" $((ours_kib / 1024)) "$ref_s" $((ref_kib / 1024))
ratio=$(awk "BEGIN{printf \"%.2f\", $ours / $ref}")
echo "download_manager_large: ours=${ours} MiB/s reference=${ref} MiB/s ratio=${ratio}"
