#!/usr/bin/env bash
# Fails, naming each one, when a tracked C++ file is not formatted as the repository's
# .clang-format asks. CTest runs it as the test "format"; clang-format -i FILE mends a file.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' -t files < <(git ls-files -z -- '*.cpp' '*.h')
else
    mapfile -d '' -t files < <(find app bench helpers resources service src tests \
        \( -name '*.cpp' -o -name '*.h' \) -print0)
fi

command -v "$clang_format" >/dev/null || { echo "format check: $clang_format not found"; exit 1; }

# Other major versions lay out some constructs differently: the files follow this one.
expected_major=14
version=$("$clang_format" --version 2>&1 | head -n 1) || true
major=$(sed -n 's/.*clang-format version \([0-9][0-9]*\).*/\1/p' <<< "$version")
echo "format check: expects clang-format $expected_major; found: $version"
if [ "$major" != "$expected_major" ]; then
    echo "format check: clang-format $expected_major is needed (CLANG_FORMAT names another binary)"
    exit 1
fi

# One clang-format process for many files: its start-up is most of the cost.
status=0
report=$(printf '%s\0' "${files[@]}" |
    xargs -0 "$clang_format" --style=file --dry-run --Werror 2>&1) || status=$?
off=$(sed -n 's/^\([^ :][^:]*\):[0-9]*:[0-9]*: \(error\|warning\): .*/\1/p' <<< "$report" | sort -u)
if [ -n "$off" ]; then
    echo "Not formatted (clang-format -i these files):"
    echo "$off"
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "format check: clang-format failed:"
    echo "$report"
    exit 1
fi
echo "${#files[@]} files formatted."
