#!/usr/bin/env bash
# Resident memory of the program at idle after its start: VmRSS from /proc,
# two seconds after the event loop runs, the median of several starts.
# reference=none.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/support/program.sh"
program_setup "$1"
runs="${MIVRA_BENCH_RUNS:-5}"

program_start
program_stop
samples=()
for _ in $(seq 1 "$runs"); do
    program_start
    sleep 2
    rss_kib="$(awk '/^VmRSS:/ { print $2 }' "/proc/$(cat "$pidfile")/status")"
    samples+=("$rss_kib")
    echo "idle resident memory: ${rss_kib} KiB"
    program_stop
done
median_kib="$(printf '%s\n' "${samples[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
median_mib="$(awk -v k="$median_kib" 'BEGIN { printf "%.1f", k / 1024 }')"
echo "program_memory: ours=${median_mib}MiB reference=none ratio=none"
