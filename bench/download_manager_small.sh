#!/usr/bin/env bash
# 10,000 files of 4 KiB (100 folders of 100) fetched from the loopback test
# service through the download manager (tool download_manager_fetch: one
# download_please a file; the worker stores the requests, loads its window
# and runs its verified downloads, 6 at once; timed from the manager's start
# to the last answer) side by side with one curl process fetching the same
# files over one kept-alive connection (its requests read from a config file
# written beforehand; the whole process timed). Best of three; the figure is
# files per second. DOWNLOAD_MANAGER_SMALL_FILES changes the number of files.
#   bench/run download_manager_small
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/support/downloadfiles.sh"
build="$1"
tool="$build/bench/download/download_manager_fetch"
service="$build/tests/support/mivra-test-service"
files="${DOWNLOAD_MANAGER_SMALL_FILES:-10000}"
download_bench download_manager_small
download_files "$files" 4096

read -r ours_s _ < <(measure 3 "$tool" "$base" "$ca" "$token" "$work/list" "$work/db" "$work/out")
[ "$(find "$work/out" -name '*.mivraclouddownload' | wc -l)" -eq "$files" ] || { echo "download_manager_small: files missing"; exit 1; }
read -r ref_s _ < <(measure 3 curl -sS --fail --config "$work/curl.conf")
ours=$(awk "BEGIN{printf \"%.0f\", $files / ($ours_s > 0 ? $ours_s : 0.01)}")
ref=$(awk "BEGIN{printf \"%.0f\", $files / ($ref_s > 0 ? $ref_s : 0.01)}")
printf '%d files: ours %.2f s, curl %.2f s\n' "$files" "$ours_s" "$ref_s"
ratio=$(awk "BEGIN{printf \"%.2f\", $ours / $ref}")
echo "download_manager_small: ours=${ours} files/s reference=${ref} files/s ratio=${ratio}"
