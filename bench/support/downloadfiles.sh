# Shared by the download and restore benchmarks beside curl (sourced, not
# run, after support/service.sh): the work folder, the service, the files on
# it and what both sides need to fetch them, and the timed runs.

# download_bench NAME: a work folder (removed at exit with the service),
# curl present, the standalone service "$service" started with the token
# "bench-token"; prepare() empties the output folders before each run.
download_bench() {
    local name="$1"
    work="$(mktemp -d)"
    trap 'service_stop; rm -rf "$work"' EXIT
    command -v curl >/dev/null || { echo "$name: ours=none reference=none ratio=none (curl is missing)"; exit 1; }
    token=bench-token
    mkdir -p "$work/service/files/bench"
    service_start "$name"
}

prepare() { rm -rf "$work/out" "$work/curl-out" "$work/db" "$work/data"; }

# download_files COUNT BYTES: COUNT files of BYTES random bytes under the
# service's bench/ folder, 100 a folder; writes "$work/list" (one line a
# file: "<remote path> <relative path> <size> <md5>") and "$work/curl.conf"
# (one request a file, each written below "$work/curl-out").
download_files() {
    python3 - "$work" "$1" "$2" "$base" "$ca" "$token" <<'PY'
import hashlib, os, sys
work, count, size, base, ca, token = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
with open(f"{work}/list", "w") as tool, open(f"{work}/curl.conf", "w") as curl:
    for i in range(count):
        rel = f"d{i // 100:03d}/f{i}.bin"
        path = f"{work}/service/files/bench/{rel}"
        os.makedirs(os.path.dirname(path), exist_ok=True)
        md5 = hashlib.md5()
        with open(path, "wb") as f:
            left = size
            while left > 0:
                chunk = os.urandom(min(left, 1 << 20))
                f.write(chunk)
                md5.update(chunk)
                left -= len(chunk)
        tool.write(f"/bench/{rel} {rel} {size} {md5.hexdigest()}\n")
        if i:
            curl.write("next\n")
        curl.write(f'url = "{base}/mfs/bench/{rel}?mode=bin&revision=0"\n'
                   f'cacert = "{ca}"\nheader = "Authorization: Bearer {token}"\n'
                   f'create-dirs\noutput = "{work}/curl-out/{rel}"\n')
PY
}

# measure RUNS COMMAND...: runs the command RUNS times, "$work/prepare" (a
# function) before each; prints "<best seconds> <largest peak KiB>". The
# seconds are what the command prints on its last line when that is a
# number (a tool timing its own work), else the process's wall time.
measure() {
    local runs="$1" best="" peak=0 seconds kib own
    shift
    for _ in $(seq 1 "$runs"); do
        prepare
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/stdout" 2>"$work/stderr" || { cat "$work/stderr" >&2; return 1; }
        read -r seconds kib <"$work/time"
        own="$(tail -n 1 "$work/stdout")"
        [[ "$own" =~ ^[0-9]+(\.[0-9]+)?$ ]] && seconds="$own"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    echo "$best $peak"
}
