#!/usr/bin/env bash
# A new user's first backup, timed beside the standard tool: the first-run
# tree of the test app-firstrun (made by mivra-test-tree) backed up by the
# program against the standalone test service, from the program's start until
# the service holds every file (the set-up, by --autosetup, comes before and
# is not timed), side by side with `rclone copy` of the same tree to
# `rclone serve webdav` on 127.0.0.1 (the service's certificate, so both
# speak HTTPS). One run each; the figure is seconds.
# Needs a development-edition build (its hosts are 127.0.0.1), such as the
# test build:
#   bash bench/firstrun.sh build-test
# bench/run: development edition
set -euo pipefail
source "$(dirname "$0")/support/webdav.sh"
source "$(dirname "$0")/support/service.sh"
build="$1"
program="$build/src/app/mivra"
service="$build/tests/support/mivra-test-service"
maketree="$build/tests/support/mivra-test-tree"
for needed in "$program" "$service" "$maketree"; do
    [ -x "$needed" ] || {
        echo "firstrun: ours=none reference=none ratio=none (needs a development-edition build with tests: $needed)"
        exit 1
    }
done
command -v rclone >/dev/null || { echo "firstrun: ours=none reference=none ratio=none (rclone is missing)"; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The service makes the account of MIVRA_DEV_SIGNIN.
signin_service_start firstrun

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$HOME/run" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
export MIVRA_DEV_PORT="$port" MIVRA_DEV_CA_FILE="$ca" MIVRA_DEV_RESET_SCRIPT=off
# A sanitizer build reports the leaks of Qt at exit; they are no failure here.
export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$work/webdav"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
files="$("$maketree" "$HOME/Documents" "$work/outside" | sed -n 's/^\([0-9]*\) files$/\1/p')"
bytes="$(find "$HOME/Documents" -type f -printf '%s\n' | awk '{s += $1} END {print s}')"
cat "$HOME"/Documents/*/* "$HOME"/Documents/* >/dev/null 2>&1 || true # into the page cache

blob="$(printf '{"email":"alice","token":"%s","device-name":"bench","default-folders":["documents"]}' \
    "$password" | base64 -w0)"
"$program" --autosetup "$blob" >"$work/setup.log" 2>&1 || { tail "$work/setup.log"; exit 1; }

stored="$work/service/files/bench/Documents"
# Until the service holds every file; a file the program never stores ends
# the wait 20 s after the last one arrived, timed to that last one.
start=$(date +%s.%N)
"$program" >"$work/program.log" 2>&1 &
pids+=($!)
have="0 0"
last="$start"
for _ in $(seq 1 36000); do
    now="$({ find "$stored" -type f -printf '%s\n' 2>/dev/null || true; } | awk '{n++; s += $1} END {print n + 0, s + 0}')"
    if [ "$now" != "$have" ]; then
        have="$now"
        last=$(date +%s.%N)
    fi
    [ "$have" = "$files $bytes" ] && break
    [ "$have" != "0 0" ] && awk "BEGIN{exit !($(date +%s.%N) - $last > 20)}" && break
    sleep 0.1
done
ours=$(awk "BEGIN{printf \"%.2f\", $last - $start}")
[ "$have" = "$files $bytes" ] || echo "firstrun: the program stored ${have% *} of $files files" >&2

webdav_start
start=$(date +%s.%N)
rclone copy "$HOME/Documents" ":webdav:first" --webdav-url "https://127.0.0.1:$webport/" \
    --ca-cert "$ca" --config "$work/rclone.conf" 2>"$work/rclone.err" || { cat "$work/rclone.err" >&2; exit 1; }
end=$(date +%s.%N)
ref=$(awk "BEGIN{printf \"%.2f\", $end - $start}")
copied=$(find "$work/webdav" -type f | wc -l)

printf '%d files, %d bytes: ours %.2f s from the program start; rclone %.2f s (%d files)\n' \
    "$files" "$bytes" "$ours" "$ref" "$copied"
ratio=$(awk "BEGIN{printf \"%.2f\", $ref / $ours}")
echo "firstrun: ours=${ours}s reference=${ref}s ratio=${ratio}"
