# Sourced by bench/watch-idle.sh, watch-latency.sh and fsevents_burst.sh: the
# probe they name in "probe" must be built, and inotifywait, the reference,
# installed. Gives them cpu_ns, wait_for and stop_and_clean.
if [ ! -x "$probe" ]; then
    echo "no probe at $probe" >&2
    exit 2
fi
if ! command -v inotifywait >/dev/null; then
    echo "inotifywait is missing (Debian package inotify-tools)" >&2
    exit 2
fi

# CPU nanoseconds used so far by every thread of the process.
cpu_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d", sum }'
}

# Waits until the file holds a line matching the pattern (grep), at most the
# given seconds (default 300); fails when the process ends first.
wait_for() {
    local file="$1" text="$2" pid="$3" seconds="${4:-300}" i
    for ((i = 0; i < seconds * 100; ++i)); do
        grep -q -- "$text" "$file" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || { echo "process $pid ended early" >&2; cat "$file" >&2; return 1; }
        sleep 0.01
    done
    echo "timed out waiting for '$text'" >&2
    return 1
}

# The exit trap of a script that runs processes in the background: ends the
# processes listed in "pids" and removes the folder "work".
stop_and_clean() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
