#!/usr/bin/env bash
# tools/build.sh fails when a source breaks only the 32-bit (i686) build, and
# shows why: it builds testdata/build_fixture, whose static_assert holds on
# x86_64 only.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zv-build-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

ZV_JOBS=1 "$here/build.sh" "$work/build" "$here/testdata/build_fixture" >"$work/out.txt" 2>&1
rc=$?
check "build.sh exits non-zero (got $rc)" '[ "$rc" -ne 0 ]'
check "the 64-bit target was built" '[ -f "$work/build/x64/fixture.exe" ]'
check "it names the 32-bit target as failed" 'grep -q "^build: x86 failed" "$work/out.txt"'
check "it shows the compiler error" 'grep -q "zv-fixture: Record is 16 bytes" "$work/out.txt"'
check "the full output is kept" 'grep -q "FAILED" "$work/build/x86.build.log"'
[ "$fail" -eq 0 ] || { echo "---- build.sh output:"; cat "$work/out.txt"; }
exit "$fail"
