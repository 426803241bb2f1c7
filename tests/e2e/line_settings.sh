#!/usr/bin/env bash
# While PX340.exe is connected to COM1, the line settings it applied are read off the pty from
# Linux: 19200 baud, 8 data bits, no parity, one stop bit, no RTS/CTS or XON/XOFF flow control.
# usage: line_settings.sh BENCH_DIR PX340.exe px340_watch.exe
set -euo pipefail
bench=$1 utility=$2 watch=$3
here=$(cd "$(dirname "$0")" && pwd)

rm -f "$bench/standin.log"
"$here/../../scripts/wine-bench" run "$bench" --standin "1 --id 0 --quiet" -- \
    "$watch" "$utility" 8 >/dev/null 2>&1 &
runner=$!
for _ in $(seq 300); do
    grep -q "rx 02 4E 0D" "$bench/standin.log" 2>/dev/null && break
    sleep 0.1
done
settings=$(stty -F "$(readlink -f "$bench/prefix/dosdevices/com1")" -a)
words=" $(echo "$settings" | tr ';\n' '  ') "
wait "$runner"

status=0
for expected in "speed 19200 baud" cs8 -parenb -cstopb -crtscts -ixon -ixoff; do
    if [[ "$words" != *" $expected "* ]]; then
        echo "line settings lack '$expected':"
        status=1
    fi
done
[ $status -eq 0 ] || echo "$settings"
exit $status
