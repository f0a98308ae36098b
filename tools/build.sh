#!/usr/bin/env bash
# Configures (once) and builds both targets: BUILD/x64 (tests run there) and
# BUILD/x86 (the 32-bit Windows 9x target: compiled and linked, not run).
# Either target failing to build fails the script, with the tail of its
# output (the whole output is in BUILD/<target>.build.log).
#
#   build.sh [BUILD] [SOURCE]   SOURCE: the source tree (default: this project;
#                               the toolchain files are always this project's)
#
# One build of a tree at a time: a second one waits for the first.
# ZV_JOBS limits the parallel compile jobs (default: ninja's own). When ccache
# is installed both targets compile through it (CMakeLists.txt), with the
# cache in $CCACHE_DIR (default ~/.cache/zorv-ccache): outside the build tree,
# so a new clone on the same machine reuses it. ZV_TARGETS names the targets
# to build (default: "x64 x86"). ZV_OBJECTS_ONLY=1 compiles every object file
# and links nothing (what ccache serves; tools/bench_warm_build.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/target-lock.sh"
top=$(cd "$here/.." && pwd)
toolchains="$top/cmake"
build=${1:-build}
[ $# -ge 2 ] && top=$(cd "$2" && pwd)
mkdir -p "$build"
build=$(cd "$build" && pwd)
# Two makes started at once in one tree (make demo beside make bench) each
# build first: two ninjas in one build tree would write the same files.
zv_one_at_a_time "build" "$build/.build.lock" "$0" "$build" "${@:2}"
for t in x64:x86_64 x86:i686; do
  dir=${t%%:*}; arch=${t##*:}
  case " ${ZV_TARGETS:-x64 x86} " in *" $dir "*) ;; *) continue ;; esac
  if [ ! -f "$build/$dir/build.ninja" ]; then
    echo "build: configuring $dir"
    cmake -S "$top" -B "$build/$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchains/toolchain-$arch.cmake" >"$build/$dir.configure.log" 2>&1 \
      || { tail -n 40 "$build/$dir.configure.log"; echo "build: configuring $dir failed (see $build/$dir.configure.log)" >&2; exit 1; }
  fi
  echo "build: $dir"
  log="$build/$dir.build.log"
  set +e
  targets=()
  if [ "${ZV_OBJECTS_ONLY:-0}" = 1 ]; then
    mapfile -t targets < <(ninja -C "$build/$dir" -t inputs all | grep '\.obj$')
  fi
  ninja -C "$build/$dir" ${ZV_JOBS:+-j"$ZV_JOBS"} "${targets[@]}" 2>&1 | tee "$log" | grep -v '^\['
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "---- last lines of $log:"
    tail -n 40 "$log"
    echo "build: $dir failed (ninja exit code $rc)" >&2
    exit 1
  fi
done
