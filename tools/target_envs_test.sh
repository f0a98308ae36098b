#!/usr/bin/env bash
# make demo, make test and make bench started in one tree at once: each
# target's Wine environments are its own, so the start and the stop of one
# leave the other's Xvfb and wineserver running; a second run of one target
# waits for the first and says so.
#
# The tree is a scratch build tree whose programs, test lists and template
# prefix are the real build's (links), with Wine environments of its own:
# the demo runs there, and while its environment is up the tests' script
# (with a filter that matches no test) and the bench's (with no bench) start
# and stop theirs.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# (All of it in one network namespace, as make test runs it: an environment
# is up only for the namespace it was started in.)
[ "${ZV_NETNS:-}" = 1 ] || exec "$here/netns-run" "$0" "$@"
real=${ZV_BINARY_DIR:?ZV_BINARY_DIR names the x64 build tree}
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
scratch=$(mktemp -d "$real/target-envs-test.XXXXXX")
x64="$scratch/x64"
mkdir -p "$x64"
demo=""
again=""
stop_everything() {
  local p d
  for p in $demo $again; do kill -- -"$p" 2>/dev/null; done
  for d in "$x64"/wine "$x64"/*-envs/*/; do
    [ -f "$d/env.sh" ] && "$here/wine-env.sh" stop "$d" >/dev/null 2>&1
  done
  rm -rf "$scratch"
}
trap stop_everything EXIT
for e in "$real"/*; do
  case "$(basename "$e")" in wine|wine-envs|*-envs|Testing|test-homes|target-envs-test.*) continue ;; esac
  ln -s "$e" "$x64/"
done

# The demo, in a process group of its own (ended by the test).
setsid "$here/run-demo.sh" "$scratch" >"$scratch/demo.out" 2>&1 </dev/null &
demo=$!
up=""
for _ in $(seq 1 1200); do
  up=$(find "$x64" -name env.sh 2>/dev/null | head -1)
  [ -n "$up" ] && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
check "the demo's Wine environment comes up" '[ -n "$up" ]'
[ -n "$up" ] || { cat "$scratch/demo.out"; exit 1; }
dstate=$(dirname "$up")
xvfb=$(cat "$dstate/xvfb.pid")
server=$(cat "$dstate/wineserver.pid")

"$here/run-tests.sh" "$scratch" 1 -R '^no test has this name$' >"$scratch/tests.out" 2>&1
check "the tests' script ran beside the demo" 'grep -q "wine-env: up" "$scratch/tests.out"'
ZV_BENCH_ONLY=none "$here/run-bench.sh" "$scratch" >"$scratch/bench.out" 2>&1
check "the bench's script ran beside the demo (exit code $?)" 'grep -q "== run-bench:" "$scratch/bench.out"'
check "the demo's Xvfb still runs" 'kill -0 "$xvfb" 2>/dev/null'
check "the demo's wineserver still runs" 'kill -0 "$server" 2>/dev/null'
check "the demo's environment is still up" '"$here/wine-env.sh" status "$dstate"'

# A second demo of the same tree waits for the first.
setsid "$here/run-demo.sh" "$scratch" >"$scratch/again.out" 2>&1 </dev/null &
again=$!
for _ in $(seq 1 300); do
  grep -q "waiting for it to end" "$scratch/again.out" && break
  sleep 0.1
done
check "a second demo says it waits for the first" 'grep -q "^make demo: another run holds this tree (make demo (pid [0-9]*, started [0-9:]*)); waiting for it to end" "$scratch/again.out"'
check "and has not touched the first one's environment" 'kill -0 "$xvfb" 2>/dev/null && kill -0 "$server" 2>/dev/null'
if [ "$fail" -ne 0 ]; then
  for f in demo tests bench again; do echo "---- $f:"; tail -20 "$scratch/$f.out"; done
fi
exit "$fail"
