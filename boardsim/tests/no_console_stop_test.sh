#!/usr/bin/env bash
# ov9ksim.exe under Wine as a script or a CI job starts it: no terminal, so no console. A stop reaches it (a
# SIGINT, which Wine hands a program as Ctrl+C), but no console event can reach the program it runs: it ends
# that program 2 s after the stop and says so, and ends with the code of a program ended without a say (1).
# The program is a second ov9ksim, which would take any event as its stop and otherwise serves on. The folder
# is a temporary one of the test's own, kept (and named) when the test fails.
#   no_console_stop_test.sh WINE_RUN OV9KSIM_EXE
set -u
wine_run=$1
sim=$2
deadline=120 # seconds for each wait: a generous one, that turns a hang into a failure
work=$(mktemp -d "${TMPDIR:-/tmp}/no-console-stop-test.XXXXXX") || exit 1
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# A path of this machine as the Windows programs name it (Wine reaches / through drive Z:).
win() {
    printf 'Z:%s' "${1//\//\\}"
}
# Waits until the command succeeds; false after the deadline.
wait_until() {
    local end=$((SECONDS + deadline))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}
ready() { # file folder
    [ "$(tr -d '\r' 2>/dev/null <"$1")" = "$2" ]
}
gone() {
    ! kill -0 "$1" 2>/dev/null
}

mkdir "$work/outer" "$work/inner"
program=$(win "$sim")
# Standard input and output are files, as in a script: Wine gives the program no console.
"$wine_run" "$sim" --device-dir "$(win "$work/outer")" --ready-file "$(win "$work/outer-ready.txt")" -- \
    "$program" --quiet --device-dir "$(win "$work/inner")" --ready-file "$(win "$work/inner-ready.txt")" \
    </dev/null >"$work/log.txt" 2>&1 &
pid=$!
if ! wait_until ready "$work/outer-ready.txt" "$(win "$work/outer")" ||
    ! wait_until ready "$work/inner-ready.txt" "$(win "$work/inner")"; then
    fail "ov9ksim or its program did not start serving"
fi
kill -INT "$pid"
if wait_until gone "$pid"; then
    wait "$pid"
    code=$?
    [ $code -eq 1 ] || fail "ov9ksim ended with $code, not 1 (its program ended without a say)"
else
    fail "ov9ksim did not end after its stop"
    kill -KILL "$pid"
    wait "$pid"
fi
log=$(tr -d '\r' <"$work/log.txt")
said="ov9ksim: error: '$program' did not end within 2000 ms of the stop and cannot be asked by a console event ("
case "$log" in
*"$said"*"): ended"*) ;;
*) fail "ov9ksim did not say that it ended its program: expected \"$said...): ended\"" ;;
esac

if [ $failures -ne 0 ]; then
    echo "ov9ksim's log:"
    printf '%s\n' "$log"
    echo "no_console_stop_test: $failures failed; its folder is kept: $work"
    exit 1
fi
rm -rf "$work"
echo "no_console_stop_test: passed"
