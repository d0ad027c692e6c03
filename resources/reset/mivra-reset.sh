#!/bin/sh
# Returns the program to a fresh installation for this user: ends the running
# program, deletes its databases and its settings, and starts it again.
#
# Started detached, in a session of its own, by the program itself:
#   sh mivra-reset.sh <pid> <data folder> <settings file> <program> [<hand-off file>]
# Every value comes as an argument and is only ever used quoted. With a
# hand-off file (a development run under tools/run, which keeps the test
# service up for the next start) the script does not start the program: it
# writes "started" to that file before it ends the program and "done" once
# the data is gone, and whoever started the program starts it again.
set -u

if [ "$#" -ne 4 ] && [ "$#" -ne 5 ]; then
    echo "usage: $0 pid data-folder settings-file program [hand-off-file]" >&2
    exit 2
fi
pid=$1
data=$2
settings=$3
program=$4
handoff=${5:-}

case "$pid" in
    ''|*[!0-9]*) echo "not a process id: $pid" >&2; exit 2 ;;
esac
# Absolute paths below the root only: nothing else is ever deleted.
for path in "$data" "$settings" "$program" ${handoff:+"$handoff"}; do
    case "$path" in
        /?*) ;;
        *) echo "not an absolute path: $path" >&2; exit 2 ;;
    esac
done

# True while that process is still this program. Only this process is ended:
# never others of the same name, of this user or of anyone else.
# A program file replaced since it started reads as "<path> (deleted)".
is_program() {
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
    [ "$exe" = "$program" ] || [ "$exe" = "$program (deleted)" ]
}

# Waits while the process is still the program, at most $1 tenths of a second.
wait_for_end() {
    tries=0
    while is_program && [ "$tries" -lt "$1" ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
}

if [ -n "$handoff" ]; then
    echo started >"$handoff" || exit 1
fi

if is_program; then
    kill -TERM "$pid" 2>/dev/null
    # The program ends in order; forced only after 40 seconds.
    wait_for_end 400
    if is_program; then
        kill -KILL "$pid" 2>/dev/null
        wait_for_end 50
    fi
fi

# The whole database folder: backup folders, scan and sync state and the
# stored tokens all belong to the account being left.
rm -rf -- "$data/db"
rm -f -- "$settings"

if [ -n "$handoff" ]; then
    echo done >"$handoff"
    exit 0
fi

# A fresh configuration.
cd / || exit 1
exec "$program" </dev/null >/dev/null 2>&1
