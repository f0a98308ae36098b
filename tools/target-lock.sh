# Sourced by the scripts behind make's targets (run-tests.sh, run-bench.sh,
# run-soak.sh, run-demo.sh, build.sh): one run of a target at a time in a
# build tree. Each target's Wine environments are its own (below
# BUILD/x64/wine* for make test, bench-envs/, soak-envs/, demo-envs/), so
# targets run side by side; two runs of one target would stop and restart
# each other's environments, so the second waits for the first and says so.
#
#   zv_one_at_a_time WHAT LOCKFILE "$0" "$@"
#
# runs the script again under the lock and does not return; in the run under
# the lock it returns at once. Only the flock process holds the lock
# (flock -o): a program the run leaves behind does not keep it.
zv_one_at_a_time() {
  local what=$1 lock=$2
  shift 2
  if [ "${ZV_TARGET_LOCK:-}" = "$lock" ]; then
    echo "$what (pid $$, started $(date +%H:%M:%S))" >"$lock.who"
    [ -n "${ZV_TARGET_WAITED:-}" ] && echo "$what: the other run has ended; this one goes on" >&2
    unset ZV_TARGET_WAITED
    return 0
  fi
  mkdir -p "$(dirname "$lock")"
  local waited=
  if ! flock -n "$lock" true; then
    echo "$what: another run holds this tree ($(cat "$lock.who" 2>/dev/null || echo "its lock $lock")); waiting for it to end" >&2
    waited=1
  fi
  ZV_TARGET_LOCK=$lock ZV_TARGET_WAITED=$waited exec flock -o "$lock" "$@"
}
