#!/bin/sh
# Returns the program to a fresh installation for this user: ends the running
# program, deletes its databases and its settings, and starts it again.
#
# Started detached, in a session of its own, by the program itself:
#   sh mivra-reset.sh <pid> <data folder> <settings file> <program>
# Every value comes as an argument and is only ever used quoted.
set -u

if [ "$#" -ne 4 ]; then
    echo "usage: $0 pid data-folder settings-file program" >&2
    exit 2
fi
pid=$1
data=$2
settings=$3
program=$4

case "$pid" in
    ''|*[!0-9]*) echo "not a process id: $pid" >&2; exit 2 ;;
esac
# Absolute paths below the root only: nothing else is ever deleted.
for path in "$data" "$settings" "$program"; do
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

# A fresh configuration.
cd / || exit 1
exec "$program" </dev/null >/dev/null 2>&1
