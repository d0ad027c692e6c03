#!/usr/bin/env bash
# The whole program's resident memory per tracked file, for
# bench/sync_memory.sh: the program set up by --autosetup against the test
# service, started with an empty sync folder (VmRSS two seconds after its
# first confirmation), then with FILES empty files synced (uploaded by a
# first run, then the program started again and measured the same way). The
# figure is the difference over the number of files; the peaks (VmHWM, which
# the start's confirmation sets) are taken the same way. Prints
#   program <files> <empty bytes> <synced bytes> <empty peak> <synced peak>
# Needs a development-edition build with tests (its hosts are 127.0.0.1):
#   bash bench/sync/program_memory.sh BUILD [FILES]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/support/service.sh"
source "$here/sync/syncbench.sh"
syncbench_setup sync_memory "$1"
files="${2:-15000}"
log="$XDG_DATA_HOME/Mivra/MivraWorld/log/mivra.log"

# Starts the program, waits for its first confirmation of this start, then
# two seconds more, and sets rss to its VmRSS and peak to its VmHWM in
# bytes; the program keeps
# running (not in a subshell: its pid joins pids).
measured_start() {
    [ -f "$log" ] && mv "$log" "$log.before"
    syncbench_start || return 1
    sleep 2
    rss="$(awk '/^VmRSS:/ { print $2 * 1024 }' "/proc/${pids[-1]}/status")"
    peak="$(awk '/^VmHWM:/ { print $2 * 1024 }' "/proc/${pids[-1]}/status")"
}

stop_program() {
    kill "${pids[-1]}" 2>/dev/null && wait "${pids[-1]}" 2>/dev/null || true
    unset 'pids[-1]'
}

measured_start || { echo "sync_memory: the program did not start" >&2; exit 1; }
empty="$rss"
emptypeak="$peak"
stop_program

syncbench_make_files "$syncfolder" "$files"

# The first run uploads them; the wait ends 120 s after the last one stored
# (the first comes after the whole tree is planned).
[ -f "$log" ] && mv "$log" "$log.before"
"$program" >"$work/program.log" 2>&1 &
pids+=($!)
have=$(syncbench_wait_stored "$files")
# Until the engine has recorded every upload (it confirms once it is idle).
sleep 5
stop_program
[ "$have" -ge "$files" ] || { echo "sync_memory: the service holds $have of $files files" >&2; exit 1; }

measured_start || { echo "sync_memory: the program did not start again" >&2; exit 1; }
synced="$rss"
syncedpeak="$peak"
stop_program
echo "program $files $empty $synced $emptypeak $syncedpeak"
