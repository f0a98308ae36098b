#!/usr/bin/env bash
# The native fuzz build (fuzz/CMakeLists.txt): configures and builds it in
# DIR (default build/native) with clang, then runs every fuzz target from its
# seed corpus (fuzz/corpus/<target>/, every input replayed first) for a time.
#   tools/run-fuzz.sh [--seconds N] [--jobs N] [DIR]   fuzz each target N s (default 60;
#                                                      make fuzz)
#   tools/run-fuzz.sh --replay [--jobs N] [DIR]        every seed once, no fuzzing (make
#                                                      test: a parser change that breaks
#                                                      on a known input fails at once,
#                                                      and the run takes seconds)
#   tools/run-fuzz.sh --coverage [DIR]                 line coverage of each target's own
#                                                      modules over seeds and found inputs
# Inputs a run adds are kept in DIR/corpus/<target>/ (the next run starts from
# them too); a crash, leak, sanitizer report or hang is saved in
# DIR/findings/ and fails the run. Targets run in parallel, up to --jobs
# (default: the cores; ZV_JOBS when set).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${ZV_JOBS:-$(nproc)}
mode=fuzz
dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --replay) mode=replay ;;
    --coverage) mode=coverage ;;
    --seconds) seconds=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    *) dir=$1 ;;
  esac
  shift
done
dir=${dir:-$top/build/native}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

configure_and_build() { # build-dir extra-cmake-args...
  local b=$1; shift
  if [ ! -f "$b/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$top/fuzz" -B "$b" -G Ninja "$@" >"$b.configure.log" 2>&1 \
      || { cat "$b.configure.log"; echo "fuzz: configuring $b failed" >&2; exit 1; }
  fi
  ninja -C "$b" ${ZV_JOBS:+-j"$ZV_JOBS"} >"$b.build.log" 2>&1 \
    || { cat "$b.build.log"; echo "fuzz: building $b failed" >&2; exit 1; }
}

command -v clang++ >/dev/null || { echo "fuzz: clang++ missing (tools/setup-machine.sh installs it)" >&2; exit 1; }

if [ "$mode" = coverage ]; then
  cov="$dir-coverage"
  mkdir -p "$cov"
  configure_and_build "$cov" -DZV_FUZZ_COVERAGE=ON
  rc=0
  while read -r t; do
    [ -n "$t" ] || continue
    inputs=("$top/fuzz/corpus/$t")
    [ -d "$dir/corpus/$t" ] && inputs+=("$dir/corpus/$t")
    rm -f "$cov/$t.profraw"
    LLVM_PROFILE_FILE="$cov/$t.profraw" "$cov/${t}_fuzz" -runs=0 "${inputs[@]}" >"$cov/$t.log" 2>&1 || rc=1
    llvm-profdata merge -sparse "$cov/$t.profraw" -o "$cov/$t.profdata" || rc=1
    echo "== $t"
    llvm-cov report "$cov/${t}_fuzz" -instr-profile="$cov/$t.profdata" \
      -ignore-filename-regex='(/fuzz/|/usr/)' 2>/dev/null | sed -e "s|$top/||" || rc=1
  done <"$cov/fuzz_targets.txt"
  exit $rc
fi

configure_and_build "$dir"
mkdir -p "$dir/findings" "$dir/logs"
run_one() { # target
  local t=$1 work="$dir/corpus/$1" dict=() how=()
  [ -f "$top/fuzz/$t.dict" ] && dict=(-dict="$top/fuzz/$t.dict")
  # The replay runs the seeds alone (-runs=0: each input once, then the end)
  # and adds nothing to the corpus of found inputs.
  if [ "$mode" = replay ]; then
    how=(-runs=0 "$top/fuzz/corpus/$t")
  else
    mkdir -p "$work"
    how=(-max_total_time="$seconds" "${dict[@]}" "$work" "$top/fuzz/corpus/$t")
  fi
  # ASan's leak check runs at the end of every input; a hang of 10 s is a finding.
  if "$dir/${t}_fuzz" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
       -artifact_prefix="$dir/findings/$t-" "${how[@]}" >"$dir/logs/$t.log" 2>&1; then
    echo "fuzz: $t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/logs/$t.log" | grep -o '[0-9]*$') inputs, nothing found"
  else
    echo "fuzz: $t: FOUND something (log $dir/logs/$t.log, input in $dir/findings/):"
    grep -m3 -E 'ERROR|runtime error|invariant|SUMMARY|changed|differs|missing|refused|read back' "$dir/logs/$t.log" | sed 's/^/  /'
    return 1
  fi
}
export -f run_one
export dir top seconds mode
results=$(grep -v '^$' "$dir/fuzz_targets.txt" | xargs -P "$jobs" -I{} bash -c 'run_one {} && echo "ok {}" || echo "failed {}"')
echo "$results" | grep -v '^ok \|^failed '
passed=$(echo "$results" | grep -c '^ok ')
failed=$(echo "$results" | grep -c '^failed ')
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
