#!/usr/bin/env bash
# Runs every benchmark program of BUILD/x64 under Wine.
#
#   run-bench.sh [--smoke] [BUILD]
#
# --smoke: each bench once, with short rounds (ZV_BENCH_SMOKE=1, which
# testtools/bench.h and testtools/bench_smoke.py read), so that a broken bench
# fails the run; its figures mean nothing. make bench runs the full rounds.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --smoke ]; then
  export ZV_BENCH_SMOKE=1
  shift
else
  export ZV_BENCH_SMOKE=0
fi
build=$(cd "${1:-build}" && pwd)
state="$build/x64/wine"
trap '"$here/wine-env.sh" stop "$state" >/dev/null 2>&1' EXIT
"$here/wine-env.sh" start "$state" >/dev/null || exit 1
rc=0
# Benchmarks of dial-up work run against the RAS stand-in.
if [ -f "$build/x64/sim/rasapi32/rasapi32.dll" ]; then
  "$here/install-sim-dlls.sh" --state "$state" --dll "$build/x64/sim/rasapi32/rasapi32.dll" \
    --override rasapi32 dial_check_bench-win98.exe dialup_bench-win98.exe >/dev/null || rc=1
fi
for b in $(find "$build/x64" -name '*_bench.exe' ! -name '*-win*.exe' | sort); do
  echo "== $(basename "$b" .exe)"
  "$here/wine-run" --state "$state" --winver win98 "$b" || rc=1
done
# The simulated CAPI exchange runs on the Linux side: its benchmark is a script.
echo "== capi_exchange_bench"
/usr/bin/python3 "$here/../sim/capi2032/capi_exchange_bench.py" --build "$build/x64" --tools "$here" --state "$state" || rc=1
# The archive codec natively against zlib's inflate (a host tree of its own).
echo "== archive_codec_bench (native)"
{ cmake -S "$here/native" -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
  ninja -C "$build/host" archive_codec_bench >/dev/null &&
  "$build/host/archive_codec_bench" "$here"/../setup/install/*.cpp "$build/x64/tools/zvpack/zvpack.exe"; } || rc=1
# The channel compression's coder natively against zlib's deflate and inflate.
echo "== lzss_bench (native)"
{ ninja -C "$build/host" lzss_bench >/dev/null &&
  "$build/host/lzss_bench" "$here"/../modem/*.cpp "$here"/../capi/*.cpp -- "$build/x64/modem/zorvwin.exe"; } || rc=1
echo "== footprint"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$state" PYTHONPATH="$here/../testtools" \
  /usr/bin/python3 "$here/bench_footprint.py" --x86 "$build/x86" || rc=1
# Start-up to the first answered AT with 8 ports against 1 port.
echo "== startup_bench"
own="$build/x64/wine-envs/startup_bench"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$own" PYTHONPATH="$here/../testtools" \
  "$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/bench_startup.py" || rc=1
# An outgoing call through the real zorvwin and the exchange, in a Wine
# environment of its own made from the tests' template.
echo "== call_bench"
own="$build/x64/wine-envs/call_bench"
"$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../modem/call_bench.py" --build "$build/x64" --tools "$here" --state "$own" || rc=1
# Offered calls: CONNECT_IND to RING.
echo "== incall_bench"
own="$build/x64/wine-envs/incall_bench"
"$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../modem/incall_bench.py" --build "$build/x64" --tools "$here" --state "$own" || rc=1
# Calls between two ports on the paced B channels: ZMODEM time over the
# line rate, a bundle's two channels over one.
echo "== port_call_bench"
own="$build/x64/wine-envs/port_call_bench"
"$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../modem/port_call_bench.py" --build "$build/x64" --tools "$here" --state "$own" || rc=1
# Traffic shaping over a call on the paced B channel: ping delay and goodput
# with shaping on as ratios to off.
echo "== cts_call_bench"
own="$build/x64/wine-envs/cts_call_bench"
"$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../modem/cts_call_bench.py" --build "$build/x64" --tools "$here" --state "$own" || rc=1
# The simulated DSL line against the kernel's ATM shaper (namespaces of the
# run's own; root only).
echo "== dsl_line_bench (native)"
/usr/bin/python3 "$here/../sim/dsl_line/dsl_line_bench.py" "$build/x64/sim/dsl_line/dsl_line" || rc=1
# Time synchronisation against chronyd: port 123 in a namespace of its own.
echo "== sntp_bench"
own="$build/x64/wine-envs/sntp_bench"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$own" PYTHONPATH="$here/../testtools" \
  "$here/netns-run" --new "$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../desktop/sntp_bench.py" || rc=1
# The channel compression on a call between two ports at the line rate.
echo "== lzss_call_bench"
own="$build/x64/wine-envs/lzss_call_bench"
"$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../modem/lzss_call_bench.py" --build "$build/x64" --tools "$here" --state "$own" || rc=1
# A Windows 98 install by setup.exe, split by its log into its steps.
echo "== install_bench"
own="$build/x64/wine-envs/install_bench"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$own" PYTHONPATH="$here/../testtools" \
  "$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../setup/wizard/install_bench.py" || rc=1
# DSL dialling to pppoe-server in network namespaces of its own (root only).
echo "== dsl_bench"
own="$build/x64/wine-envs/dsl_bench"
"$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../modem/dsl_bench.py" --build "$build/x64" --state "$own" || rc=1
# Shaping and calibration under Wine on the line model: ratios to the
# kernel's shaper, errors against the model's truth (root only).
echo "== dsl_model_bench"
own="$build/x64/wine-envs/dsl_model_bench"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." PYTHONPATH="$here/../testtools" \
  ZV_CAPI_DLL="$build/x64/sim/capi2032/capi2032.dll" \
  "$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../modem/dsl_model_bench.py" || rc=1
# PPP dial-up: pppd in a user-mode Linux to slirp through zorvwin and an ISDN
# call, against the two joined directly (namespaces of its own; root only).
echo "== ppp_dialup_bench"
own="$build/x64/wine-envs/ppp_dialup_bench"
"$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../modem/ppp_dialup_bench.py" --build "$build/x64" --tools "$here" --state "$own" || rc=1
# Settings saves killed at random moments: 200 rounds per encoding of the
# kill loop that make test runs shorter.
echo "== settings_kill_bench"
own="$build/x64/wine-envs/settings_kill_bench"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$own" PYTHONPATH="$here/../testtools" \
  ZV_KILL_ROUNDS=200 "$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../modem/settings_kill_e2e_test.py" || rc=1
# Number blocking's save in setup killed at random moments: 200 rounds of the
# kill loop that make test runs shorter.
echo "== block_kill_bench"
own="$build/x64/wine-envs/block_kill_bench"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$own" PYTHONPATH="$here/../testtools" \
  ZV_KILL_ROUNDS=200 "$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- \
  /usr/bin/python3 "$here/../setup/dialup/block_kill_e2e_test.py" || rc=1
exit $rc
