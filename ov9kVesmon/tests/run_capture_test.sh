#!/usr/bin/env bash
# scripts/run-capture as a user runs it: twice into one folder that already holds a capture of the user's.
# Nothing is deleted, and each run shows the one file it made, with its sox --i.
#   run_capture_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -u
root=$1
build=$2
work=$3
fail() {
    echo "run_capture_test: $*" >&2
    exit 1
}
# The script installs what is missing first; where that would need the package manager, skip.
for p in cmake ninja-build g++ gcc sox; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        echo "run_capture_test: skipped, $p is not installed"
        exit 77
    fi
done

help=$("$root/scripts/run-capture" --help 2>&1) || fail "--help ended nonzero: $help"
case "$help" in "usage: scripts/run-capture [FOLDER]"*) ;; *) fail "--help printed: $help" ;; esac
if refused=$("$root/scripts/run-capture" --bogus 2>&1); then
    fail "--bogus was taken: $refused"
fi
case "$refused" in *"unknown option '--bogus'"*usage:*) ;; *) fail "--bogus printed: $refused" ;; esac

rm -rf "$work"
mkdir -p "$work"
mine="L1-[2001-01-01][00-00-00].vsx"
printf 'mine' >"$work/$mine"
made=()
for run in 1 2; do
    out=$(OV9K_BUILD_DIR=$build "$root/scripts/run-capture" "$work" 2>&1) || fail "run $run failed: $out"
    name=$(printf '%s\n' "$out" | sed -n "s|^Capture file: $work/\(L1-.*\.vsx\) ([0-9]* bytes)\$|\1|p")
    [ -n "$name" ] || fail "run $run named no capture file: $out"
    case "$out" in *"Sample Rate    : 8000"*) ;; *) fail "run $run showed no sox --i: $out" ;; esac
    [ "$name" != "$mine" ] || fail "run $run showed the user's file"
    made+=("$name")
done
[ "${made[0]}" != "${made[1]}" ] || fail "both runs showed ${made[0]}"
[ "$(cat "$work/$mine")" = mine ] || fail "the user's capture was changed"
for name in "${made[@]}"; do
    [ "$(stat -c %s "$work/$name")" -gt 64 ] || fail "$name holds no sound"
done
count=$(find "$work" -maxdepth 1 -name 'L1-*.vsx' | wc -l)
[ "$count" -eq 3 ] || fail "expected the user's file and the two runs' files, found $count: $(ls "$work")"
rm -rf "$work"
echo "run_capture_test: passed"
