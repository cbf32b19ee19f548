#!/usr/bin/env bash
# scripts/test's command line: a step it does not know is refused at once, with its usage and exit code 2,
# before any package is checked or anything is built or written.
#   scripts_test_usage_test.sh SOURCE_DIR
set -u
root=$1
fail() {
    echo "scripts_test_usage_test: $*" >&2
    exit 1
}
help=$("$root/scripts/test" --help 2>&1) || fail "--help ended nonzero: $help"
case "$help" in *"scripts/test native mingw64"*) ;; *) fail "--help printed: $help" ;; esac
for args in "--bogus" "native bogus" "--no-bootstrap nativ"; do
    # shellcheck disable=SC2086
    out=$("$root/scripts/test" $args 2>&1)
    code=$?
    [ $code -eq 2 ] || fail "'$args' ended with $code, not 2: $out"
    bad=${args##* }
    case "$out" in "scripts/test: unknown step '$bad'"*"scripts/test native mingw64"*) ;; *) fail "'$args' printed: $out" ;; esac
    case "$out" in *bootstrap:* | *===*) fail "'$args' went on before refusing: $out" ;; esac
done
echo "scripts_test_usage_test: passed"
