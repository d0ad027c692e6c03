# Sourced by bench/scan-cold.sh, scan-rescan.sh and scan-memory.sh: the
# scanner probe (bench/backup/scan_probe.cpp) and the trees it scans. Trees
# go into a folder of the build tree, never /tmp, and are deleted on exit.
# Needs "build" set to the build folder.
probe="$build/bench/backup/scan_probe"
maker="$build/bench/backup/watch_idle_probe"
for tool in "$probe" "$maker"; do
    if [ ! -x "$tool" ]; then
        echo "no probe at $tool" >&2
        exit 2
    fi
done
work="$(mktemp -d "$(cd "$build" && pwd)/scan-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# make_tree DIR FILES: FILES empty files, twenty a folder, in folders ten a
# level (the tree of watch_idle_probe make-tree).
make_tree() {
    mkdir -p "$1"
    "$maker" make-tree "$1" $(( ($2 + 19) / 20 )) "$2"
}

# find_ms DIR: milliseconds of the best of three listings of the tree by
# find(1), printing what the scanner reads of each entry. Both run at the
# normal priority (the probe undoes the worker's lowest one).
find_ms() {
    local best="" i start ms
    for i in 1 2 3; do
        start=$(date +%s%N)
        find "$1" -printf '%s %T@ %p\n' >/dev/null
        ms=$(( ($(date +%s%N) - start) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

# probe_run DIR [at-once]: the probe's lines for scans of DIR into a new
# database.
probe_run() {
    rm -f "$work/sm.db"
    "$probe" "$1" "$work/sm.db" ${2:+"$2"}
}

# probe_best DIR KIND: the lines of the best of three probe runs by the
# milliseconds of their KIND line (cold or rescan), as find_ms takes the best
# of three listings.
probe_best() {
    local best="" best_ms="" i out ms
    for i in 1 2 3; do
        out="$(probe_run "$1")"
        read -r _ _ ms <<<"$(grep "^$2 " <<<"$out")"
        if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then
            best="$out"
            best_ms="$ms"
        fi
    done
    echo "$best"
}

# summary NAME FILES OURS_MS REFERENCE_MS: the rate line of both.
summary() {
    awk -v n="$1" -v f="$2" -v o="$3" -v r="$4" 'BEGIN {
        if (o < 1) o = 1
        if (r < 1) r = 1
        printf "%s: ours=%.0ffiles/s reference=%.0ffiles/s ratio=%.2f\n", n, f * 1000 / o, f * 1000 / r, r / o
    }'
}
