#!/usr/bin/env bash
# Tests write only into temporary folders of their own: this names every file that a test run added, changed
# or removed in the build folder (ctest's first and last tests) or in the checkout outside build/
# (scripts/test), ignored folders included. Each entry is compared by type, size and modification time (to the
# nanosecond), or a link's target.
#
#   check_stray_files.sh build-listed DIR          the build's last step: lists the build folder as built
#   check_stray_files.sh tests-before DIR [NINJA]  ctest's first test: the baseline of this run
#   check_stray_files.sh tests-after DIR           ctest's last test: fails naming what differs
#   check_stray_files.sh checkout-before ROOT      scripts/test, before its steps
#   check_stray_files.sh checkout-after ROOT       scripts/test, after them: fails naming what differs
#
# The build folder's baseline is its listing at the end of the last full build, not the folder as a test run
# finds it: what a run (or an earlier one, or a hand) left between that build and this run's end is named. A
# build of single targets since then changes only what the build system lists as its outputs (NINJA -t
# targets), which are taken as they are at the run's start. The checkout's baseline is the checkout as
# scripts/test finds it, a developer's edits included. In both, what a run named is written down: while it
# stays as that run left it, later runs and builds name it again instead of taking it in. A baseline is that
# of the run whose first test made it, the process that starts the checks (ctest, scripts/test): a repeat of
# the last test in that run (ctest --repeat) compares with it again; a later run whose first test did not run
# has none.
set -uo pipefail

mode=${1:-}
dir=${2:-}
ninja=${3:-}
if [ -z "$mode" ] || [ ! -d "$dir" ]; then
    echo "usage: check_stray_files.sh build-listed|tests-before|tests-after|checkout-before|checkout-after DIR [NINJA]" >&2
    exit 2
fi
dir=$(cd "$dir" && pwd)

case "$mode" in
build-listed | tests-before | tests-after)
    records=$dir/leftover-check
    prefix=
    # Left out, each written by what runs tests rather than by a test: ctest's own records (Testing/); the
    # Wine harness's prefix, its lock and its notes (made at the first Windows test, read by scripts/test);
    # ninja's logs, which it writes after each step ends, the listing step's own among them; these records.
    prune=(Testing wineprefix wineprefix.lock wine-output .ninja_log .ninja_deps leftover-check)
    what="in the build folder $dir"
    earlier="by an earlier run, or since the last full build"
    ;;
checkout-before | checkout-after)
    records=$dir/build/leftover-check
    prefix=checkout-
    # The build folders are checked by their own test runs; git's own folder (or file, in a worktree).
    prune=(build .git)
    what="in the checkout $dir, outside build/"
    earlier="by an earlier run, and still as it left it"
    ;;
*)
    echo "check_stray_files.sh: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
built=$records/built.txt
start=$records/${prefix}start.txt
baseline=$records/${prefix}baseline.txt
left=$records/${prefix}left.txt
run=$records/${prefix}run.txt

# The run that starts this check: its process, told apart from a later one given the same id by its start.
this_run() {
    local stat=
    read -r stat 2>/dev/null </proc/$PPID/stat
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    echo "$PPID ${20:-}"
}

# One line an entry, "PATH<TAB>SIGNATURE", sorted.
list() {
    local args=() p
    for p in "${prune[@]}"; do
        args+=(-path "./$p" -o)
    done
    (cd "$dir" && find . -mindepth 1 \( "${args[@]}" -false \) -prune -o \
        \( -type f -printf '%P\tf %s %T@\n' \) -o \( -type d -printf '%P\td\n' \) -o \
        \( -type l -printf '%P\tl %l\n' \) -o -printf '%P\t%y\n') | LC_ALL=C sort
}

# The baseline from a listing (stdin): the entries of BASE where given ("-": the listing itself), those that
# differ from it taken from the listing when they are in the file OUTPUTS, and every entry that a run named
# and that is still as that run left it given its state from before that run.
baseline() { # base outputs
    awk -F '\t' -v base="$1" -v outputs="$2" -v left="$left" '
        BEGIN {
            OFS = "\t"
            if (base != "-") while ((getline line < base) > 0) { split(line, f, "\t"); b[f[1]] = f[2]; seen[f[1]] = 1 }
            if (outputs != "") while ((getline line < outputs) > 0) out[line] = 1
            while ((getline line < left) > 0) { split(line, f, "\t"); was[f[1]] = f[2]; then[f[1]] = f[3]; seen[f[1]] = 1 }
        }
        { now[$1] = $2; seen[$1] = 1 }
        END {
            for (p in seen) {
                n = (p in now) ? now[p] : "-"
                e = (base == "-") ? n : ((p in b) ? b[p] : "-")
                if (e != n && (p in out)) e = n
                if ((p in then) && then[p] == n) e = was[p]
                if (e != "-") print p, e
            }
        }' | LC_ALL=C sort
}

# What the build system makes in DIR: every output ninja knows and the folders above it.
outputs() {
    [ -n "$ninja" ] && [ -f "$dir/build.ninja" ] || return 0
    "$ninja" -C "$dir" -t targets all 2>/dev/null | awk '
        $NF != "phony" {
            sub(/: [^:]*$/, "")
            if ($0 ~ /^\//) next
            print
            while (sub(/\/[^\/]*$/, "")) print
        }' | LC_ALL=C sort -u
}

# Names what differs between the baseline and now, writes it down, and fails when anything does.
compare() {
    local now report
    now=$(list)
    report=$(printf '%s\n' "$now" | awk -F '\t' -v baseline="$baseline" -v start="$start" -v left="$left.new" '
        BEGIN {
            OFS = "\t"
            while ((getline line < baseline) > 0) { split(line, f, "\t"); e[f[1]] = f[2]; seen[f[1]] = 1 }
            while ((getline line < start) > 0) { split(line, f, "\t"); s[f[1]] = f[2] }
        }
        $1 != "" { n[$1] = $2; seen[$1] = 1 }
        END {
            printf "" > left
            for (p in seen) {
                was = (p in e) ? e[p] : "-"
                is = (p in n) ? n[p] : "-"
                if (was == is) continue
                kind = (was == "-") ? "added  " : (is == "-") ? "removed" : "changed"
                then = (p in s) ? s[p] : "-"
                print p, was, is > left
                print "  " kind " " p ((then != was) ? " (before this run)" : "")
            }
        }' | LC_ALL=C sort -k2)
    mv "$left.new" "$left"
    if [ -n "$report" ]; then
        echo "Left $what (added, changed or removed; \"before this run\": $earlier):"
        printf '%s\n' "$report"
        echo "Later runs name each again while it stays so: remove or restore it (a build remakes its own files once they are removed)."
        return 1
    fi
    rm -f "$left"
    echo "Nothing left $what"
}

mkdir -p "$records"
case "$mode" in
build-listed)
    list | baseline - "" >"$built.new" && mv "$built.new" "$built"
    ;;
tests-before | checkout-before)
    list >"$start"
    out=
    if [ "$mode" = tests-before ] && [ -f "$built" ]; then
        out=$records/outputs.txt
        outputs >"$out"
        baseline "$built" "$out" <"$start" >"$baseline"
        rm -f "$out"
    else
        baseline - "" <"$start" >"$baseline"
    fi
    this_run >"$run"
    ;;
tests-after | checkout-after)
    if [ ! -f "$baseline" ] || [ ! -f "$start" ] || [ "$(cat "$run" 2>/dev/null)" != "$(this_run)" ]; then
        echo "check_stray_files.sh: no baseline of this run in $records (the first test did not run)" >&2
        exit 1
    fi
    compare
    ;;
esac
