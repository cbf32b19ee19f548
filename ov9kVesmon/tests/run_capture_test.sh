#!/usr/bin/env bash
# scripts/run-capture as a user runs it, in a clone where its build folder does not exist yet: two first runs
# at once into one folder that already holds a capture of the user's, then one run more; then runs stopped
# mid-capture, each way a user's stop comes. Nothing is deleted; each run shows the one file it made, with its
# sox --i; a stopped run puts its capture into the folder and ends by its stop. The folders (the build folder
# among them) are temporary ones of the test's own, kept (and named) when the test fails.
#   run_capture_test.sh SOURCE_DIR
set -u
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/run-capture-test.XXXXXX") || exit 1
export OV9K_BUILD_DIR=$work/build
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

out=$work/out
mkdir "$out"
mine="L1-[2001-01-01][00-00-00].vsx"
printf 'mine' >"$out/$mine"
# One run's output: the file it names, which must be one of its own, with its sox --i.
shown() { # run, output
    local name
    name=$(printf '%s\n' "$2" | sed -n "s|^Capture file: $out/\(L1-.*\.vsx\) ([0-9]* bytes)\$|\1|p")
    [ -n "$name" ] || fail "run $1 named no capture file: $2"
    case "$2" in *"Sample Rate    : 8000"*) ;; *) fail "run $1 showed no sox --i: $2" ;; esac
    [ "$name" != "$mine" ] || fail "run $1 showed the user's file"
    printf '%s\n' "$name"
}
# Two first runs at once: one configures and builds the folder while the other waits; each sees the other's
# file appear, and shows its own. Then a run in the built folder.
"$root/scripts/run-capture" "$out" >"$work/out1" 2>&1 &
first=$!
"$root/scripts/run-capture" "$out" >"$work/out2" 2>&1
code2=$?
wait $first
code1=$?
"$root/scripts/run-capture" "$out" >"$work/out3" 2>&1
code3=$?
made=()
for run in 1 2 3; do
    code=code$run
    text=$(cat "$work/out$run")
    [ "${!code}" -eq 0 ] || fail "run $run failed: $text"
    name=$(shown "$run" "$text") || exit 1
    made+=("$name")
done
[ "$(printf '%s\n' "${made[@]}" | sort -u | wc -l)" -eq 3 ] || fail "two runs showed one file: ${made[*]}"
[ "$(cat "$out/$mine")" = mine ] || fail "the user's capture was changed"
for name in "${made[@]}"; do
    [ "$(stat -c %s "$out/$name")" -gt 64 ] || fail "$name holds no sound"
done
count=$(find "$out" -mindepth 1 -maxdepth 1 | wc -l)
[ "$count" -eq 4 ] || fail "expected the user's file and the three runs' files, found $count: $(ls -A "$out")"

# Stopped mid-capture: once the run's capture holds sound, a signal to the script alone (as `timeout` sends)
# or to its process group (a closed terminal, Ctrl+C, a service manager). Each run is a job of its own
# process group, as a shell with job control starts it. What | whom | the script's exit code.
set -m
while read -r sig whom want; do
    [ -n "$sig" ] || continue
    case_=$sig-to-the-$whom
    dir=$work/$case_
    mkdir "$dir"
    printf 'mine' >"$dir/$mine"
    "$root/scripts/run-capture" "$dir" >"$work/$case_.out" 2>&1 &
    pid=$!
    deadline=$((SECONDS + 120))
    until [ -n "$(find "$dir" -mindepth 2 -name 'L1-*.vsx' -size +64c 2>/dev/null)" ]; do
        kill -0 $pid 2>/dev/null || fail "$case_: the run ended before its capture began: $(cat "$work/$case_.out")"
        [ $SECONDS -lt $deadline ] || fail "$case_: no capture began within 120 s"
        sleep 0.05
    done
    if [ "$whom" = script ]; then
        kill -s "$sig" $pid
    else
        kill -s "$sig" -- -$pid
    fi
    wait $pid 2>/dev/null
    code=$?
    text=$(cat "$work/$case_.out")
    shopt -s nullglob
    files=("$dir"/L1-*.vsx)
    shopt -u nullglob
    [ ${#files[@]} -eq 2 ] || fail "$case_: expected the user's file and the capture, found: $(ls -A "$dir"): $text"
    [ "$(cat "$dir/$mine")" = mine ] || fail "$case_: the user's capture was changed"
    [ -z "$(find "$dir" -mindepth 1 -name '.run-capture.*')" ] || fail "$case_: the private folder stayed: $(ls -AR "$dir")"
    for f in "${files[@]}"; do
        [ "$f" != "$dir/$mine" ] || continue
        [ "$(head -c 4 "$f")" = RIFF ] && [ "$(head -c 12 "$f" | tail -c 4)" = WAVE ] ||
            fail "$case_: $f has no WAV header"
        [ "$(stat -c %s "$f")" -gt 64 ] || fail "$case_: $f holds no sound"
    done
    [ $code -eq "$want" ] || fail "$case_: exit code $code, not $want: $text"
    case "$text" in *"stopped by SIG$sig; what was recorded: $dir/L1-"*) ;; *) fail "$case_: said: $text" ;; esac
done <<'STOPS'
TERM script 143
TERM group 143
HUP group 129
INT group 130
STOPS
set +m
rm -rf "$work"
echo "run_capture_test: passed"
