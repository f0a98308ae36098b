#!/usr/bin/env bash
# Runs every benchmark of BUILD (the programs of BUILD/x64 under Wine, the
# scripts that drive the real programs, the native ones). Each figure is
# printed beside a reference measured in the same run.
#
#   run-bench.sh [--smoke] [BUILD]
#
# The full run (make bench) runs one bench after the other, each Wine-driven
# script in a Wine environment of its own, so that none times another. The
# kill soaks are make soak's (tools/run-soak.sh).
#
# --smoke: each bench once, with short rounds (ZV_BENCH_SMOKE=1, which
# testtools/bench.h and testtools/bench_smoke.py read), so that a broken
# bench fails the run; its figures mean nothing. The
# benches then run in lanes side by side (ZV_BENCH_LANES, default 6; fewer
# lanes take the lists in turn): the benchmark programs share one Wine
# environment, the benches of calls through zorvwin another (one zorvwin at a
# time in each); those that change their prefix (an install, killed servers)
# or need a network namespace of their own keep theirs. Each bench's output is printed whole
# when it ends.
#
# Every bench is named with its time and exit code at the end; any failure
# fails the run. ZV_BENCH_ONLY="NAME..." runs only the benches named (the
# names of the b_ functions below, e.g. "programs dsl").
#
# The Wine environments are the bench's own (BUILD/x64/bench-envs/), apart
# from make test's and make demo's, so either may run beside it; one full
# run and one smoke run at a time per build tree (a second one waits).
# (One compound command: bash reads it whole before it runs, so an edit of
# this file does not reach a run under way.)
{
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/target-lock.sh"
src=$(cd "$here/.." && pwd)
smoke=0
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
fi
export ZV_BENCH_SMOKE=$smoke
build=$(cd "${1:-build}" && pwd)
x64="$build/x64"
template="$x64/wine-template"
py=/usr/bin/python3
benv="$x64/bench-envs"
# The smoke run's environments have names of their own, so that it can run
# beside a full run of the same tree.
if [ "$smoke" = 1 ]; then
  zv_one_at_a_time "run-bench --smoke" "$benv/.lock-smoke" "$0" --smoke "$build"
  tag=smoke-
  shared="$benv/smoke-shared"
  calls="$benv/smoke-calls"
  envs=("$shared" "$calls")
else
  zv_one_at_a_time "make bench" "$benv/.lock" "$0" "$build"
  tag=""
  shared="$benv/shared"
  envs=("$shared")
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zv-bench.XXXXXX")

stop_all() {
  local d
  for d in "${envs[@]}"; do "$here/wine-env.sh" stop "$d" >/dev/null 2>&1; done
  for d in "$benv"/"$tag"*/; do
    [ -z "$tag" ] && case "$d" in */smoke-*/) continue ;; esac
    [ -f "$d/env.sh" ] && "$here/wine-env.sh" stop "$d" >/dev/null 2>&1
  done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 143' TERM INT

"$here/wine-env.sh" template "$template" >/dev/null || exit 1
for d in "${envs[@]}"; do
  "$here/wine-env.sh" stop "$d" >/dev/null 2>&1
  "$here/wine-env.sh" start "$d" "$template" >/dev/null || exit 1
done

# The Wine environment of a bench, in $st: "env_calls NAME" the smoke run's
# environment of the call benches and one of its own in the full run,
# "env_own NAME" one of its own always. in_env runs a command in it
# (ZV_WINE_STATE=$st); an own one is made from the template for the command
# and removed after it.
env_calls() { if [ "$smoke" = 1 ]; then st=$calls; else st="$benv/$1"; fi; }
env_own() { st="$benv/$tag$1"; }
in_env() {
  if [ "$st" = "$shared" ] || [ "$st" = "${calls:-}" ]; then
    ZV_WINE_STATE="$st" "$@"
  else
    "$here/wine-env.sh" run "$st" "$template" -- "$@"
  fi
}
# The end-to-end tests' environment, for the scripts that use their harness.
harness=(env ZV_BINARY_DIR="$x64" ZV_SOURCE_DIR="$src" PYTHONPATH="$src/testtools")

# ---- the benches, one function each ----

# The benchmark programs of the build, one after the other (they share the
# environment: each is a single program), as Windows 98; the phonebook's
# also as Windows XP, where setup reads each entry's section of the file too.
b_programs() {
  local rc=0 b
  # Benchmarks of dial-up work run against the RAS stand-in.
  if [ -f "$x64/sim/rasapi32/rasapi32.dll" ]; then
    "$here/install-sim-dlls.sh" --state "$shared" --dll "$x64/sim/rasapi32/rasapi32.dll" \
      --override rasapi32 dial_check_bench-win98.exe dialup_bench-win98.exe dialup_bench-winxp.exe >/dev/null || rc=1
  fi
  for b in $(find "$x64" -name '*_bench.exe' ! -name '*-win*.exe' | sort); do
    echo "-- $(basename "$b" .exe)"
    "$here/wine-run" --state "$shared" --winver win98 "$b" || { echo "-- $(basename "$b" .exe) FAILED"; rc=1; }
  done
  b="$x64/setup/dialup/dialup_bench.exe"
  echo "-- dialup_bench (Windows XP)"
  "$here/wine-run" --state "$shared" --winver winxp "$b" || { echo "-- dialup_bench (Windows XP) FAILED"; rc=1; }
  return $rc
}
# The simulated CAPI exchange runs on the Linux side: its benchmark is a script.
b_capi_exchange() {
  st=$shared
  $py "$src/sim/capi2032/capi_exchange_bench.py" --build "$x64" --tools "$here" --state "$st"
}
# The archive codec natively against zlib's inflate, and the channel
# compression's coder against zlib's deflate and inflate (a host tree of its own).
b_native() {
  cmake -S "$here/native" -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    ninja -C "$build/host" archive_codec_bench lzss_bench >/dev/null || return 1
  echo "-- archive_codec_bench"
  "$build/host/archive_codec_bench" "$src"/setup/install/*.cpp "$x64/tools/zvpack/zvpack.exe" || return 1
  echo "-- lzss_bench"
  "$build/host/lzss_bench" "$src"/modem/*.cpp "$src"/capi/*.cpp -- "$x64/modem/zorvwin.exe"
}
# Sizes against their goals; resident size against a plain window program;
# an idle zorvwin's share of a core.
b_footprint() {
  st=$shared
  ZV_WINE_STATE="$st" "${harness[@]}" $py "$here/bench_footprint.py" --x86 "$build/x86"
}
# Start-up to the first answered AT with 8 ports against 1 port.
b_startup() {
  env_calls startup_bench
  in_env "${harness[@]}" $py "$here/bench_startup.py"
}
# An outgoing call through the real zorvwin and the exchange.
b_call() {
  env_calls call_bench
  in_env $py "$src/modem/call_bench.py" --build "$x64" --tools "$here" --state "$st"
}
# Offered calls: CONNECT_IND to RING.
b_incall() {
  env_calls incall_bench
  in_env $py "$src/modem/incall_bench.py" --build "$x64" --tools "$here" --state "$st"
}
# Calls between two ports on the paced B channels: ZMODEM time over the
# line rate, a bundle's two channels over one.
b_port_call() {
  env_calls port_call_bench
  in_env $py "$src/modem/port_call_bench.py" --build "$x64" --tools "$here" --state "$st"
}
# Traffic shaping over a call on the paced B channel: ping delay and goodput
# with shaping on as ratios to off.
b_cts_call() {
  env_calls cts_call_bench
  in_env $py "$src/modem/cts_call_bench.py" --build "$x64" --tools "$here" --state "$st"
}
# The channel compression on a call between two ports at the line rate.
b_lzss_call() {
  env_calls lzss_call_bench
  in_env $py "$src/modem/lzss_call_bench.py" --build "$x64" --tools "$here" --state "$st"
}
# The simulated DSL line against the kernel's ATM shaper (namespaces of the
# run's own; root only).
b_dsl_line() {
  $py "$src/sim/dsl_line/dsl_line_bench.py" "$x64/sim/dsl_line/dsl_line"
}
# Time synchronisation against chronyd: port 123 in a namespace of its own.
b_sntp() {
  env_own sntp_bench
  "${harness[@]}" "$here/netns-run" --new "$here/wine-env.sh" run "$st" "$template" -- \
    $py "$src/desktop/sntp_bench.py"
}
# A Windows 98 install by setup.exe, split by its log into its steps (it
# changes its prefix: an environment of its own).
b_install() {
  env_own install_bench
  in_env "${harness[@]}" $py "$src/setup/wizard/install_bench.py"
}
# DSL dialling to pppoe-server in network namespaces of its own (root only).
b_dsl() {
  env_own dsl_bench
  in_env $py "$src/modem/dsl_bench.py" --build "$x64" --state "$st"
}
# Shaping and calibration under Wine on the line model: ratios to the
# kernel's shaper, errors against the model's truth (root only).
b_dsl_model() {
  env_own dsl_model_bench
  ZV_CAPI_DLL="$x64/sim/capi2032/capi2032.dll" in_env "${harness[@]}" $py "$src/modem/dsl_model_bench.py"
}
# PPP dial-up: pppd in a user-mode Linux to slirp through zorvwin and an ISDN
# call, against the two joined directly (namespaces of its own; root only).
b_ppp_dialup() {
  env_own ppp_dialup_bench
  in_env $py "$src/modem/ppp_dialup_bench.py" --build "$x64" --tools "$here" --state "$st"
}
# A warm-cache build of a fresh clone: its compiles that ccache missed.
b_warm_build() {
  "$here/bench_warm_build.sh" "$build"
}

# ---- running them ----

# One bench: its output, then its time and exit code (in the smoke run the
# output is kept until it ends and printed whole, under a lock).
results="$work/results"
: >"$results"
run_one() {
  local name=$1 t0 rc out="$work/$1.out"
  t0=$(date +%s)
  if [ "$smoke" = 1 ]; then
    ( "b_$name" ) >"$out" 2>&1 </dev/null
    rc=$?
  else
    echo "== $name"
    ( "b_$name" ) </dev/null
    rc=$?
  fi
  local took=$(( $(date +%s) - t0 ))
  (
    flock 7
    if [ "$smoke" = 1 ]; then
      echo "== $name"
      cat "$out"
    fi
    echo "== $name: ${took} s, exit code $rc"
    echo "$name $took $rc" >>"$results"
  ) 7>"$work/.print"
}

# The full run's order (the headline figures first: sizes, memory, idle
# cost, start-up, the phonebook, the log, ZMODEM, the DSL dial, the warm
# build); the smoke run's lanes (each in order, side by side, about as long
# each).
all="programs footprint startup port_call dsl warm_build capi_exchange native call incall cts_call dsl_line
     sntp lzss_call install dsl_model ppp_dialup"
lanes=(
  "programs capi_exchange footprint"
  "startup call incall port_call lzss_call cts_call native"
  "warm_build dsl_line"
  "install"
  "ppp_dialup dsl"
  "dsl_model sntp"
)
if [ -n "${ZV_BENCH_ONLY:-}" ]; then
  keep() { local n out=""; for n in $1; do case " $ZV_BENCH_ONLY " in *" $n "*) out+=" $n" ;; esac; done; echo "$out"; }
  all=$(keep "$all")
  for i in "${!lanes[@]}"; do lanes[i]=$(keep "${lanes[i]}"); done
fi
t0=$(date +%s)
if [ "$smoke" = 1 ]; then
  nlanes=${ZV_BENCH_LANES:-${#lanes[@]}}
  (( nlanes < 1 )) && nlanes=1
  # With fewer lanes the lists are dealt out over them in turn.
  declare -a queue=()
  for i in "${!lanes[@]}"; do queue[i % nlanes]+=" ${lanes[i]}"; done
  pids=()
  for q in "${queue[@]}"; do
    ( for name in $q; do run_one "$name"; done ) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
else
  for name in $all; do run_one "$name"; done
fi

rc=0
secs=$(( $(date +%s) - t0 ))
if [ "$smoke" = 1 ]; then
  echo "== run-bench: $(( secs / 60 )) min $(( secs % 60 )) s in all"
else
  echo "== run-bench: $(( secs / 60 )) min $(( secs % 60 )) s in all (goal: 20 minutes on a clean clone at ZV_JOBS=4)"
fi
while read -r name took code; do
  printf '  %-16s %5d s  %s\n' "$name" "$took" "$([ "$code" = 0 ] && echo ok || echo "FAILED (exit code $code)")"
  [ "$code" = 0 ] || rc=1
done <"$results"
n=$(wc -l <"$results")
expected=$(echo $all | wc -w)
[ "$n" -eq "$expected" ] || { echo "run-bench: $n of $expected benches ran"; rc=1; }
exit $rc
}
