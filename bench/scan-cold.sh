#!/usr/bin/env bash
# First full scan of about 50,000 nested files into an empty sm.db (the
# upload stub a fake that ends nothing during the scan) beside
# `find DIR -printf '%s %T@ %p\n'` over the same tree, both at the normal
# priority with the tree's metadata cached (find runs first), each the best
# of three runs. A second argument changes the number of files. Rate = files
# per second.
set -euo pipefail
build="$1"
files="${2:-50000}"
source "$(dirname "$0")/support/scanbench.sh"

make_tree "$work/tree" "$files"
reference="$(find_ms "$work/tree")"
out="$(probe_best "$work/tree" cold)"
echo "$out"
read -r _ found ours <<<"$(grep '^cold ' <<<"$out")"
summary scan-cold "$found" "$ours" "$reference"
