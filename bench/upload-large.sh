#!/usr/bin/env bash
# One large file carried to the loopback test service (HTTPS, bearer token):
# through mupl::uploadinstance (tool upload_file: MD5 by Mftp::Checksummer,
# the allocation, then the body through the upload device) side by side with
# the same work by standard tools: md5sum, the allocation by curl, then
# `curl -T` of the file to the upload address the service gave. Both are
# whole processes timed by /usr/bin/time; best of two. The figure is MiB/s
# over the 1 GiB file; the peak memory of both is shown for a 128 MiB and the
# 1 GiB file, and must stay flat as the file grows. For context the time of
# `curl -T` alone (the body only) is shown too.
#   bench/run upload-large
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
build="$1"
tool="$build/bench/upload/upload_file"
service="$build/tests/support/mivra-test-service"
work="$(mktemp -d)"
cleanup() {
    service_stop
    rm -rf "$work"
}
trap cleanup EXIT
command -v curl >/dev/null || { echo "upload-large: ours=none reference=none ratio=none (curl is missing)"; exit 1; }

token=bench-token
mkdir -p "$work/service" "$work/local"
service_start upload-large
export BENCH_BASE="$base" BENCH_CA="$ca" BENCH_TOKEN="$token" BENCH_WORK="$work"

# The reference: md5sum, the allocation, then curl -T of the body to the
# address the service gave. Every run names another remote path (a new hard
# link), so that the service never holds the file already.
cat >"$work/reference.sh" <<'REF'
set -euo pipefail
file="$1"
size=$(stat -c %s "$file")
md5=$(md5sum "$file" | cut -d' ' -f1)
now=$(date +%Y-%m-%dT%H:%M:%S%:z)
common=(-sS --fail --cacert "$BENCH_CA" -H "Accept: application/json" -H "X-ID: 100000000001"
    -H "Authorization: Bearer $BENCH_TOKEN" -H "X-Mfs-DeviceName-Base64: QmVuY2g=" -A "curl-bench")
json=$(printf '{"bytes": %s, "created": "%s", "md5": "%s", "modified": "%s", "path": "/mfs/Bench Device/ref/%s"}' \
    "$size" "$now" "$md5" "$now" "$(basename "$file")")
answer=$(curl "${common[@]}" -H "Content-Type: application/json" --data-binary "$json" "$BENCH_BASE/files/v1/allocate")
url=$(printf '%s' "$answer" | sed -n 's/.*"upload_url":"\([^"]*\)".*/\1/p')
[ -n "$url" ] || { echo "no upload address: $answer" >&2; exit 1; }
start=$(date +%s.%N)
curl "${common[@]}" -X POST -H "Content-Type: application/octet-stream" -T "$file" -o /dev/null "$url"
end=$(date +%s.%N)
awk "BEGIN{printf \"%.3f\n\", $end - $start}" >"$BENCH_WORK/curl-only"
REF

run=0
# Runs a command twice on a new link of the file each time; prints
# "<best seconds> <largest peak KiB> <best seconds of curl -T alone>".
measure() {
    local file="$1" best="" peak=0 body=""
    shift
    for _ in 1 2; do
        run=$((run + 1))
        ln "$file" "$work/local/run-$run.bin"
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" "$work/local/run-$run.bin" >/dev/null 2>"$work/stderr" \
            || { cat "$work/stderr" >&2; exit 1; }
        rm -f "$work/local/run-$run.bin"
        read -r seconds kib <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
        [ "$kib" -gt "$peak" ] && peak=$kib
        if [ -f "$work/curl-only" ]; then
            read -r only <"$work/curl-only"
            rm -f "$work/curl-only"
            if [ -z "$body" ] || awk "BEGIN{exit !($only < $body)}"; then body=$only; fi
        fi
    done
    echo "$best $peak ${body:-0}"
}

for mib in 128 1024; do
    file="$work/file-$mib.bin"
    head -c $((mib * 1048576)) /dev/urandom >"$file"
    read -r ours_s ours_kib _ < <(measure "$file" "$tool" "$base" "$ca" "$token")
    read -r ref_s ref_kib curl_s < <(measure "$file" bash "$work/reference.sh")
    ours_rate=$(awk "BEGIN{printf \"%.0f\", $mib / ($ours_s > 0 ? $ours_s : 0.01)}")
    ref_rate=$(awk "BEGIN{printf \"%.0f\", $mib / ($ref_s > 0 ? $ref_s : 0.01)}")
    curl_rate=$(awk "BEGIN{printf \"%.0f\", $mib / ($curl_s > 0 ? $curl_s : 0.01)}")
    printf '%5d MiB: ours %.2f s, %d MiB/s, peak %d MiB; md5sum+curl %.2f s, %d MiB/s, peak %d MiB; curl -T alone %d MiB/s\n' \
        "$mib" "$ours_s" "$ours_rate" $((ours_kib / 1024)) "$ref_s" "$ref_rate" $((ref_kib / 1024)) "$curl_rate"
    rm -f "$file"
done
ratio=$(awk "BEGIN{printf \"%.2f\", $ours_rate / $ref_rate}")
echo "upload-large: ours=${ours_rate} MiB/s reference=${ref_rate} MiB/s ratio=${ratio}"
