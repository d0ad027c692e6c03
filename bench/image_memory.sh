#!/usr/bin/env bash
# Image memory: crafted pictures (16x16 pixels in one TIFF tile of
# 16384x16384, progressive JPEGs at the 64-megapixel limit, a 16-bit RGBA
# PNG that is scaled, and a tiled TIFF that decodes) each stored in a fresh
# image cache and asked for as the full-screen viewer and the tree's icon do.
# Prints each picture's peak resident memory while it decodes and the whole
# process's maximum (/usr/bin/time), above a run on a 1x1 PNG. The budget
# of a decode is 256 MiB: ratio = 256 MiB over the largest peak (above 1:
# within the budget).
#   bench/run image_memory
set -euo pipefail
build="$1"
tool="$build/bench/download/download_image_memory"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/pictures" && chmod 700 "$XDG_RUNTIME_DIR"
"$tool" craft "$work/pictures"

# Prints "<peak KiB while decoding> <process maximum KiB> <what was shown>".
run() {
    /usr/bin/time -f '%M' -o "$work/time" "$tool" decode "$1" >"$work/out"
    read -r line <"$work/out"
    read -r maximum <"$work/time"
    peak="${line#peak=}"
    echo "$((${peak%% *} / 1024)) $maximum ${line#* }"
}
read -r _ base_max _ <<<"$(run "$work/pictures/png-8bit-grey-1x1.png")"
worst=0
for picture in "$work"/pictures/*; do
    name="$(basename "$picture")"
    [ "$name" = png-8bit-grey-1x1.png ] && continue
    read -r peak maximum shown <<<"$(run "$picture")"
    printf '%-42s %6d KiB (%s) peak while decoding %5d MiB, process maximum %5d MiB above the 1x1 run\n' \
        "$name" "$(($(stat -c %s "$picture") / 1024))" "$shown" "$((peak / 1024))" \
        "$(((maximum - base_max) / 1024))"
    [ "$peak" -gt "$worst" ] && worst="$peak"
done
awk -v w="$worst" 'BEGIN {
    m = w / 1024; o = m < 1 ? 1 : m
    printf "image_memory: ours=%.0fMiB reference=256MiB ratio=%.2f\n", m, 256 / o
}'
