#!/usr/bin/env bash
# A full scan of an unchanged tree of about 50,000 nested files whose rows
# and folder digests are settled (every upload ended well), beside
# `find DIR -printf '%s %T@ %p\n'`, both at the normal priority with the
# tree's metadata cached, each the best of three runs. A further run of the
# probe under strace counts the regular files of the tree that the rescan
# opens (there should be none). A second argument changes the number of
# files. Rate = files per second.
set -euo pipefail
build="$1"
files="${2:-50000}"
source "$(dirname "$0")/support/scanbench.sh"
if ! command -v strace >/dev/null; then
    echo "strace is missing (Debian package strace)" >&2
    exit 2
fi

make_tree "$work/tree" "$files"
reference="$(find_ms "$work/tree")"
out="$(probe_best "$work/tree" rescan)"
echo "$out"
read -r _ found ours <<<"$(grep '^rescan ' <<<"$out")"

rm -f "$work/sm.db"
# -y names the file behind every descriptor: an open relative to a folder's
# descriptor (openat2 below the backup root) is counted by what it returned.
# A call cut by another thread's ("<unfinished ...>", then "<... resumed>")
# is put back together by the thread's id, the first field.
strace -f -qq -y -e trace=open,openat,openat2,access,faccessat,faccessat2 -o "$work/trace" \
    "$probe" "$work/tree" "$work/sm.db" >/dev/null
read -r opened folders <<<"$(awk -v tree="$work/tree" '
    index($0, "<unfinished ...>") { cut[$1] = $0; next }
    {
        line = $0
        if (index(line, " resumed>")) {
            line = cut[$1] " " line
            delete cut[$1]
        }
    }
    index(line, "/.rescan-begins") { on = 1; next }
    on && line ~ /open/ && match(line, /= [0-9]+</) {
        path = substr(line, RSTART + RLENGTH)
        if (index(path, tree "/") == 1 || index(path, tree ">") == 1) {
            if (line ~ /O_DIRECTORY/) d++; else n++
        }
    }
    END { print n + 0, d + 0 }' "$work/trace")"
echo "rescan: regular files of the tree opened: $opened (folders opened: $folders)"
summary scan-rescan "$found" "$ours" "$reference"
