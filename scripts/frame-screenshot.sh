#!/usr/bin/env bash
# Screenshot of an empty framed window under Xvfb.
# usage: scripts/frame-screenshot.sh BUILD_DIR OUTPUT.png (the raw screen goes to OUTPUT-screen.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="$1"
out="$(realpath -m "$2")"
cmake --build "$build_dir" --target framedemo >/dev/null
xvfb-run -a -s "-screen 0 1600x1000x24" "$build_dir/tests/core/framedemo" "$out"
echo "$out"
