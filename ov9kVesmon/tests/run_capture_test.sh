#!/usr/bin/env bash
# scripts/run-capture as a user runs it: twice into one folder that already holds a capture of the user's, one
# run after the other and then two at once. Nothing is deleted, and each run shows the one file it made, with
# its sox --i. The folder is a temporary one of the test's own, kept (and named) when the test fails.
#   run_capture_test.sh SOURCE_DIR BUILD_DIR
set -u
root=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/run-capture-test.XXXXXX") || exit 1
fail() {
    echo "run_capture_test: $*" >&2
    echo "run_capture_test: its folder is kept: $work" >&2
    exit 1
}
# The script installs what is missing first; where that would need the package manager, skip.
for p in cmake ninja-build g++ gcc sox; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        echo "run_capture_test: skipped, $p is not installed"
        rm -rf "$work"
        exit 77
    fi
done

help=$("$root/scripts/run-capture" --help 2>&1) || fail "--help ended nonzero: $help"
case "$help" in "usage: scripts/run-capture [FOLDER]"*) ;; *) fail "--help printed: $help" ;; esac
if refused=$("$root/scripts/run-capture" --bogus 2>&1); then
    fail "--bogus was taken: $refused"
fi
case "$refused" in *"unknown option '--bogus'"*usage:*) ;; *) fail "--bogus printed: $refused" ;; esac

mine="L1-[2001-01-01][00-00-00].vsx"
printf 'mine' >"$work/$mine"
# One run's output: the file it names, which must be one of its own, with its sox --i.
shown() { # run, output
    local name
    name=$(printf '%s\n' "$2" | sed -n "s|^Capture file: $work/\(L1-.*\.vsx\) ([0-9]* bytes)\$|\1|p")
    [ -n "$name" ] || fail "run $1 named no capture file: $2"
    case "$2" in *"Sample Rate    : 8000"*) ;; *) fail "run $1 showed no sox --i: $2" ;; esac
    [ "$name" != "$mine" ] || fail "run $1 showed the user's file"
    printf '%s\n' "$name"
}
made=()
for run in 1 2; do
    out=$(OV9K_BUILD_DIR=$build "$root/scripts/run-capture" "$work" 2>&1) || fail "run $run failed: $out"
    name=$(shown "$run" "$out") || exit 1
    made+=("$name")
done
# Two at once: each sees the other's file appear, and shows its own.
OV9K_BUILD_DIR=$build "$root/scripts/run-capture" "$work" >"$work/.out3" 2>&1 &
third=$!
OV9K_BUILD_DIR=$build "$root/scripts/run-capture" "$work" >"$work/.out4" 2>&1
code4=$?
wait $third
code3=$?
for run in 3 4; do
    code=code$run
    out=$(cat "$work/.out$run")
    [ "${!code}" -eq 0 ] || fail "run $run (of two at once) failed: $out"
    name=$(shown "$run" "$out") || exit 1
    made+=("$name")
done
rm -f "$work/.out3" "$work/.out4"
[ "$(printf '%s\n' "${made[@]}" | sort -u | wc -l)" -eq 4 ] || fail "two runs showed one file: ${made[*]}"
[ "$(cat "$work/$mine")" = mine ] || fail "the user's capture was changed"
for name in "${made[@]}"; do
    [ "$(stat -c %s "$work/$name")" -gt 64 ] || fail "$name holds no sound"
done
count=$(find "$work" -mindepth 1 -maxdepth 1 | wc -l)
[ "$count" -eq 5 ] || fail "expected the user's file and the four runs' files, found $count: $(ls -A "$work")"
rm -rf "$work"
echo "run_capture_test: passed"
