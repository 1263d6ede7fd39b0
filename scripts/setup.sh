#!/usr/bin/env bash
# Shared by run.sh and test.sh: install missing Debian packages, configure and build.
# usage: scripts/setup.sh BUILD_DIR [extra cmake arguments...]
# KAVRELO_BUILD_TARGET: build only that target (run.sh: kavrelo_run); unset, everything.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake pkg-config
    qtbase5-dev qtbase5-dev-tools qtscript5-dev
    nlohmann-json3-dev libcpp-httplib-dev libssl-dev libcurl4-openssl-dev
    libsqlite3-dev libsodium-dev libzip-dev zlib1g-dev libxlsxwriter-dev openssl
    xvfb xauth fonts-noto-cjk locales clang-format qttranslations5-l10n
)
# Scripts that need more (the screenshots: a Word converter) name them here; CI does not.
read -r -a extra <<< "${KAVRELO_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir="$1"
shift
cmake -S . -B "$build_dir" "$@" >/dev/null
targets=()
[ -n "${KAVRELO_BUILD_TARGET:-}" ] && targets=(--target "$KAVRELO_BUILD_TARGET")
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
