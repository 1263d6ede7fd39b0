#!/usr/bin/env bash
# Builds everything and runs every test, the format check ("format") among them. --sanitize: the
# same under ASan + UBSan in build-asan/. KAVRELO_WERROR=ON (as .ci/run sets it): warnings fail the
# build; the setting stays in the build folder's cache until given again.
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
cmake_args=()
if [ "${1:-}" = "--sanitize" ]; then
    build_dir=build-asan
    cmake_args+=(-DKAVRELO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=0"
    # Each sanitizer reads its own file: UBSan cannot parse "leak:" lines, and would report only
    # that instead of what it found.
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/ubsan.supp"
fi

[ -n "${KAVRELO_WERROR:-}" ] && cmake_args+=(-DKAVRELO_WERROR="$KAVRELO_WERROR")
scripts/setup.sh "$build_dir" "${cmake_args[@]}"
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
