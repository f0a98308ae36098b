#!/usr/bin/env bash
# wine-env.sh stop ends the processes its pid files name, and only those: a
# pid file left by an environment whose server ended long ago may hold a
# number the system has given to another program since.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
dir=$(mktemp -d)
trap 'kill $other $own 2>/dev/null; rm -rf "$dir"' EXIT
start_time_of() { local s; s=$(cat "/proc/$1/stat"); s=${s##*) }; set -- $s; echo "${20}"; }

# Another program now has the numbers of the ended server and Xvfb.
sleep 300 & other=$!
mkdir -p "$dir/stale"
echo "$other" > "$dir/stale/wineserver.pid"; echo 1 > "$dir/stale/wineserver.start"
echo "$other" > "$dir/stale/xvfb.pid"; echo 1 > "$dir/stale/xvfb.start"
bash "$here/wine-env.sh" stop "$dir/stale" >/dev/null 2>&1
check "a stale pid file kills no other program" 'kill -0 $other 2>/dev/null'
check "the stale pid files are gone" '[ ! -e "$dir/stale/wineserver.pid" ] && [ ! -e "$dir/stale/xvfb.pid" ]'
bash "$here/wine-env.sh" status "$dir/stale" >/dev/null 2>&1
check "an environment of stale pid files is not up" '[ $? -ne 0 ]'

# The environment's own process is ended.
sleep 300 & own=$!
mkdir -p "$dir/own"
echo "$own" > "$dir/own/xvfb.pid"; start_time_of "$own" > "$dir/own/xvfb.start"
bash "$here/wine-env.sh" stop "$dir/own" >/dev/null 2>&1
for _ in $(seq 50); do kill -0 $own 2>/dev/null || break; sleep 0.1; done
check "its own process is ended" '! kill -0 $own 2>/dev/null'
check "the other program still runs" 'kill -0 $other 2>/dev/null'
exit $fail
