#!/usr/bin/env bash
# One file download from the loopback test service (HTTPS, bearer token):
# through Mftp::DownloadTask (tool mftp_download: writes the file as it
# arrives, MD5 and size checks, modification time) side by side with
# `curl -o` fetching the same address. Both are whole processes timed by
# /usr/bin/time; best of three. The figure is MiB/s over the 1 GiB file; the
# peak memory of both is shown for a 128 MiB and the 1 GiB file, and must
# stay flat as the file grows. For context the same GET through a bare
# QNetworkAccessManager (body dropped) shows the ceiling of Qt's HTTP stack.
#   bench/run download
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
build="$1"
tool="$build/bench/mftp/mftp_download"
service="$build/tests/support/mivra-test-service"
work="$(mktemp -d)"
cleanup() {
    service_stop
    rm -rf "$work"
}
trap cleanup EXIT
command -v curl >/dev/null || { echo "download: ours=none reference=none ratio=none (curl is missing)"; exit 1; }

token=bench-token
mkdir -p "$work/service/files/bench"
service_start download

# Runs a command three times; prints "<best seconds> <largest peak KiB>".
measure() {
    local best="" peak=0
    for _ in 1 2 3; do
        rm -f "$work/out.bin"
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr"
        read -r seconds kib <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    echo "$best $peak"
}

for mib in 128 1024; do
    file="$work/service/files/bench/file-$mib.bin"
    head -c $((mib * 1048576)) /dev/urandom >"$file"
    size=$(stat -c %s "$file")
    md5=$(md5sum "$file" | cut -d' ' -f1)
    remote="/bench/file-$mib.bin"
    # One checked run first: the result must be the file.
    "$tool" "$base" "$ca" "$token" "$remote" "$work/out.bin" "$size" "$md5" >/dev/null 2>"$work/stderr" || { cat "$work/stderr"; exit 1; }
    [ "$(md5sum "$work/out.bin" | cut -d' ' -f1)" = "$md5" ] || { echo "download: wrong content"; exit 1; }
    read -r ours_s ours_kib < <(measure "$tool" "$base" "$ca" "$token" "$remote" "$work/out.bin" "$size" "$md5")
    read -r ref_s ref_kib < <(measure curl -sS --fail --cacert "$ca" -H "Authorization: Bearer $token" \
        -o "$work/out.bin" "$base/mfs$remote?mode=bin&revision=0")
    read -r qt_s _ < <(measure "$tool" --qt "$base" "$ca" "$token" "$remote")
    qt_rate=$(awk "BEGIN{printf \"%.0f\", $mib / ($qt_s > 0 ? $qt_s : 0.01)}")
    ours_rate=$(awk "BEGIN{printf \"%.0f\", $mib / ($ours_s > 0 ? $ours_s : 0.01)}")
    ref_rate=$(awk "BEGIN{printf \"%.0f\", $mib / ($ref_s > 0 ? $ref_s : 0.01)}")
    printf '%5d MiB: ours %.2f s, %d MiB/s, peak %d MiB; curl %.2f s, %d MiB/s, peak %d MiB; bare Qt %d MiB/s\n' \
        "$mib" "$ours_s" "$ours_rate" $((ours_kib / 1024)) "$ref_s" "$ref_rate" $((ref_kib / 1024)) "$qt_rate"
    rm -f "$file"
done
ratio=$(awk "BEGIN{printf \"%.2f\", $ours_rate / $ref_rate}")
echo "download: ours=${ours_rate} MiB/s reference=${ref_rate} MiB/s ratio=${ratio}"
