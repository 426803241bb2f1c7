#!/usr/bin/env bash
# scripts/build-flavour on scratch trees: a tree that builds passes; a compile error, a warning
# (warnings are errors) and a configure error each fail it, with the failing preset named.
set -uo pipefail
build_flavour=${1:?path to scripts/build-flavour}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

make_tree() {  # make_tree DIR SOURCE-TEXT [EXTRA-CMAKE-LINE]
    mkdir -p "$1"
    cat >"$1/CMakePresets.json" <<'JSON'
{"version": 6,
 "configurePresets": [{"name": "scratch", "generator": "Ninja",
                       "binaryDir": "${sourceDir}/build/${presetName}"}]}
JSON
    cat >"$1/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Scratch LANGUAGES C)
option(PX340_WERROR "" OFF)
add_compile_options(-Wall -Wextra)
if(PX340_WERROR)
  add_compile_options(-Werror)
endif()
add_executable(scratch main.c)
${3:-}
CMAKE
    printf '%s\n' "$2" >"$1/main.c"
}

expect() {  # expect NAME WANTED-STATUS(pass|fail) DIR
    local output status
    output=$("$build_flavour" "$3" scratch 2>&1)
    status=$?
    if [ "$2" = pass ] && [ $status -ne 0 ]; then
        echo "FAIL $1: exit $status, expected 0"; echo "$output"; failures=$((failures + 1))
    elif [ "$2" = fail ] && { [ $status -eq 0 ] || ! grep -q 'scratch failed' <<<"$output"; }; then
        echo "FAIL $1: exit $status, expected a failure naming the preset"; echo "$output"
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

make_tree "$scratch/good" 'int main(void) { return 0; }'
make_tree "$scratch/compile-error" 'int main(void) { return undeclared; }'
make_tree "$scratch/warning" 'int main(void) { int unused; return 0; }'
make_tree "$scratch/configure-error" 'int main(void) { return 0; }' 'message(FATAL_ERROR "no")'

expect "a tree that builds" pass "$scratch/good"
expect "a compile error" fail "$scratch/compile-error"
expect "a warning" fail "$scratch/warning"
expect "a configure error" fail "$scratch/configure-error"
exit $((failures > 0))
