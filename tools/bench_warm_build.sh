#!/usr/bin/env bash
# make bench: a warm-cache build. A fresh clone of the source tree (with the
# working tree's files, changes not yet committed too) is built as `make
# build` builds it (its own tools/build.sh, both targets), with ccache's cache
# as the build of BUILD left it; every compile that ccache missed counts
# (goal: none), over the compiles of the same build as the reference.
#
#   bench_warm_build.sh BUILD
#
# The smoke run (ZV_BENCH_SMOKE=1) compiles the object files only (all that
# ccache serves) and links nothing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
build=$(cd "${1:-build}" && pwd)
[ -f "$build/x64/build.ninja" ] || { echo "warm build: $build is not built" >&2; exit 1; }
if ! head=$(git -C "$src" rev-parse HEAD 2>/dev/null); then
  # The build date comes from the last commit: without one the clone would
  # compile another date into the programs.
  echo "warm build: $src is not a git checkout; not measured"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zv-warm-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
clone="$work/zorv"
git clone -q --no-checkout "$src" "$clone" && git -C "$clone" checkout -q --detach "$head" || exit 1
# The working tree's files over the commit's (tracked and new ones).
git -C "$src" ls-files -z --cached --others --exclude-standard |
  tar -C "$src" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$clone" -xf - || exit 1

objects=0
[ "${ZV_BENCH_SMOKE:-0}" != 0 ] && objects=1
log="$work/ccache-stats.log"
t0=$(date +%s)
# (CCACHE_STATSLOG reaches ccache through the compile launcher's env.)
CCACHE_STATSLOG=$log ZV_OBJECTS_ONLY=$objects "$clone/tools/build.sh" "$clone/build" >"$work/build.out" 2>&1
rc=$?
took=$(( $(date +%s) - t0 ))
if [ "$rc" -ne 0 ]; then
  tail -n 40 "$work/build.out"
  echo "warm build: the clone's build failed"
  exit 1
fi
# The log has a "# SOURCE" line per ccache call, then its counters.
read -r calls hits misses < <(awk '
  /^# / { calls++ }
  /^(direct|preprocessed)_cache_hit$/ { hits++ }
  /^cache_miss$/ { misses++ }
  END { print calls + 0, hits + 0, misses + 0 }' "$log" 2>/dev/null || echo "0 0 0")
compiles=$(( hits + misses ))
what="make build"
[ "$objects" = 1 ] && what="the object files of make build"
echo "warm build: $what of a fresh clone, both targets, in $took s"
if [ "$compiles" -eq 0 ]; then
  echo "warm build: no compile went through ccache"
  exit 1
fi
awk -v m="$misses" -v c="$compiles" -v n="$calls" 'BEGIN {
  printf "warm build: ccache misses %d of %d compiles (%d calls); misses over compiles %.3f (goal 0)\n", m, c, n, m / c }'
if [ "$misses" -gt 0 ]; then
  echo "warm build: the compiles ccache missed (at most 20):"
  awk '/^# / { f = substr($0, 3) } /^cache_miss$/ { print "  " f }' "$log" | head -n 20
fi
exit 0
