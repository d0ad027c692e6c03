#!/usr/bin/env bash
# Resident memory the started, idle sync engine holds per tracked file above
# the empty process (the sync front object and its thread up, the engine not
# started), with sync databases of 100,000 and 1,000,000 file rows (100 to
# a folder; the budget is 200 bytes a file), and the CPU the idle engine
# uses over ten seconds (about 0). Then, with a development-edition build
# with tests, the whole program's resident memory per tracked file: its VmRSS
# after a start with 15,000 synced files less its VmRSS after a start with an
# empty sync folder (bench/sync/program_memory.sh; budget 200 bytes a file),
# and its peak (VmHWM, set by the start's confirmation) taken the same way.
# No standard tool does this work: the summary line reads reference=none,
# with the larger database's figure and the program's.
set -euo pipefail
build="$1"
probe="$(find "$build/bench" -type f -perm -u+x -name sync-memory-probe | head -n 1)"
if [ -z "$probe" ]; then
    echo "sync_memory: ours=none reference=none ratio=none (no probe in $build)"
    exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

per_file=""
cpu=""
for rows in 100000 1000000; do
    rm -rf "$work/run"
    mkdir -p "$work/run"
    out="$(HOME="$work" "$probe" "$rows" "$work/run")"
    echo "$out"
    read -r _ found empty running <<<"$(grep '^memory ' <<<"$out")"
    read -r _ seconds used <<<"$(grep '^cpu ' <<<"$out")"
    per_file="$(awk -v f="$found" -v e="$empty" -v r="$running" 'BEGIN {
        d = r - e; if (d < 0) d = 0; printf "%.1f", d / f }')"
    cpu="$(awk -v s="$seconds" -v u="$used" 'BEGIN { printf "%.2f", 100 * u / s }')"
    echo "$rows rows: empty process $((empty / 1024)) KiB, engine started $((running / 1024)) KiB: $per_file bytes a file; idle CPU $cpu %"
done
rm -rf "$work/run"

program_file="none"
program_peak="none"
# The program against the test service: this build when it has them, else
# the development-edition build bench/run makes beside it (build-bench-dev).
program_build="$build"
if [ ! -x "$program_build/tests/support/mivra-test-service" ]; then
    program_build="${build%/}-dev"
fi
if [ -x "$program_build/src/app/mivra" ] && [ -x "$program_build/tests/support/mivra-test-service" ]; then
    tracked="${SYNC_MEMORY_PROGRAM_FILES:-15000}"
    if line="$(bash "$(dirname "$0")/sync/program_memory.sh" "$program_build" "$tracked" | grep '^program ')"; then
        read -r _ found empty synced emptypeak syncedpeak <<<"$line"
        program_file="$(awk -v f="$found" -v e="$empty" -v s="$synced" 'BEGIN {
            d = s - e; if (d < 0) d = 0; printf "%.0f", d / f }')"
        program_peak="$(awk -v f="$found" -v e="$emptypeak" -v s="$syncedpeak" 'BEGIN {
            d = s - e; if (d < 0) d = 0; printf "%.0f", d / f }')"
        echo "whole program, $found synced files: empty sync folder $((empty / 1024)) KiB, synced $((synced / 1024)) KiB: $program_file bytes a file"
        echo "whole program's peak (the start's confirmation): empty $((emptypeak / 1024)) KiB, synced $((syncedpeak / 1024)) KiB: $program_peak bytes a file"
    fi
else
    echo "whole program: needs a development-edition build with tests (mivra, mivra-test-service)"
fi
echo "sync_memory: ours=${per_file}B/file,program=${program_file}B/file,program-peak=${program_peak}B/file,idle-cpu=${cpu}% reference=none ratio=none"
