#!/usr/bin/env bash
# scripts/run-capture as a user runs it, in a clone where its build folder does not exist yet: two first runs
# at once into one folder that already holds a capture of the user's, then one run more; then, from a second
# build folder that does not exist yet, runs stopped at each of their moments, from the bootstrap to the
# capture, each way a user's stop comes. Nothing is deleted; each run shows the one file it made, with its
# sox --i; a stopped run ends promptly by its stop, puts its capture into the folder and leaves what the next
# run builds from. The folders (the build folders among them) are temporary ones of the test's own, kept (and
# named) when the test fails.
#   run_capture_test.sh SOURCE_DIR
set -u
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/run-capture-test.XXXXXX") || exit 1
export OV9K_BUILD_DIR=$work/build
fail() {
    [ -z "${running:-}" ] || kill -KILL -- -"$running" 2>/dev/null
    [ -z "${holder:-}" ] || kill -KILL -- -"$holder" 2>/dev/null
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

# Stopped runs, in a build folder of their own that does not exist yet: a first run is stopped at each of its
# moments, each with a signal to the script alone (as `kill` sends it) or to its process group (a closed
# terminal, Ctrl+C, `timeout`, a service manager); each run is a job of its own process group, as a shell with
# job control starts it. Each stop ends the run promptly (its time is shown), by its signal, having reached the
# program that held the run; and each run goes on from what the runs before it left, until the first capture
# records. A run is held at its moment by what the test controls: the programs cmake and dpkg-query (which
# scripts/bootstrap asks) put first on the PATH, which at the moment HOLD_AT names say so (their pid in
# $hold/held) and block until they are stopped; the lock of the build folder, held by the test; the capture,
# once its file holds sound. The moments:
#   bootstrap  while scripts/bootstrap looks for what is installed
#   configure  in the configure, before cmake has written anything
#   deaf       in the configure, where cmake takes no stop: the run kills it after its bound
#   generate   in the configure, after cmake wrote the cache and before build.ninja (the real cmake has ended
#              there, its build.ninja taken away: the folder as a stop at that moment leaves it)
#   build      in the build, the stand-in built and the line monitor not yet
#   wait       waiting for the build folder that another run builds in
#   capture    in the capture: what was recorded goes into the folder, and the stop reaches the line monitor at
#              once, not after the stand-in's 2 s for its program to end by itself (2 s of sound)
set -m
stops=$work/stopped-build
hold=$work/hold
mkdir "$hold"
mkfifo "$hold/fifo"
cat >"$hold/held-program" <<'EOF'
#!/usr/bin/env bash
PATH=${PATH#"$HOLD:"}
held() {
    echo $$ >"$HOLD/held.new" && mv "$HOLD/held.new" "$HOLD/held"
    exec cat "$HOLD/fifo"
}
case "$HOLD_AT:${0##*/}:${1:-}" in
bootstrap:dpkg-query:*) held ;;
configure:cmake:-S) held ;;
deaf:cmake:-S)
    trap '' INT TERM HUP
    held
    ;;
generate:cmake:-S)
    cmake "$@" || exit
    rm "$OV9K_BUILD_DIR/build.ninja"
    held
    ;;
build:cmake:--build)
    cmake --build "$2" --target ov9ksim || exit
    held
    ;;
esac
exec "${0##*/}" "$@"
EOF
chmod +x "$hold/held-program"
ln -s held-program "$hold/cmake"
ln -s held-program "$hold/dpkg-query"
running=""
holder=""
# Whether a process still runs (a zombie that nobody reaps has ended).
alive() { # pid
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}
# Microseconds since the epoch; seconds as 1.23.
now() { echo "${EPOCHREALTIME//[!0-9]/}"; }
seconds() { printf '%d.%02d' $(($1 / 1000000)) $(($1 % 1000000 / 10000)); }
before=""
while read -r moment sig whom want; do
    [ -n "$moment" ] || continue
    case_=$moment-$sig-to-the-$whom
    dir=$work/$case_
    if [ "$moment" = capture ]; then
        mkdir "$dir"
        printf 'mine' >"$dir/$mine"
    fi
    rm -f "$hold/held"
    if [ "$moment" = wait ]; then
        flock "$stops.lock" bash -c 'echo $$ >"$1/locked"; exec cat "$1/fifo"' - "$hold" &
        holder=$!
        deadline=$((SECONDS + 60))
        until [ -f "$hold/locked" ]; do
            kill -0 $holder 2>/dev/null || fail "$case_: the test could not take the lock"
            [ $SECONDS -lt $deadline ] || fail "$case_: the test could not take the lock within 60 s"
            sleep 0.05
        done
    fi
    PATH=$hold:$PATH HOLD=$hold HOLD_AT=$moment OV9K_BUILD_DIR=$stops "$root/scripts/run-capture" "$dir" \
        >"$work/$case_.out" 2>&1 &
    pid=$!
    running=$pid
    # Its moment: a first build may take minutes on a busy machine.
    deadline=$((SECONDS + 600))
    until case $moment in
        capture) [ -n "$(find "$dir" -mindepth 2 -name 'L1-*.vsx' -size +64c 2>/dev/null)" ] ;;
        wait) grep -q "waiting for another run's build in $stops" "$work/$case_.out" ;;
        *) [ -f "$hold/held" ] ;;
        esac; do
        kill -0 $pid 2>/dev/null || fail "$case_: the run ended before its moment: $(cat "$work/$case_.out")"
        [ $SECONDS -lt $deadline ] || fail "$case_: the run did not reach its moment within 600 s"
        sleep 0.05
    done
    holding=""
    [ ! -f "$hold/held" ] || holding=$(cat "$hold/held")
    if [ "$moment" = capture ]; then
        recording=$(find "$dir" -mindepth 2 -name 'L1-*.vsx')
        size=$(stat -c %s "$recording")
    fi
    start=$(now)
    if [ "$whom" = script ]; then
        kill -s "$sig" $pid
    else
        kill -s "$sig" -- -$pid
    fi
    # Generous deadlines turn a hang into a failure; the deaf configure is given the run's 15 s bound more.
    limit=20
    [ "$moment" != deaf ] || limit=35
    while kill -0 $pid 2>/dev/null; do
        [ $(($(now) - start)) -lt $((limit * 1000000)) ] ||
            fail "$case_: the run did not end within $limit s of its stop"
        sleep 0.02
    done
    took=$(($(now) - start))
    wait $pid 2>/dev/null
    code=$?
    echo "run_capture_test: $case_: the run ended $(seconds $took) s after its stop"
    text=$(cat "$work/$case_.out")
    if [ -n "$holder" ]; then
        kill -- -$holder 2>/dev/null
        wait $holder 2>/dev/null
        holder=""
        rm -f "$hold/locked"
    fi
    [ $code -eq "$want" ] || fail "$case_: exit code $code, not $want: $text"
    if [ -n "$holding" ]; then
        deadline=$((SECONDS + 20))
        while alive "$holding"; do
            [ $SECONDS -lt $deadline ] ||
                fail "$case_: the program that held the run still runs after its stop: $text"
            sleep 0.05
        done
    fi
    running=""
    case "$moment" in
    capture) ;;
    deaf)
        case "$text" in *"'cmake' did not end within 15 s of the stop: killed"*"stopped by SIG$sig") ;;
        *) fail "$case_: said: $text" ;;
        esac
        ;;
    *) [ "${text##*$'\n'}" = "run-capture: stopped by SIG$sig" ] || fail "$case_: said: $text" ;;
    esac
    if [ "$before" = generate ]; then
        case "$text" in *"its last configure did not finish: configuring $stops again"*) ;;
        *) fail "$case_: did not say that it configures again what the stop in generate left: $text" ;;
        esac
    fi
    before=$moment
    [ "$moment" = capture ] || continue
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
        # The stand-in's 2 s for its program to end by itself, at 8000 16-bit samples a second.
        more=$(($(stat -c %s "$f") - size))
        echo "run_capture_test: $case_: $more bytes recorded after the stop"
        [ $more -lt 32000 ] ||
            fail "$case_: $more bytes recorded after the stop: it reached the line monitor 2 s late"
    done
    case "$text" in *"stopped by SIG$sig; what was recorded: $dir/L1-"*) ;; *) fail "$case_: said: $text" ;; esac
done <<'STOPS'
bootstrap TERM script 143
bootstrap INT group 130
configure TERM script 143
configure HUP script 129
deaf TERM script 143
generate TERM group 143
build TERM script 143
build INT script 130
wait TERM script 143
wait HUP group 129
capture TERM script 143
capture INT script 130
capture TERM group 143
capture HUP group 129
capture INT group 130
STOPS
set +m
rm -rf "$work"
echo "run_capture_test: passed"
