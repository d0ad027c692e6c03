#!/usr/bin/env bash
# Browse folder: a generated folder reply of 100,000 files read into a fresh
# Browse tree model and shown in an offscreen tree view until its first
# paint, side by side with `xmllint --stream --noout` (libxml2's streaming
# reader) over the same reply. Best of three runs of each, whole processes.
# ratio = xmllint's time over ours (aim: at least 0.3). Also prints the
# resident memory per row after the fill (aim: under 2 KiB).
#   bench/run browse_folder
set -euo pipefail
build="$1"
tool="$build/bench/download/download_browse_folder"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The model's settings and image cache stay in the run's own folders.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_STATE_HOME="$work/home/.local/state" XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Runs a command three times; prints the best wall-clock seconds.
measure() {
    local best=""
    for _ in 1 2 3; do
        /usr/bin/time -f '%e' -o "$work/time" "$@" >"$work/out"
        read -r seconds <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
    done
    echo "$best"
}

files=100000
reply="$work/reply.xml"
"$tool" generate "$files" "$reply"
"$tool" show "$reply" >"$work/check" || { cat "$work/check"; exit 1; }
read -r rows _ per_row < <(tr '=' ' ' <"$work/check" | awk '{print $2, $4, $6}')
ours_s=$(measure "$tool" show "$reply")
ref_s=$(measure xmllint --stream --noout "$reply")
mib=$(awk "BEGIN{printf \"%.1f\", $(stat -c %s "$reply") / 1048576}")
printf '%d files (%s MiB): ours %.2f s to the first paint (%d rows, %s bytes a row resident); xmllint %.2f s\n' \
    "$files" "$mib" "$ours_s" "$rows" "$per_row" "$ref_s"
echo "browse_folder: ours=${ours_s}s reference=${ref_s}s ratio=$(awk "BEGIN{printf \"%.2f\", $ref_s / ($ours_s > 0 ? $ours_s : 0.01)}")"
