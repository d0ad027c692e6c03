#!/usr/bin/env bash
# One 1 GiB file fetched from the loopback test service through the download
# manager (tool download_manager_fetch: download_please, the worker's
# verified download task writing as the bytes arrive, MD5 and size checks)
# side by side with `curl -o` fetching the same address. Both are whole
# processes timed by /usr/bin/time; best of three. The figure is MiB/s; the
# peak memory of both is printed. Qt's HTTP stack is the ceiling of ours
# (bench/run download shows it).
#   bench/run download_manager_large
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
build="$1"
tool="$build/bench/download/download_manager_fetch"
service="$build/tests/support/mivra-test-service"
mib="${DOWNLOAD_MANAGER_LARGE_MIB:-1024}"
work="$(mktemp -d)"
cleanup() {
    service_stop
    rm -rf "$work"
}
trap cleanup EXIT
command -v curl >/dev/null || { echo "download_manager_large: ours=none reference=none ratio=none (curl is missing)"; exit 1; }

token=bench-token
mkdir -p "$work/service/files/bench" "$work/out"
service_start download_manager_large
file="$work/service/files/bench/large.bin"
head -c $((mib * 1048576)) /dev/urandom >"$file"
size=$(stat -c %s "$file")
md5=$(md5sum "$file" | cut -d' ' -f1)
echo "/bench/large.bin $work/out/large.bin.mivraclouddownload $size $md5" >"$work/list"

# Runs a command three times; prints "<best seconds> <largest peak KiB>".
measure() {
    local best="" peak=0
    for _ in 1 2 3; do
        rm -rf "$work/out"/* "$work/db"
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr"; exit 1; }
        read -r seconds kib <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    echo "$best $peak"
}

read -r ours_s ours_kib < <(measure "$tool" "$base" "$ca" "$token" "$work/list" "$work/db")
read -r ref_s ref_kib < <(measure curl -sS --fail --cacert "$ca" -H "Authorization: Bearer $token" \
    -o "$work/out/large.bin" "$base/mfs/bench/large.bin?mode=bin&revision=0")
ours=$(awk "BEGIN{printf \"%.0f\", $mib / ($ours_s > 0 ? $ours_s : 0.01)}")
ref=$(awk "BEGIN{printf \"%.0f\", $mib / ($ref_s > 0 ? $ref_s : 0.01)}")
printf '%d MiB: ours %.2f s, peak %d MiB; curl %.2f s, peak %d MiB\n' \
    "$mib" "$ours_s" $((ours_kib / 1024)) "$ref_s" $((ref_kib / 1024))
ratio=$(awk "BEGIN{printf \"%.2f\", $ours / $ref}")
echo "download_manager_large: ours=${ours} MiB/s reference=${ref} MiB/s ratio=${ratio}"
