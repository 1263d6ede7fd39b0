#!/usr/bin/env bash
# Builds, starts the local stand-in service and then the client.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

# Only the client, its helper programs and the service: the test programs are ./test.sh's.
KAVRELO_BUILD_TARGET=kavrelo_run scripts/setup.sh build
bin="$root/build/bin"

service_pid=""
if [ -x "$bin/kavrelo-service" ]; then
    mkdir -p "$root/.data"
    data="$root/.data/kavrelo.sqlite"
    service_log="$root/.data/service.log"
    : >"$service_log"
    [ -e "$data" ] || echo "Making the local service's data in $data: on a busy machine this takes a while."
    # Its output goes to the terminal as before, and to service_log, where its "serving" line is
    # awaited: the client looks the service up once, at its start.
    "$bin/kavrelo-service" --listen 127.0.0.1:8765 --data "$data" > >(tee "$service_log") 2>&1 &
    service_pid=$!
    trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null' EXIT
    wait_seconds=120
    deadline=$((SECONDS + wait_seconds))
    until grep -q '^kavrelo-service: serving ' "$service_log"; do
        if ! kill -0 "$service_pid" 2>/dev/null; then
            service_pid=""
            echo "The local service ended without serving (its message is above); the client was not started." >&2
            exit 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "The local service did not answer within $wait_seconds s (its output: $service_log); it was stopped and the client was not started." >&2
            exit 1
        fi
        sleep 0.2
    done
    demo_password=$(sed -n 's/^KAVRELO_DEMO_PASSWORD:STRING=//p' "$root/build/CMakeCache.txt")
    staff_password=$(sed -n 's/^KAVRELO_STAFF_PASSWORD:STRING=//p' "$root/build/CMakeCache.txt")
    echo "Local service: http://127.0.0.1:8765/  (demo account: demo, password set by KAVRELO_DEMO_PASSWORD: $demo_password)"
    echo "Staff account (may edit templates): staff, password set by KAVRELO_STAFF_PASSWORD: $staff_password"
    echo "Password-reset mails are written to $root/.data/mail-outbox.txt"
fi

cd "$bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running the client under Xvfb (xvfb-run)."
    xvfb-run -a -s "-screen 0 1600x1000x24" ./kavrelo
else
    ./kavrelo
fi
