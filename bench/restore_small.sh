#!/usr/bin/env bash
# A restore job of 10,000 files of 4 KiB from the loopback test service
# through the job manager and the download manager (tool
# download_restore_fetch, timed from the job's start to its end) side by side
# with one curl process fetching the same files over one kept-alive
# connection. One run each (RESTORE_SMALL_RUNS for more); the figure is files
# per second, printed with no aim: the job worker hands out ten files per
# 250 ms step, which caps a restore near 40 files a second.
# RESTORE_SMALL_FILES changes the number of files.
#   bench/run restore_small
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/support/downloadfiles.sh"
build="$1"
tool="$build/bench/download/download_restore_fetch"
service="$build/tests/support/mivra-test-service"
files="${RESTORE_SMALL_FILES:-10000}"
runs="${RESTORE_SMALL_RUNS:-1}"
download_bench restore_small
download_files "$files" 4096

read -r ours_s _ < <(measure "$runs" "$tool" "$base" "$ca" "$token" "$work/list" "$work/data" "$work/out")
read -r ref_s _ < <(measure "$runs" curl -sS --fail --config "$work/curl.conf")
ours=$(awk "BEGIN{printf \"%.1f\", $files / ($ours_s > 0 ? $ours_s : 0.01)}")
ref=$(awk "BEGIN{printf \"%.0f\", $files / ($ref_s > 0 ? $ref_s : 0.01)}")
printf '%d files: ours %.2f s, curl %.2f s\n' "$files" "$ours_s" "$ref_s"
ratio=$(awk "BEGIN{printf \"%.3f\", $ours / $ref}")
echo "restore_small: ours=${ours} files/s reference=${ref} files/s ratio=${ratio}"
