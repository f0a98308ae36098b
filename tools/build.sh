#!/usr/bin/env bash
# Configures (once) and builds both targets: BUILD/x64 (tests run there) and
# BUILD/x86 (the 32-bit Windows 9x target: compiled and linked, not run).
# ZV_JOBS limits the parallel compile jobs (default: ninja's own).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
for t in x64:x86_64 x86:i686; do
  dir=${t%%:*}; arch=${t##*:}
  if [ ! -f "$build/$dir/build.ninja" ]; then
    echo "build: configuring $dir"
    cmake -S "$top" -B "$build/$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-$arch.cmake" >"$build/$dir.configure.log" 2>&1 \
      || { cat "$build/$dir.configure.log"; echo "build: configuring $dir failed" >&2; exit 1; }
  fi
  echo "build: $dir"
  ninja -C "$build/$dir" ${ZV_JOBS:+-j"$ZV_JOBS"} | grep -v '^\[' || true
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "build: $dir failed" >&2; exit 1; }
done
