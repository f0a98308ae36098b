#!/usr/bin/env bash
# The main job of the system, as far as it is built; inside a network
# namespace with only loopback (tools/netns-run). Its Wine environments are
# its own (BUILD/x64/demo-envs/), so make test or make bench may run beside
# it; a second make demo of the same tree waits for the first.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${ZV_NETNS:-}" = 1 ] || exec "$here/netns-run" "$0" "$@"
. "$here/target-lock.sh"
build=$(cd "${1:-build}" && pwd)
envs="$build/x64/demo-envs"
zv_one_at_a_time "make demo" "$envs/.lock" "$0" "$build"
state="$envs/shared"
home=$(mktemp -d "$build/demo-home.XXXXXX")
trap '"$here/wine-env.sh" stop "$state" >/dev/null 2>&1; rm -rf "$home"' EXIT
"$here/wine-env.sh" stop "$state" >/dev/null 2>&1 # one left up lives in another namespace
"$here/wine-env.sh" start "$state" "$build/x64/wine-template" >/dev/null || exit 1
for v in win95 win98 winme nt40 win2k winxp; do
  "$here/wine-run" --state "$state" --winver "$v" "$build/x64/demo/osinfo_demo.exe" || exit 1
done

# Where a user begins: setup.exe installs the package into a fresh prefix
# through its wizard, and the zorvwin it starts runs from the installed folder.
echo "setup: the package installed into a fresh Windows 98 prefix"
own="$envs/install"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$own" PYTHONPATH="$here/../testtools" \
  "$here/wine-env.sh" run "$own" "$build/x64/wine-template" -- /usr/bin/python3 "$here/demo_install.py" || exit 1

# zorvwin under Windows 98 in a home directory of its own: asked for its
# version through the detect request, then closed with the close request.
peer() { "$here/wine-run" --state "$state" "$build/x64/modem/zorvwin_peer.exe" "$@"; }
cp "$build/x64/modem/zorvwin.exe" "$here/../package/zorvml.txt" "$home/"
printf '[Zorv]\r\nparam=-d\r\n' >"$home/zorv.ini"
"$here/wine-run" --state "$state" --winver win98 "$home/zorvwin.exe" &
zorvwin=$!
for _ in $(seq 50); do
  peer detect --timeout 500 >"$home/reply.txt" 2>/dev/null && break
  sleep 0.2
done
echo "zorvwin: detect request (WM_USER+3, wParam 0x4711):"
grep -E '^(result|reply|path|magic|version|build|size) ' "$home/reply.txt" | sed 's/^/  /'
grep -q '^version 5.24' "$home/reply.txt" || { kill "$zorvwin" 2>/dev/null; echo "zorvwin: no detect reply" >&2; exit 1; }
echo "zorvwin: close request (0x8686):"
peer close >"$home/close.txt"; sed "s/^/  /" "$home/close.txt"
for _ in $(seq 50); do kill -0 "$zorvwin" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$zorvwin" 2>/dev/null; then
  kill "$zorvwin"; echo "zorvwin: did not end" >&2; exit 1
fi
wait "$zorvwin"; rc=$?
echo "zorvwin: ended with exit code $rc"
grep -a -- '-------- UNLOAD' "$home/CTRACE.TXT" | sed 's/^/  /'
[ "$rc" -eq 0 ] || exit 1

# An application on the virtual COM port COM1 typing what a dialer types,
# then calling the far end of the simulated exchange through our CAPI2032.DLL.
"$here/install-sim-dlls.sh" --state "$state" --dll "$build/x64/sim/capi2032/capi2032.dll" >/dev/null || exit 1
echo "zorvwin: an application on COM1"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$state" PYTHONPATH="$here/../testtools" \
  /usr/bin/python3 "$here/demo_modem.py" || exit 1

# Time synchronisation: zorvwin's clock (the test layer's simulated one, 30 s
# behind) set from chronyd on 127.0.0.1 while a dial-up connection is up.
echo "zorvwin: time synchronisation from the local NTP server"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$state" PYTHONPATH="$here/../testtools" \
  /usr/bin/python3 "$here/../desktop/sntp_demo.py" || exit 1

# A DSL line: pppd in a user-mode Linux on COM1 through a PPPoE session to
# pppoe-server (slirp behind it) in a network namespace of the demo's own.
echo "zorvwin: a DSL line on COM1"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$state" PYTHONPATH="$here/../testtools" \
  /usr/bin/python3 "$here/demo_dsl.py"
rc=$?
[ "$rc" -eq 0 ] || exit "$rc"

# PPP over an ISDN call: pppd in a user-mode Linux on COM1 dials through
# zorvwin to slirp at the far end, pings it and fetches a file over TCP.
echo "zorvwin: a dial-up PPP client on COM1"
ZV_BINARY_DIR="$build/x64" ZV_SOURCE_DIR="$here/.." ZV_WINE_STATE="$state" PYTHONPATH="$here/../testtools" \
  /usr/bin/python3 "$here/demo_ppp.py"
