# Shared by the benchmarks that run the standalone test service (sourced, not
# run): starts "$service" on "$work/service" with the bearer token "$token"
# and returns once it listens. Sets base (its https address), ca (the
# authority's file) and service_pid; on failure prints the service's log and
# the benchmark's line "<name>: ours=none ... (no service)" and exits.
service_start() {
    local name="$1"
    mkdir -p "$work/service"
    "$service" --dir "$work/service" --token "$token" >"$work/service.log" 2>&1 &
    service_pid=$!
    for _ in $(seq 1 100); do
        grep -q "listening on" "$work/service.log" 2>/dev/null && break
        sleep 0.1
    done
    base="$(sed -n 's/^Test service listening on \(https:[^ ]*\).*/\1/p' "$work/service.log")"
    [ -n "$base" ] || { cat "$work/service.log"; echo "$name: ours=none reference=none ratio=none (no service)"; exit 1; }
    ca="$work/service/authority.pem"
}

# Ends the service, if one was started (for the benchmark's exit trap).
service_stop() {
    [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
}

# Starts "$service" on "$work/service" with the one account "alice" and a
# password of this run (MIVRA_DEV_SIGNIN), as the program's --autosetup signs
# in, and returns once it listens. Sets password, port, pushport and ca and
# appends the service's pid to pids; on failure prints the service's log and
# the benchmark's line "<name>: ours=none ... (no service)" and exits.
signin_service_start() {
    local name="$1"
    password="bench-$RANDOM$RANDOM"
    MIVRA_DEV_SIGNIN="alice:$password" "$service" --dir "$work/service" --port 0 \
        >"$work/service.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 100); do
        grep -q "MIVRA_DEV_CA_FILE" "$work/service.log" 2>/dev/null && break
        sleep 0.1
    done
    port="$(sed -n 's/^ *export MIVRA_DEV_PORT=\([0-9]*\)$/\1/p' "$work/service.log")"
    pushport="$(sed -n 's/^ *export MIVRA_DEV_PUSH_PORT=\([0-9]*\)$/\1/p' "$work/service.log")"
    [ -n "$port" ] || { cat "$work/service.log"; echo "$name: ours=none reference=none ratio=none (no service)"; exit 1; }
    ca="$work/service/authority.pem"
}
