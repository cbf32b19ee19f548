#!/usr/bin/env bash
# The leftover checks as ctest and scripts/test run them (cmake/check_stray_files.sh), on a build folder and a
# checkout of the test's own. Each must name a file added to a folder that was there already (an ignored one
# in the checkout), a file changed, a file removed, and one that an earlier run left, also after a build; and
# nothing that a build of single targets or the test harness changes; a run that repeats its tests names the
# same, and one whose first test did not run fails for want of a baseline. The folder is a temporary one of the
# test's own, kept (and named) when the test fails.
#   check_stray_files_test.sh SOURCE_DIR NINJA
set -u
check=$1/cmake/check_stray_files.sh
ninja=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/leftover-checks-test.XXXXXX") || exit 1
failures=0

# One test run, every check a child of one process as ctest or scripts/test starts them: its STEPS are
# "first" (the first test), "act" (the run's tests: ACTION in DIR) and "last" (the last test), each as often
# as the run takes it (ctest --repeat runs every test again). Prints what each last test named, one line an
# entry ("added bin/x", "changed f (before this run)"), "clean", or "no baseline"; "first test failed".
run() { # kind dir action [step...]
    local kind=$1 dir=$2 action=$3 step code
    shift 3
    [ $# -gt 0 ] || set -- first act last
    for step in "$@"; do
        case $step in
        first) bash "$check" "$kind-before" "$dir" "$ninja" >/dev/null || echo "first test failed" ;;
        act) (cd "$dir" && eval "$action") ;;
        last)
            bash "$check" "$kind-after" "$dir" >"$work/last.out" 2>&1
            code=$?
            if [ $code -eq 0 ]; then
                echo clean
            elif grep -q "no baseline" "$work/last.out"; then
                echo "no baseline"
            else
                sed -n 's/^  \([a-z]*\) *\(.*\)$/\1 \2/p' "$work/last.out"
            fi
            ;;
        esac
    done
    rm -f "$work/last.out"
}
tests() { run tests "$@"; }
checkout() { run checkout "$@"; }
# The fake build: two outputs that ninja makes from sources beside the build folder, and files it does not
# make (as a configure's), then the build's last step.
build() { # dir
    (cd "$1" && "$ninja" >/dev/null) && bash "$check" build-listed "$1"
}
new_build() { # dir
    mkdir -p "$1/src" "$1/b/bin" "$1/b/Testing"
    printf 'tool' >"$1/src/tool.in"
    printf 'lib' >"$1/src/lib.in"
    printf 'cache' >"$1/b/CMakeCache.txt"
    cat >"$1/b/build.ninja" <<'NINJA'
rule copy
  command = cp $in $out
build bin/tool: copy ../src/tool.in
build lib/lib.a: copy ../src/lib.in
build all: phony bin/tool lib/lib.a
default all
NINJA
    build "$1/b"
}
expect() { # case, expected lines, actual lines
    if [ "$2" != "$3" ]; then
        echo "FAILED: $1"
        echo "  expected: $(printf '%s' "$2" | tr '\n' ';')"
        echo "  named:    $(printf '%s' "$3" | tr '\n' ';')"
        failures=$((failures + 1))
    fi
}

# Build folder: one test run each, on a fresh build (a copy of one, times kept). Case | what the run's test
# does | what must be named.
new_build "$work/built"
while IFS='|' read -r name action named; do
    [ -n "$name" ] || continue
    d=$work/case-${name// /-}
    cp -a "$work/built" "$d"
    expect "build folder: $name" "$(printf '%b' "$named")" "$(tests "$d/b" "$action")"
done <<'CASES'
nothing|true|clean
ctest's and the Wine harness's own|echo x >Testing/LastTest.log; mkdir -p wineprefix wine-output; echo x >wineprefix/a; echo x >wine-output/restarted.txt; : >wineprefix.lock; echo x >>.ninja_log|clean
a file added to a folder that was there|echo x >bin/out.txt|added bin/out.txt
a folder added|mkdir -p bin/tmp/a|added bin/tmp\nadded bin/tmp/a
a file changed|printf 'CACHE' >CMakeCache.txt|changed CMakeCache.txt
a built file changed|printf 'TOOL' >bin/tool|changed bin/tool
a file removed|rm lib/lib.a|removed lib/lib.a
CASES

# Build folder, across runs and builds.
d=$work/across
new_build "$d"
b=$d/b
expect "a run that leaves a file" "added bin/left.txt" "$(tests "$b" 'echo x >bin/left.txt')"
expect "the next run" "added bin/left.txt (before this run)" "$(tests "$b" true)"
build "$b"
expect "the next run, after a build" "added bin/left.txt (before this run)" "$(tests "$b" true)"
rm "$b/bin/left.txt"
expect "once it is removed" clean "$(tests "$b" true)"
expect "a run that changes a built file" "changed bin/tool" "$(tests "$b" 'printf TOOL >bin/tool')"
build "$b"
expect "the next run, after a build that takes it as built" "changed bin/tool (before this run)" "$(tests "$b" true)"
rm "$b/bin/tool"
build "$b"
expect "once the build made it anew" clean "$(tests "$b" true)"
echo x >"$b/bin/stray.txt"
expect "a file left after the build, before the run" "added bin/stray.txt (before this run)" "$(tests "$b" true)"
rm "$b/bin/stray.txt"
printf 'tool 2' >"$d/src/tool.in"
(cd "$b" && "$ninja" bin/tool >/dev/null)
expect "a build of one target since the last build" clean "$(tests "$b" true)"

# Build folder, in runs that repeat their tests: ctest --repeat until-fail:2 runs each test twice, the
# first and the last among them; until-pass:2 runs a failed one again. A repeat of the last test compares
# with its run's baseline again; a run whose first test did not run has none, an earlier run's baseline
# left behind included.
d=$work/repeated
new_build "$d"
b=$d/b
expect "a repeated run that leaves nothing" $'clean\nclean' "$(tests "$b" true first first act act last last)"
expect "a repeated run that leaves a file, its last test repeated" $'added bin/left.txt\nadded bin/left.txt' \
    "$(tests "$b" 'echo x >>bin/left.txt' first first act act last last)"
expect "the next run, repeated" $'added bin/left.txt (before this run)\nadded bin/left.txt (before this run)' \
    "$(tests "$b" true first first act act last last)"
rm "$b/bin/left.txt"
expect "once it is removed, repeated" $'clean\nclean' "$(tests "$b" true first act last last)"
expect "a run whose first test did not run" "no baseline" "$(tests "$b" true act last)"
expect "the run that made the baseline, its last test not run" "" "$(tests "$b" 'echo x >bin/left.txt' first act)"
expect "a run whose first test did not run, after it" "no baseline" "$(tests "$b" true act last)"
rm "$b/bin/left.txt"

# Checkout: a user's capture folder (ignored by git) and a source file the user is editing, both there before.
c=$work/checkout
mkdir -p "$c/capture-run" "$c/src" "$c/build/native" "$c/.git"
printf 'mine' >"$c/capture-run/L1-[2001-01-01][00-00-00].vsx"
printf 'int main() {}' >"$c/src/main.cpp"
printf 'int main() { return 0; }' >"$c/src/main.cpp"
expect "checkout: nothing" clean "$(checkout "$c" 'echo x >build/native/x; echo x >.git/index')"
expect "checkout: a file added to an ignored folder that was there" "added capture-run/L1-[2001-01-01][00-00-01].vsx" \
    "$(checkout "$c" 'echo x >"capture-run/L1-[2001-01-01][00-00-01].vsx"')"
expect "checkout: the next run" "added capture-run/L1-[2001-01-01][00-00-01].vsx (before this run)" "$(checkout "$c" true)"
rm "$c/capture-run/L1-[2001-01-01][00-00-01].vsx"
expect "checkout: a file the user had changed, changed again" "changed src/main.cpp" \
    "$(checkout "$c" 'printf "int main() { return 1; }" >src/main.cpp')"
printf 'int main() { return 2; }' >"$c/src/main.cpp"
expect "checkout: once the user changed it again" clean "$(checkout "$c" true)"

if [ $failures -ne 0 ]; then
    echo "check_stray_files_test: $failures failed; its folder is kept: $work"
    exit 1
fi
rm -rf "$work"
echo "check_stray_files_test: passed"
