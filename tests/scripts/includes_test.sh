#!/usr/bin/env bash
# Includes run one way: the link, which the native tests run on fakes, reaches only itself and the
# shared Win32 helpers; the intake reaches the link as well; neither reaches the windows, the
# framework or the program. Within the framework no two parts include each other, however
# roundabout: each part (a header and its source) must come before the parts that include it.
# usage: includes_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0

# Reports every local include of the files that names a folder outside the allowed ones.
allow_only() {
    local allowed=$1
    shift
    local file line
    for file in "$@"; do
        while IFS= read -r line; do
            echo "$file: $line"
            status=1
        done < <(grep -E '^\s*#\s*include\s+"' "$file" | grep -vE "\"($allowed)/" || true)
    done
}

allow_only 'link|win32' link/*
allow_only 'link|intake|win32' intake/*

# One line "part included-part" per include between two parts of the framework; tsort fails on a
# loop and names its parts.
framework_edges() {
    local file part included
    for file in framework/*.h framework/*.cpp; do
        part=$(basename "${file%.*}")
        for included in $(sed -nE 's|^\s*#\s*include\s+"framework/([^"]+)\.h".*|\1|p' "$file"); do
            [ "$included" = "$part" ] || echo "$included $part"
        done
    done
}
if ! framework_edges | tsort >/dev/null; then
    echo "framework/: the parts that tsort names include each other"
    status=1
fi
exit $status
