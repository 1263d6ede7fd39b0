#!/usr/bin/env bash
# Redraws every picture under resources/images with the project's own generator.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build --target kavrelo-imagegen
QT_QPA_PLATFORM=offscreen build/resources/generator/kavrelo-imagegen resources/images
