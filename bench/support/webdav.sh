# Shared by the benchmarks that compare with rclone (sourced, not run):
# `rclone serve webdav` of "$work/webdav" on a free port of 127.0.0.1 with the
# test service's certificate in "$work/service", so that both sides speak
# HTTPS. Sets webport and appends the server's pid to pids; returns once it
# serves (or after 10 s).
webdav_start() {
    mkdir -p "$work/webdav"
    webport="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    : >"$work/rclone.conf"
    rclone serve webdav "$work/webdav" --addr "127.0.0.1:$webport" \
        --cert "$work/service/server.pem" --key "$work/service/server.key" \
        --config "$work/rclone.conf" >"$work/webdav.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 100); do
        grep -q "started\|Serving" "$work/webdav.log" 2>/dev/null && break
        sleep 0.1
    done
}
