#!/usr/bin/env bash
# A build's PX340.exe imports only what res/windows-imports.txt lists for it, each function no
# newer than the build's minimum Windows, every function listed for it is still imported, and its
# header asks for that minimum: on an older Windows it would fail to start with a missing entry
# point, where the list promises that it starts.
#   imports_test.sh SOURCE_DIR BUILD      (BUILD: win32 or win64, the tree build/BUILD)
set -uo pipefail
src=${1:?source directory}
build=${2:?build: win32 or win64}
skipped=77
list=$src/res/windows-imports.txt
program=$src/build/$build/PX340.exe
if [ ! -f "$program" ]; then
    echo "no $program: build the $build preset first"
    exit $skipped
fi
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump) || {
    echo "no objdump to read the program's import table"
    exit $skipped
}
headers=$("$objdump" -p "$program") || exit 1

minimum=$(awk -v b="$build" '$1 == "minimum" && $2 == b { print $3 }' "$list")
if [ -z "$minimum" ]; then
    echo "$list states no minimum for $build"
    exit 1
fi

export LC_ALL=C
# "DLL FUNCTION" for each import, the DLL in capitals: the two linkers spell DLL names apart.
imports=$(awk '/DLL Name:/ { dll = toupper($3) }
               /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }' <<<"$headers" | sort -u)
# "DLL FUNCTION FIRST" for each function the list gives this build.
listed=$(awk -v b="$build" '$1 !~ /^#/ && $1 != "minimum" && NF == 4 {
    n = split($1, builds, ",")
    for (i = 1; i <= n; i++) if (builds[i] == b) print toupper($2), $3, $4
}' "$list" | sort -u)

status=0
while read -r dll function; do
    echo "$build imports $dll $function, which $list does not list for it"
    status=1
done < <(comm -23 <(echo "$imports") <(cut -d' ' -f1,2 <<<"$listed") | grep .)
while read -r dll function; do
    echo "$build no longer imports $dll $function: take it off $list"
    status=1
done < <(comm -13 <(echo "$imports") <(cut -d' ' -f1,2 <<<"$listed") | grep .)
# Versions compare as numbers, major then minor.
while read -r dll function first; do
    echo "$build imports $dll $function, first in Windows $first, newer than its minimum $minimum"
    status=1
done < <(awk -v min="$minimum" '{
    split($3, f, "."); split(min, m, ".")
    if (f[1] + 0 > m[1] + 0 || (f[1] + 0 == m[1] + 0 && f[2] + 0 > m[2] + 0)) print
}' <<<"$listed")

# The header's two versions, the system's and the subsystem's, as "MAJOR.MINOR".
header_version() {
    awk -v major="Major$1" -v minor="Minor$1" '$1 == major { a = $2 } $1 == minor { b = $2 }
         END { print a "." b }' <<<"$headers"
}
for field in OSystemVersion SubsystemVersion; do
    if [ "$(header_version $field)" != "$minimum" ]; then
        echo "$build's header asks for Windows $(header_version $field) as its $field," \
             "not its minimum $minimum"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$build: $(wc -l <<<"$imports") imports, none newer than Windows $minimum"
exit $status
