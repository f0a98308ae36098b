#!/usr/bin/env bash
# wine-env.sh run hands its command the caller's WINEDLLOVERRIDES as they
# came (none when the caller set none): a test that chooses a DLL for itself,
# e.g. Wine's own CAPI2032.DLL with capi2032=b, gets it in an environment of
# its own as in the shared one.
#
#   wine_env_run_test.sh TEMPLATE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
template=${1:?usage: wine_env_run_test.sh TEMPLATE}
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

got=$(WINEDLLOVERRIDES="capi2032=b;tapi32=d" bash "$here/wine-env.sh" run "$dir/given" "$template" -- \
      bash -c 'echo "${WINEDLLOVERRIDES-unset}"' 2>&1)
check "the caller's overrides reach the command ($got)" '[ "$got" = "capi2032=b;tapi32=d" ]'
got=$(WINEDLLOVERRIDES= bash "$here/wine-env.sh" run "$dir/empty" "$template" -- \
      bash -c 'echo "${WINEDLLOVERRIDES-unset}"' 2>&1)
check "empty overrides stay empty ($got)" '[ "$got" = "" ]'
got=$(env -u WINEDLLOVERRIDES bash "$here/wine-env.sh" run "$dir/none" "$template" -- \
      bash -c 'echo "${WINEDLLOVERRIDES-unset}"' 2>&1)
check "no overrides of the caller, none for the command ($got)" '[ "$got" = "unset" ]'
exit $fail
