# Shared by the sync benchmarks (sourced, not run, after support/service.sh):
# the standalone test service with one account ("alice"), a home of its own
# for the program set up by --autosetup (the sync folder included), and the
# helpers to start the program and to count what the service stored in the
# sync area.
# Needs a development-edition build with tests (its hosts are 127.0.0.1):
#   bash bench/NAME.sh build-test
# Sets: work, program, service, port, pushport, ca, syncfolder, stored, pids.

syncbench_setup() {
    local name="$1" build="$2"
    program="$build/src/app/mivra"
    service="$build/tests/support/mivra-test-service"
    for needed in "$program" "$service"; do
        [ -x "$needed" ] || {
            echo "$name: ours=none reference=none ratio=none (needs a development-edition build with tests: $needed)"
            exit 1
        }
    done
    work="$(mktemp -d)"
    pids=()
    trap 'syncbench_cleanup' EXIT
    signin_service_start "$name"
    export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
    export MIVRA_DEV_PORT="$port" MIVRA_DEV_PUSH_PORT="$pushport" MIVRA_DEV_CA_FILE="$ca"
    export MIVRA_DEV_RESET_SCRIPT=off
    # A sanitizer build reports the leaks of Qt at exit; they are no failure here.
    export ASAN_OPTIONS=detect_leaks=0
    syncbench_use_home "$work/home"
    syncfolder="$(syncbench_add_device "$name" bench)"
    # Where the service keeps the files of alice's sync area.
    stored="$work/service/files/alice/Mivra/Sync"
}

# Makes the program's environment that of the home $1 (its own XDG
# folders and runtime folder, so that a second program runs beside the first
# as another computer would).
syncbench_use_home() {
    export HOME="$1"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
    export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
    export XDG_RUNTIME_DIR="$HOME/run"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
}

# Sets the program up in the current home as the device $2 of alice by
# --autosetup (the sync folder included) and prints its sync folder; on
# failure prints the benchmark's line for $1 and exits.
syncbench_add_device() {
    local name="$1" device="$2" blob folder
    blob="$(printf '{"email":"alice","token":"%s","device-name":"%s","default-folders":[]}' \
        "$password" "$device" | base64 -w0)"
    "$program" --autosetup "$blob" >"$work/setup-$device.log" 2>&1 \
        || { tail "$work/setup-$device.log" >&2; exit 1; }
    folder="$(sed -n 's/^local\\location=//p' "$XDG_CONFIG_HOME/Mivra/MivraWorld.conf" | head -n 1)"
    [ -d "$folder" ] || { echo "$name: ours=none reference=none ratio=none (no sync folder after the set-up)" >&2; exit 1; }
    # SYNCBENCH_LOGLEVEL=TRACE: the program's log with every line, for a
    # timeline (the log costs time of its own).
    if [ -n "${SYNCBENCH_LOGLEVEL:-}" ]; then
        local conf="$XDG_CONFIG_HOME/Mivra/MivraWorld.conf"
        { printf '[General]\nloglevel=%s\n\n' "$SYNCBENCH_LOGLEVEL"; cat "$conf"; } >"$conf.new"
        mv "$conf.new" "$conf"
    fi
    echo "$folder"
}

# SYNCBENCH_KEEP=1 keeps the work folder (the programs' homes and logs, the
# service's folder) and says where it is; see SYNCBENCH_LOGLEVEL above.
syncbench_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    if [ "${SYNCBENCH_KEEP:-0}" = 1 ]; then
        echo "kept: $work" >&2
    else
        rm -rf "$work"
    fi
}

# Starts the program of the current home in the background (its output in
# $work/program.log, or program-$1.log when named).
syncbench_launch() {
    "$program" >"$work/program${1:+-$1}.log" 2>&1 &
    pids+=($!)
}

# Returns once the log of the current home's program has not grown for two
# seconds, or fails after $1 seconds (60 by default): the program has done
# what it was busy with.
syncbench_wait_quiet() {
    local log="$XDG_DATA_HOME/Mivra/MivraWorld/log/mivra.log"
    local deadline=$((SECONDS + ${1:-60})) size last=-1 since=$SECONDS
    while [ "$SECONDS" -lt "$deadline" ]; do
        size="$(cat "$log"* 2>/dev/null | wc -c)"
        if [ "$size" != "$last" ]; then
            last="$size"
            since=$SECONDS
        elif [ $((SECONDS - since)) -ge 2 ]; then
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# Starts the program as syncbench_launch does; returns once its log
# says the sync engine confirmed the sync area the first time, or fails after
# $2 seconds (60 by default). The first confirmation comes after the first
# sync: a tree of many files to upload or compare needs a limit to match.
syncbench_start() {
    syncbench_launch "$1"
    local log="$XDG_DATA_HOME/Mivra/MivraWorld/log/mivra.log"
    local deadline=$((SECONDS + ${2:-60}))
    while [ "$SECONDS" -lt "$deadline" ]; do
        grep -q "MSMW - Ok & Waiting" "$log" 2>/dev/null && return 0
        sleep 0.05
    done
    grep -v "DEBUG" "$log" | tail -n 20 >&2
    return 1
}

# The number of files the service stored in the sync area.
syncbench_stored_count() {
    { find "$stored" -type f 2>/dev/null || true; } | wc -l
}

# Seconds since 1970 with nanoseconds, as a number awk reads.
syncbench_now() {
    date +%s.%N
}

# Writes $2 small files into the folder $1, a hundred to a sub-folder.
syncbench_make_files() {
    python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "f%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.txt" % i), "wb") as out:
        out.write(b"%d\n" % i)
PY
}

# Waits until the service holds $1 files in the sync area, or nothing new
# came for 120 s; prints how many it holds.
syncbench_wait_stored() {
    local want="$1" have=0 now last
    last=$(syncbench_now)
    while [ "$have" -lt "$want" ]; do
        sleep 1
        now=$(syncbench_stored_count)
        if [ "$now" != "$have" ]; then
            have="$now"
            last=$(syncbench_now)
        fi
        awk "BEGIN{exit !($(syncbench_now) - $last > 120)}" && break
    done
    echo "$have"
}
