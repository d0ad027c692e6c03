#!/bin/sh
# Runs one test executable in a fresh home folder of its own: $1 the home, $2 the program.
home="$1"
shift
rm -rf "$home"
mkdir -p "$home/run" "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache"
chmod 700 "$home/run"
cd "$home" || exit 1
exec "$@"
