#!/usr/bin/env bash
# Screenshots of the client's main windows and of the first page of a generated Word report,
# made under Xvfb against the stand-in service in process. Not part of ./test.sh.
# usage: scripts/screenshots.sh [BUILD_DIR] [OUTPUT_FOLDER]   (defaults: build docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
out="$(realpath -m "${2:-docs/screenshots}")"

# The report page needs a Word-to-PDF converter and a PDF rasteriser.
KAVRELO_EXTRA_PACKAGES="libreoffice-writer-nogui poppler-utils" scripts/setup.sh "$build_dir"
cmake --build "$build_dir" --target readmeshots >/dev/null

mkdir -p "$out"
xvfb-run -a -s "-screen 0 1600x1000x24" "$build_dir/tests/screenshots/readmeshots" "$out"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
soffice --headless -env:UserInstallation="file://$work/profile" --convert-to pdf \
    --outdir "$work" "$out/report.docx" >/dev/null
pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$work/report.pdf" "$out/report-page1"
rm -f "$out/report.docx"
ls -1 "$out"
