#!/usr/bin/env bash
# make test runs in a network namespace with only loopback (tools/netns-run),
# with the Wine environments' servers inside it: no packet of a test leaves
# the machine and a name lookup fails at once. Run in a Wine environment of
# its own (ZV_WINE_STATE), started by the test run.
set -uo pipefail
IP=$(command -v ip || echo /usr/sbin/ip)
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

links=$("$IP" -o link show | awk -F': ' '{printf "%s ", $2}')
check "the only network interface is loopback (got: $links)" '[ "$links" = "lo " ]'
check "loopback is up" '"$IP" -o link show lo | grep -q "[<,]UP[,>]"'
check "a name lookup fails" '! getent ahosts zorv-lookup.example.com >/dev/null 2>&1'
check "localhost resolves" 'getent ahosts localhost >/dev/null 2>&1'
check "127.0.0.1 carries a connection" '/usr/bin/python3 -c "
import socket
s = socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen(1)
c = socket.create_connection(s.getsockname(), timeout=5); a, _ = s.accept(); c.sendall(b\"x\")
assert a.recv(1) == b\"x\""'
own=$(readlink /proc/self/ns/net)
machine=$(readlink /proc/1/ns/net 2>/dev/null || true)
[ -z "$machine" ] || check "this namespace is not the machine's" '[ "$own" != "$machine" ]'
ws=$(cat "${ZV_WINE_STATE:-/nonexistent}/wineserver.pid" 2>/dev/null || true)
check "the wineserver runs in this namespace" '[ -n "$ws" ] && [ "$(readlink /proc/$ws/ns/net)" = "$own" ]'
exit "$fail"
