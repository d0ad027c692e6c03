#!/usr/bin/env bash
# Time from the program's start to its event loop running, over hyperfine
# runs of a normal (not first) start. No standard tool does the same work:
# reference=none.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/support/program.sh"
program_setup "$1"
export -f program_start program_stop
export program pidfile

# A first start creates the data folders; the measured starts find them.
program_start
program_stop

hyperfine --warmup 3 --runs "${MIVRA_BENCH_RUNS:-20}" --shell=bash \
    --export-csv "$work/start.csv" --prepare program_stop --cleanup program_stop program_start
median_ms="$(awk -F, 'NR == 2 { printf "%.1f", $4 * 1000 }' "$work/start.csv")"
echo "program_start: ours=${median_ms}ms reference=none ratio=none"
