#!/usr/bin/env bash
# Streamed listing: a generated "mode=liststream" reply of 100,000 and
# 1,000,000 files read through Mftp::ModeListStreamReader in 64 KiB chunks,
# side by side with `xmllint --stream --noout` (libxml2's streaming reader)
# on the same file. Prints both rates, their ratio and the peak memory of
# each, which must stay flat as the listing grows. Best of three runs.
# Then a reply whose one element runs on for 40 MB beside a normal listing of
# the same size: the reader refuses it, and must not take longer per byte.
#   bench/run liststream
set -euo pipefail
build="$1"
tool="$build/bench/mftp/mftp_liststream"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs a command three times; prints "<best seconds> <largest peak KiB>".
measure() {
    local best="" peak=0
    for _ in 1 2 3; do
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
        read -r seconds kib <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    echo "$best $peak"
}

for files in 100000 1000000; do
    listing="$work/listing-$files.xml"
    "$tool" generate "$files" "$listing"
    "$tool" read "$listing" >"$work/check" || { cat "$work/check"; exit 1; }
    mib=$(awk "BEGIN{printf \"%.1f\", $(stat -c %s "$listing") / 1048576}")
    read -r ours_s ours_kib < <(measure "$tool" read "$listing")
    read -r ref_s ref_kib < <(measure xmllint --stream --noout "$listing")
    ours_rate=$(awk "BEGIN{printf \"%.0f\", $files / ($ours_s > 0 ? $ours_s : 0.01)}")
    ref_rate=$(awk "BEGIN{printf \"%.0f\", $files / ($ref_s > 0 ? $ref_s : 0.01)}")
    printf '%8d files (%s MiB): ours %.2f s, %d files/s, peak %d MiB; xmllint %.2f s, %d files/s, peak %d MiB\n' \
        "$files" "$mib" "$ours_s" "$ours_rate" $((ours_kib / 1024)) "$ref_s" "$ref_rate" $((ref_kib / 1024))
    rm -f "$listing"
done
ratio=$(awk "BEGIN{printf \"%.2f\", $ours_rate / $ref_rate}")
liststream_line="liststream: ours=${ours_rate} files/s reference=${ref_rate} files/s ratio=${ratio}"

# 40 MB either way: the run-on reply and about 166,000 files of a listing.
runon="$work/runon.xml"
normal="$work/normal.xml"
"$tool" runon 40000000 "$runon"
"$tool" generate 166000 "$normal"
"$tool" read "$runon" refused >"$work/check" || { echo "run-on reply not refused:"; cat "$work/check"; exit 1; }
read -r runon_s runon_kib < <(measure "$tool" read "$runon" refused)
read -r normal_s normal_kib < <(measure "$tool" read "$normal")
runon_mb=$(awk "BEGIN{printf \"%.1f\", $(stat -c %s "$runon") / 1000000}")
normal_mb=$(awk "BEGIN{printf \"%.1f\", $(stat -c %s "$normal") / 1000000}")
runon_rate=$(awk "BEGIN{printf \"%.0f\", $runon_mb / ($runon_s > 0 ? $runon_s : 0.01)}")
normal_rate=$(awk "BEGIN{printf \"%.0f\", $normal_mb / ($normal_s > 0 ? $normal_s : 0.01)}")
printf 'run-on reply (%s MB): %.2f s, peak %d MiB, refused; normal listing (%s MB): %.2f s, peak %d MiB\n' \
    "$runon_mb" "$runon_s" $((runon_kib / 1024)) "$normal_mb" "$normal_s" $((normal_kib / 1024))
echo "listing-runon: ours=${runon_rate} MB/s reference=${normal_rate} MB/s ratio=$(awk "BEGIN{printf \"%.2f\", $runon_rate / $normal_rate}")"
echo "$liststream_line"
