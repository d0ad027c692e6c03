#!/usr/bin/env bash
# A burst of small files from one computer to another: two programs (two
# homes, two devices of one account) run on the standalone test service;
# 1,000 files of 1 to 64 KiB are written into A's sync folder and timed until
# all stand whole in B's, four times into the same tree (each round in a
# folder of its own, ten folders of a hundred files). Optionally the tree
# holds TRACKED files already, synced before the first round.
# Reference: curl carries the same files through the same service once the
# programs have ended: the allocations and uploads with as many requests in
# flight as the program's uploads may have (the setting
# "network/maxuploadthreads", 2 by default), then the downloads with as many
# as its downloads may (the setting "network/maxdownloadthreads", 6), each
# round's files into a folder of their own.
# The figures are the slowest round of each; the line before them gives
# every round, and the last round's time over the first's.
#   bash bench/sync_propagate_small.sh BUILD [FILES] [ROUNDS] [TRACKED]
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
source "$(dirname "$0")/sync/syncbench.sh"
name=sync_propagate_small
syncbench_setup "$name" "$1"
files="${2:-1000}"
rounds="${3:-4}"
tracked="${4:-0}"
uploads=2
downloads=6
helper="$(dirname "$0")/sync/propagate.py"
command -v curl >/dev/null || { echo "$name: ours=none reference=none ratio=none (curl is missing)"; exit 1; }

homeA="$HOME"
folderA="$syncfolder"
homeB="$work/homeB"
syncbench_use_home "$homeB"
folderB="$(syncbench_add_device "$name" bench-b)"

# The files the tree holds before the rounds: the same bytes in both sync
# folders, so that A uploads them and B finds them already there.
if [ "$tracked" -gt 0 ]; then
    python3 - "$folderA" "$tracked" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(count)
for i in range(count):
    folder = os.path.join(root, "tracked", "t%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.bin" % i), "wb") as out:
        out.write(random.randbytes(random.randint(1024, 8192)))
PY
    cp -a "$folderA/tracked" "$folderB/"
fi

# B's first sync compares the tracked files before it says it is ready: a
# minute, and a second more for every 50 of them.
startlimit=$((60 + tracked / 50))
syncbench_use_home "$homeA"
if [ "$tracked" -gt 0 ]; then
    # A's first sync uploads them; its last event need not be the one that
    # logs the engine ready. Ready once the service holds them all and A
    # has gone quiet.
    syncbench_launch A
    have="$(syncbench_wait_stored "$tracked")"
    [ "$have" -ge "$tracked" ] || { echo "$name: ours=none reference=none ratio=none (A stored $have of $tracked tracked files)"; exit 1; }
    syncbench_wait_quiet 120 || { echo "$name: ours=none reference=none ratio=none (A stayed busy after the tracked files)"; exit 1; }
else
    syncbench_start A || { echo "$name: ours=none reference=none ratio=none (A did not start)"; exit 1; }
fi
syncbench_use_home "$homeB"
syncbench_start B "$startlimit" || { echo "$name: ours=none reference=none ratio=none (B did not start)"; exit 1; }

ours=()
for round in $(seq 1 "$rounds"); do
    START=$(syncbench_now)
    export START
    python3 "$helper" write "$folderA" "$round" "$files"
    read -r arrived seconds < <(python3 "$helper" wait "$folderB" "$round" "$files" 120)
    [ "$arrived" = "$files" ] || { echo "$name: ours=none reference=none ratio=none (round $round: $arrived of $files files reached B)"; exit 1; }
    ours+=("$seconds")
    echo "round $round: $seconds s" >&2
done
# The programs end before the reference runs, so the two never share the
# machine.
for pid in "${pids[@]:1}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
pids=("${pids[0]}")

# The reference: per round, curl's allocations, uploads and downloads of the
# same files (written again, the same sizes), its configs made untimed.
ref=()
base="https://127.0.0.1:$port"
# The headers the program's requests carry, Qt's own "Accept-Encoding" among
# them: the service compresses each reply of a client that accepts it.
common="cacert = \"$ca\"
silent
show-error
fail
header = \"Accept: application/json\"
header = \"Accept-Encoding: gzip, deflate\"
compressed
header = \"X-ID: 100000000001\"
header = \"Authorization: Bearer bench\"
header = \"User-Agent: Desktop_Test 1.0\"
header = \"X-Mfs-DeviceName-Base64: QmVuY2g=\"
"
curl_configs() {
    # $1: the step (allocate, upload, download), $2: the round's folder.
    python3 - "$1" "$2" "$work/ref" "$base" "$common" <<'PY'
import glob, hashlib, json, os, sys
step, folder, ref, base, common = sys.argv[1:6]
names = sorted(os.path.relpath(p, folder)
               for p in glob.glob(os.path.join(folder, "**", "*.bin"), recursive=True))
with open(os.path.join(ref, step + ".conf"), "w") as config:
    for i, name in enumerate(names):
        source = os.path.join(folder, name)
        answer = os.path.join(ref, "a%05d.json" % i)
        if i:
            config.write("next\n")
        if step == "allocate":
            data = open(source, "rb").read()
            body = os.path.join(ref, "b%05d.json" % i)
            json.dump({"bytes": len(data), "created": "2024-05-01T12:00:00+00:00",
                       "md5": hashlib.md5(data).hexdigest(),
                       "modified": "2024-05-01T12:00:00+00:00",
                       "path": "Sync/reference/" + name}, open(body, "w"))
            config.write('url = "%s/files/v1/allocate"\n%srequest = "POST"\n'
                         'header = "Content-Type: application/json"\n'
                         'data-binary = "@%s"\noutput = "%s"\n' % (base, common, body, answer))
        elif step == "upload":
            url = json.load(open(answer))["upload_url"]
            config.write('url = "%s"\n%srequest = "POST"\n'
                         'header = "Content-Type: application/octet-stream"\n'
                         'data-binary = "@%s"\noutput = "/dev/null"\n' % (url, common, source))
        else:
            config.write('url = "%s/mfs/alice/Mivra/Sync/reference/%s?mode=bin"\n%screate-dirs\noutput = "%s"\n'
                         % (base, name, common, os.path.join(ref, "down", name)))
PY
}
curl_run() {
    curl --no-progress-meter --parallel --parallel-max "$1" --config "$work/ref/$2.conf"
}
for round in $(seq 1 "$rounds"); do
    rm -rf "$work/ref" "$work/refsource"
    mkdir -p "$work/ref" "$work/refsource"
    python3 "$helper" write "$work/refsource" "$round" "$files"
    src="$work/refsource"
    curl_configs allocate "$src"
    start=$(syncbench_now)
    curl_run "$uploads" allocate
    allocated=$(syncbench_now)
    curl_configs upload "$src"
    resumed=$(syncbench_now)
    curl_run "$uploads" upload
    curl_configs download "$src"
    uploaded=$(syncbench_now)
    curl_run "$downloads" download
    end=$(syncbench_now)
    got=$(find "$work/ref/down" -type f | wc -l)
    [ "$got" = "$files" ] || { echo "$name: ours=none reference=none ratio=none (curl fetched $got of $files files)"; exit 1; }
    ref+=("$(awk "BEGIN{printf \"%.3f\", ($allocated - $start) + ($uploaded - $resumed) + ($end - $uploaded)}")")
done

slowest() { printf '%s\n' "$@" | sort -n | tail -n 1; }
ours_s=$(slowest "${ours[@]}")
ref_s=$(slowest "${ref[@]}")
growth=$(awk "BEGIN{printf \"%.2f\", ${ours[-1]} / ${ours[0]}}")
echo "$rounds rounds of $files files (1-64 KiB), $tracked tracked before; ours A to B: ${ours[*]} s (last/first $growth); curl ($uploads up, $downloads down in flight): ${ref[*]} s; load: $(cut -d' ' -f1-3 /proc/loadavg)"
ratio=$(awk "BEGIN{printf \"%.2f\", $ref_s / $ours_s}")
echo "$name: ours=${ours_s}s reference=${ref_s}s ratio=${ratio}"
