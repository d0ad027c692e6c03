# Shared by the whole-program benchmarks (sourced, not run): a home with its
# own XDG folders in which the program runs on the offscreen platform, and a
# start that returns once the program's event loop runs.
#
# The program is started in the background; as soon as it holds its instance
# lock a second start is made, which forwards to it and exits only when the
# running program has answered from its event loop.

program_setup() {
    build="$1"
    program="$build/src/app/mivra"
    if [ ! -x "$program" ]; then
        echo "no program at $program" >&2
        exit 2
    fi
    work="$(mktemp -d)"
    export HOME="$work/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
    export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
    export XDG_RUNTIME_DIR="$HOME/run"
    export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
    pidfile="$work/pid"
    trap 'program_stop; rm -rf "$work"' EXIT
}

# Starts the program and returns once its event loop runs.
program_start() {
    "$program" >/dev/null 2>&1 &
    local pid=$!
    echo "$pid" >"$pidfile"
    # The instance lock is the only lock file in the runtime folder.
    while ! compgen -G "$XDG_RUNTIME_DIR/*.lock" >/dev/null; do
        kill -0 "$pid" 2>/dev/null || return 1
    done
    "$program" >/dev/null 2>&1
}

# Ends the program started last and waits until it is gone.
program_stop() {
    [ -f "$pidfile" ] || return 0
    local pid
    pid="$(cat "$pidfile")"
    rm -f "$pidfile"
    kill -TERM "$pid" 2>/dev/null || return 0
    while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
}
