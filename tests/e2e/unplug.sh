#!/usr/bin/env bash
# The USB serial adapter pulled out while PX340.exe is connected, then plugged in again. The
# stand-in program makes its own pty, linked as COM3; killing it closes the pty's master, as
# pulling the adapter takes the device away, and COM3 goes with it. The test program's Unplug
# suite drives the utility, and the two take turns through files in a directory of their own.
# usage: unplug.sh BENCH_DIR PX340.exe px340_e2e_faults.exe
set -euo pipefail
bench=$1 utility=$2 tests=$3
here=$(cd "$(dirname "$0")" && pwd)
standin=${PX340_STANDIN:?the stand-in program}
work=$(mktemp -d "$bench/unplug.XXXXXX")
com3=$bench/prefix/dosdevices/com3
standin_pid="" runner=""

cleanup() {
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
    [ -n "$runner" ] && kill "$runner" 2>/dev/null
    rm -f "$com3"
    rm -rf "$work"
}
trap cleanup EXIT

# $1: where the stand-in's "stored" lines go; $2: records it holds at start, so that the second
# run's records differ from the first's.
plug_in() {
    "$standin" --id 0 --rate 0.3 --records "$2" --no-stdin --link "$work/pty" >"$work/$1" &
    standin_pid=$!
    for _ in $(seq 200); do [ -e "$work/pty" ] && break; sleep 0.02; done
    ln -sfn "$(readlink -f "$work/pty")" "$com3"
}

pull_out() {
    kill -KILL "$standin_pid"
    wait "$standin_pid" 2>/dev/null || true
    standin_pid=""
    rm -f "$work/pty" "$com3"
}

told() {
    for _ in $(seq 600); do
        [ -e "$work/$1" ] && return 0
        kill -0 "$runner" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

plug_in first.out 0
PX340_UNPLUG_DIR=$work "$here/../../scripts/wine-bench" run "$bench" -- \
    "$tests" "$utility" --gtest_filter='Unplug.*' &
runner=$!
if told unplug-now; then
    pull_out
    touch "$work/unplugged"
    if told plug-in-now; then
        plug_in second.out 1000
        touch "$work/plugged-in"
    fi
fi
set +e
wait "$runner"
status=$?
runner=""
exit $status
