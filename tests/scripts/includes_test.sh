#!/usr/bin/env bash
# Includes run one way: the link and the intake, which the native tests run on fakes, reach only
# each other and the shared Win32 helpers, never the windows, the framework or the program.
# usage: includes_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0
for file in link/* intake/*; do
    while IFS= read -r line; do
        echo "$file: $line"
        status=1
    done < <(grep -E '^\s*#\s*include\s+"' "$file" | grep -vE '"(link|intake|win32)/' || true)
done
exit $status
