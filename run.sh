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
    "$bin/kavrelo-service" --listen 127.0.0.1:8765 --data "$root/.data/kavrelo.sqlite" &
    service_pid=$!
    trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null' EXIT
    sleep 1
    if ! kill -0 "$service_pid" 2>/dev/null; then
        service_pid=""
        echo "The local service did not start (its message is above); the client was not started." >&2
        exit 1
    fi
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
