#!/usr/bin/env bash
# 10,000 files of 4 KiB (100 folders of 100) fetched from the loopback test
# service through the download manager (tool download_manager_fetch: one
# download_please a file; the worker stores the requests, loads its window
# and runs its verified downloads, 6 at once) side by side with one curl
# process fetching the same files over one kept-alive connection (its
# requests read from a config file written beforehand). Both are whole
# processes timed by /usr/bin/time; best of three. The figure is files per
# second.
#   bench/run download_manager_small
set -euo pipefail
source "$(dirname "$0")/support/service.sh"
build="$1"
tool="$build/bench/download/download_manager_fetch"
service="$build/tests/support/mivra-test-service"
files="${DOWNLOAD_MANAGER_SMALL_FILES:-10000}"
work="$(mktemp -d)"
cleanup() {
    service_stop
    rm -rf "$work"
}
trap cleanup EXIT
command -v curl >/dev/null || { echo "download_manager_small: ours=none reference=none ratio=none (curl is missing)"; exit 1; }

token=bench-token
mkdir -p "$work/service/files/bench"
service_start download_manager_small

# The files on the service, the tool's list and curl's config.
python3 - "$work" "$files" "$base" "$ca" "$token" <<'PY'
import hashlib, os, sys
work, count, base, ca, token = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
with open(f"{work}/list", "w") as tool, open(f"{work}/curl.conf", "w") as curl:
    for i in range(count):
        rel = f"d{i // 100:03d}/f{i}.bin"
        data = os.urandom(4096)
        path = f"{work}/service/files/bench/{rel}"
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        md5 = hashlib.md5(data).hexdigest()
        tool.write(f"/bench/{rel} {work}/out/{rel}.mivraclouddownload {len(data)} {md5}\n")
        if i:
            curl.write("next\n")
        curl.write(f'url = "{base}/mfs/bench/{rel}?mode=bin&revision=0"\n'
                   f'cacert = "{ca}"\nheader = "Authorization: Bearer {token}"\n'
                   f'create-dirs\noutput = "{work}/out/{rel}"\n')
PY

# Runs a command three times on a fresh output folder; prints the best seconds.
measure() {
    local best=""
    for _ in 1 2 3; do
        rm -rf "$work/out" "$work/db"
        python3 -c "import os,sys; [os.makedirs(f'{sys.argv[1]}/d{i:03d}', exist_ok=True) for i in range(($files + 99) // 100)]" "$work/out"
        /usr/bin/time -f '%e' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr"; exit 1; }
        read -r seconds <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
    done
    echo "$best"
}

ours_s=$(measure "$tool" "$base" "$ca" "$token" "$work/list" "$work/db")
[ "$(find "$work/out" -name '*.mivraclouddownload' | wc -l)" -eq "$files" ] || { echo "download_manager_small: files missing"; exit 1; }
ref_s=$(measure curl -sS --fail --config "$work/curl.conf")
ours=$(awk "BEGIN{printf \"%.0f\", $files / ($ours_s > 0 ? $ours_s : 0.01)}")
ref=$(awk "BEGIN{printf \"%.0f\", $files / ($ref_s > 0 ? $ref_s : 0.01)}")
printf '%d files: ours %.2f s, curl %.2f s\n' "$files" "$ours_s" "$ref_s"
ratio=$(awk "BEGIN{printf \"%.2f\", $ours / $ref}")
echo "download_manager_small: ours=${ours} files/s reference=${ref} files/s ratio=${ratio}"
