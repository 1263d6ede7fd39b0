#!/usr/bin/env bash
# Start-up time to the main window and idle memory of the client, signed out, beside a bare Qt
# main window of the same size, both under one Xvfb: scripts/measure-startup.sh [BUILD_DIR] [RUNS]
# KAVRELO_CLIENT=path measures another build of the client against the same yardstick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-5}
client=${KAVRELO_CLIENT:-$build/bin/kavrelo}
bare=$(find "$build/bench" -name bench_barewindow -type f | head -1)
[ -x "$client" ] && [ -x "$bare" ] || { echo "build the client and bench_barewindow first" >&2; exit 1; }

if [ -z "${MEASURE_INSIDE_XVFB:-}" ]; then
    export MEASURE_INSIDE_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" "$runs"
fi

title="Kavrelo V3.0"
# Prints "milliseconds-to-window rss-kB" for one start of the command.
measure() {
    local work start pid now
    work=$(mktemp -d) # no account.ini: the client starts signed out
    start=$(date +%s%N)
    (cd "$work" && exec "$@") >/dev/null 2>&1 &
    pid=$!
    until xwininfo -name "$title" 2>/dev/null | grep -q IsViewable; do
        sleep 0.005
        kill -0 "$pid" 2>/dev/null || { echo "exited before its window showed" >&2; exit 1; }
    done
    now=$(date +%s%N)
    sleep 5 # idle
    local rss
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    rm -rf "$work"
    echo "$(((now - start) / 1000000)) $rss"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

client_ms=() client_kb=() bare_ms=() bare_kb=()
for ((i = 0; i < runs; i++)); do
    read -r ms kb < <(measure "$client")
    client_ms+=("$ms") client_kb+=("$kb")
    read -r ms kb < <(measure "$bare" "$title" 1424 824)
    bare_ms+=("$ms") bare_kb+=("$kb")
done
cm=$(printf '%s\n' "${client_ms[@]}" | median) bm=$(printf '%s\n' "${bare_ms[@]}" | median)
ck=$(printf '%s\n' "${client_kb[@]}" | median) bk=$(printf '%s\n' "${bare_kb[@]}" | median)
echo "runs: $runs (medians)"
echo "start-up to the main window: client $cm ms, bare Qt window $bm ms, ratio $(awk -v a="$cm" -v b="$bm" 'BEGIN { printf "%.2f", a / b }')"
echo "idle memory (RSS):           client $((ck / 1024)) MB, bare Qt window $((bk / 1024)) MB, ratio $(awk -v a="$ck" -v b="$bk" 'BEGIN { printf "%.2f", a / b }')"
