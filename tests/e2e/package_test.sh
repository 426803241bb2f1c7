#!/usr/bin/env bash
# The release as a Windows user gets it: unpacks the zip and runs its PX340.exe once on the
# bench, started and left as an operator would; a zip without its files, or whose program does
# not start or end with 0, fails.
# usage: package_test.sh BENCH_DIR ZIP px340_e2e_sessions.exe
set -euo pipefail
bench=$1 zip=$2 driver=$3
here=$(cd "$(dirname "$0")" && pwd)
skipped=77

if [ ! -f "$zip" ]; then
    echo "no $zip: scripts/package makes it"
    exit $skipped
fi
"$here/../../scripts/wine-bench" i686 || exit $skipped
mkdir -p "$bench"
unpacked=$(mktemp -d "$bench/package.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
folder=$unpacked/$(basename "$zip" .zip)
status=0
for file in PX340.exe px340-standin.exe README.txt; do
    [ -f "$folder/$file" ] || { echo "the zip lacks $(basename "$folder")/$file"; status=1; }
done
[ $status -eq 0 ] || exit 1
"$here/../../scripts/wine-bench" run "$bench" -- "$driver" "$folder/PX340.exe" \
    --gtest_filter=Start.*
