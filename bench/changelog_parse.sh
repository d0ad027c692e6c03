#!/usr/bin/env bash
# A restore job built from a 1,000,000-file change log served by the
# standalone test service: read as it arrives through the changelog parser
# and stored by the job committer (tool download_changelog), side by side
# with `xmllint --stream --noout` (libxml2's streaming reader) on the same
# file. The figure is files a second; the peak memory of both is printed.
# Best of three runs each.
#   bench/run changelog_parse
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
build="$1"
tool="$build/bench/download/download_changelog"
service="$build/tests/support/mivra-test-service"
files="${CHANGELOG_FILES:-1000000}"
work="$(mktemp -d)"
cleanup() {
    service_stop
    rm -rf "$work"
}
trap cleanup EXIT
command -v xmllint >/dev/null || { echo "changelog_parse: ours=none reference=none ratio=none (xmllint is missing)"; exit 1; }

token=bench-token
mkdir -p "$work/service/files/bench"
log="$work/service/files/bench/Big"
"$tool" generate "$files" "$log"
service_start changelog_parse

# Runs a command three times; prints "<best seconds> <largest peak KiB>".
measure() {
    local best="" peak=0
    for _ in 1 2 3; do
        rm -rf "$work/data"
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
        read -r seconds kib <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    echo "$best $peak"
}

read -r ours_s ours_kib < <(measure "$tool" parse "$base" "$ca" "$token" "$work/data")
[ "$(cat "$work/out")" = "$files" ] || { echo "changelog_parse: the job holds $(cat "$work/out") files, not $files"; exit 1; }
read -r ref_s ref_kib < <(measure xmllint --stream --noout "$log")
mib=$(awk "BEGIN{printf \"%.1f\", $(stat -c %s "$log") / 1048576}")
ours_rate=$(awk "BEGIN{printf \"%.0f\", $files / ($ours_s > 0 ? $ours_s : 0.01)}")
ref_rate=$(awk "BEGIN{printf \"%.0f\", $files / ($ref_s > 0 ? $ref_s : 0.01)}")
printf '%d files (%s MiB): ours %.2f s, %d files/s, peak %d MiB; xmllint %.2f s, %d files/s, peak %d MiB\n' \
    "$files" "$mib" "$ours_s" "$ours_rate" $((ours_kib / 1024)) "$ref_s" "$ref_rate" $((ref_kib / 1024))
echo "changelog_parse: ours=${ours_rate} files/s reference=${ref_rate} files/s ratio=$(awk "BEGIN{printf \"%.2f\", $ours_rate / $ref_rate}")"
