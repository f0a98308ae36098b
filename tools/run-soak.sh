#!/usr/bin/env bash
# make soak: the kill soaks, the long form of two tests of make test. The
# real programs save their settings files and are killed with SIGKILL at
# random moments of each save, round after round; after every kill the files
# are read back as the next start reads them and must hold their old or
# their new content, byte for byte.
#
#   run-soak.sh [--rounds N] [BUILD]
#
#   settings_kill  zorvwin's saves of zorv.ini, global.ini and RCONFIG (AT&W,
#                  a budget and a delayed write-back over COM automation, a
#                  new remote-configuration password), N rounds per encoding
#                  (ANSI, UTF-8 with a byte-order mark)
#   block_kill     setup's save of number blocking, N rounds
#
# N (default 40; SOAK_ROUNDS=N make soak) applies to each. Most kills are
# aimed into the save itself, at a random point of it, once its journal
# shows (testtools/kill_loop.py); each soak prints how many of its kills fell
# within a save. Each soak runs in a Wine environment of its own
# (BUILD/x64/soak-envs/<name>; its programs are killed), one after the other,
# in a network namespace with only loopback. ZV_SOAK_ONLY="NAME..." runs only
# those named. One make soak at a time per build tree (a second one waits).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${ZV_NETNS:-}" = 1 ] || exec "$here/netns-run" "$0" "$@"
. "$here/target-lock.sh"
src=$(cd "$here/.." && pwd)
rounds=${SOAK_ROUNDS:-40}
if [ "${1:-}" = --rounds ]; then
  rounds=$2
  shift 2
fi
case "$rounds" in ''|*[!0-9]*|0) echo "run-soak: --rounds wants a number of rounds (got '$rounds')" >&2; exit 2 ;; esac
build=$(cd "${1:-build}" && pwd)
x64="$build/x64"
envs="$x64/soak-envs"
zv_one_at_a_time "make soak" "$envs/.lock" "$0" --rounds "$rounds" "$build"
template="$x64/wine-template"
py=/usr/bin/python3
stop_all() {
  local d
  for d in "$envs"/*/; do
    [ -f "$d/env.sh" ] && "$here/wine-env.sh" stop "$d" >/dev/null 2>&1
  done
}
trap stop_all EXIT
trap 'exit 143' TERM INT
"$here/wine-env.sh" template "$template" >/dev/null || exit 1

declare -A script=(
  [settings_kill]="$src/modem/settings_kill_e2e_test.py"
  [block_kill]="$src/setup/dialup/block_kill_e2e_test.py"
)
all="settings_kill block_kill"
[ -n "${ZV_SOAK_ONLY:-}" ] && all=$ZV_SOAK_ONLY
t0=$(date +%s)
results=()
rc=0
for name in $all; do
  [ -n "${script[$name]:-}" ] || { echo "run-soak: no soak named $name (there are: ${!script[*]})" >&2; exit 2; }
  echo "== $name: $rounds rounds"
  t=$(date +%s)
  ZV_KILL_ROUNDS=$rounds ZV_BINARY_DIR="$x64" ZV_SOURCE_DIR="$src" PYTHONPATH="$src/testtools" \
    "$here/wine-env.sh" run "$envs/$name" "$template" -- $py "${script[$name]}" </dev/null
  code=$?
  took=$(( $(date +%s) - t ))
  echo "== $name: $took s, exit code $code"
  results+=("$(printf '  %-16s %5d s  %s' "$name" "$took" "$([ "$code" = 0 ] && echo ok || echo "FAILED (exit code $code)")")")
  [ "$code" = 0 ] || rc=1
done
secs=$(( $(date +%s) - t0 ))
echo "== run-soak: $rounds rounds each, $(( secs / 60 )) min $(( secs % 60 )) s in all"
printf '%s\n' "${results[@]}"
exit $rc
