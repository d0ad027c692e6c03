# Sourced by bench/watch-idle.sh, watch-latency.sh and fsevents_burst.sh: the probe they name
# in "probe" must be built, and inotifywait, the reference, installed.
if [ ! -x "$probe" ]; then
    echo "no probe at $probe" >&2
    exit 2
fi
if ! command -v inotifywait >/dev/null; then
    echo "inotifywait is missing (Debian package inotify-tools)" >&2
    exit 2
fi
