#!/usr/bin/env bash
# The USB serial adapter pulled out while PX340.exe is connected, then plugged in again. One
# stand-in program makes its own pty, linked as COM3 through its --link; its console's `unplug MS`
# closes the pty and removes the link, as pulling the adapter takes the device and its name away,
# while the terminal keeps its memory and goes on storing. The test program's Unplug suite drives
# the utility and passes console commands to the stand-in through files in a directory of their
# own: say-N holds a command and the word of the stand-in's answer to wait for; said-N says it came.
# usage: unplug.sh BENCH_DIR PX340.exe px340_e2e_faults.exe
set -euo pipefail
bench=$1 utility=$2 tests=$3
here=$(cd "$(dirname "$0")" && pwd)
standin=${PX340_STANDIN:?the stand-in program}
wine_bench=$here/../../scripts/wine-bench
# The bench is up before the run, which needs COM3's link in its prefix.
"$wine_bench" start "$bench"
work=$(mktemp -d "$bench/unplug.XXXXXX")
com3=$bench/prefix/dosdevices/com3
standin_pid="" runner=""

cleanup() {
    exec 7>&- 2>/dev/null || true
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
    [ -n "$runner" ] && kill "$runner" 2>/dev/null
    rm -f "$com3"
    rm -rf "$work"
    "$wine_bench" stop "$bench"
}
trap cleanup EXIT

mkfifo "$work/console"
"$standin" --id 0 --rate 0.3 --link "$work/pty" --log "$work/frames.log" \
    <"$work/console" >"$work/standin.out" &
standin_pid=$!
# Held open for the whole run: the stand-in stops at the end of its input.
exec 7>"$work/console"
for _ in $(seq 200); do [ -e "$work/pty" ] && break; sleep 0.02; done
[ -e "$work/pty" ] || { echo "unplug.sh: the stand-in made no pty" >&2; exit 1; }
# Through the stand-in's link, so that COM3 goes and comes back with it.
ln -sfn "$work/pty" "$com3"

answers() { grep -c "^$1" "$work/standin.out" || true; }

# $1: the request's number. Passes its command on and waits for one more line of its answer.
pass_on() {
    local command word before
    { read -r command; read -r word || true; } <"$work/say-$1"
    # Written by a Windows program: its lines may end in CR LF.
    command=${command%$'\r'} word=${word%$'\r'}
    [ -n "$word" ] && before=$(answers "$word")
    echo "$command" >&7
    if [ -n "$word" ]; then
        for _ in $(seq 400); do
            [ "$(answers "$word")" -gt "$before" ] && break
            sleep 0.025
        done
        [ "$(answers "$word")" -gt "$before" ] || return 1
    fi
    : >"$work/said-$1"
}

PX340_UNPLUG_DIR=$work "$wine_bench" run "$bench" -- \
    "$tests" "$utility" --gtest_filter='Unplug.*' &
runner=$!
n=1
while kill -0 "$runner" 2>/dev/null; do
    if [ -e "$work/say-$n" ]; then
        pass_on "$n" || { echo "unplug.sh: no answer to request $n" >&2; break; }
        n=$((n + 1))
    else
        sleep 0.02
    fi
done
set +e
wait "$runner"
status=$?
runner=""
exit $status
