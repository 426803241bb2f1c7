#!/usr/bin/env bash
# A rebuild of the same commit gives the same zips: scripts/package in a fresh clone of the tree's
# commit, in other folders, must give dist/SHA256SUMS byte for byte, so that a Windows user can
# check a published zip against the source. The tree's own release must be made first
# (scripts/test-all makes it); a tree with changes not committed is no one commit, and is skipped.
#   reproducible_release_test.sh SOURCE_DIR
set -uo pipefail
src=${1:?source directory}
skipped=77
sums=$src/dist/SHA256SUMS
if [ ! -f "$sums" ]; then
    echo "no $sums: run scripts/package first"
    exit $skipped
fi
if [ -n "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
    echo "the tree has changes not committed: its release is no build of one commit"
    exit $skipped
fi
# The release must be of the commit checked out, not of an earlier one.
if [ "$(git -C "$src" log -1 --format=%ct)" -gt "$(stat -c %Y "$sums")" ]; then
    echo "$sums is older than the last commit: run scripts/package again"
    exit $skipped
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-hardlinks "$src" "$work/PX340" || exit 1
if ! (cd "$work/PX340" && scripts/package >"$work/log" 2>&1); then
    cat "$work/log"
    echo "the second build of the release failed"
    exit 1
fi
if ! diff -u "$sums" "$work/PX340/dist/SHA256SUMS"; then
    echo "two builds of one commit gave different zips"
    exit 1
fi
echo "the same zips from $src and from a clone built in $work/PX340"
