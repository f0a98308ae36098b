#!/usr/bin/env bash
# The Wine test environment of one build tree: an Xvfb display, a Wine prefix
# inside the build tree and a persistent wineserver.
#
#   wine-env.sh start  STATEDIR   create the prefix once, start Xvfb and the server
#   wine-env.sh stop   STATEDIR   end every program of the prefix, the server and Xvfb
#   wine-env.sh status STATEDIR   exit 0 when the environment is up
#   wine-env.sh env    STATEDIR   print the environment as shell exports
#
# STATEDIR holds prefix/, env.sh and the process ids.
set -euo pipefail

cmd=${1:-}
state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop|status|env STATEDIR" >&2; exit 2; }
mkdir -p "$state"
state=$(cd "$state" && pwd)

WINE64=/usr/lib/wine/wine64
WINESERVER64=/usr/lib/wine/wineserver64
for f in "$WINE64" "$WINESERVER64"; do
  [ -x "$f" ] || { echo "wine-env: $f is missing; run tools/setup-machine.sh" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "wine-env: Xvfb is missing; run tools/setup-machine.sh" >&2; exit 1; }

export WINEPREFIX="$state/prefix"
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG_OVERRIDE:--all}
export WINELOADER=$WINE64
export WINESERVER=$WINESERVER64
# capi2032=: no CAPI (Wine's own library answers 0x1009 and writes to
# stderr); tests of the simulated exchange choose ours with capi2032=n.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d;capi2032="

pid_alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }
read_pid() { [ -f "$state/$1.pid" ] && cat "$state/$1.pid" || true; }

write_env() {
  cat > "$state/env.sh" <<ENV
export WINEPREFIX='$WINEPREFIX'
export WINEARCH=win64
export WINEDEBUG='$WINEDEBUG'
export WINELOADER='$WINE64'
export WINESERVER='$WINESERVER64'
export WINEDLLOVERRIDES='$WINEDLLOVERRIDES'
export DISPLAY='$DISPLAY'
ENV
}

is_up() {
  pid_alive "$(read_pid xvfb)" && pid_alive "$(read_pid wineserver)" && [ -f "$state/env.sh" ]
}

start() {
  if is_up; then echo "wine-env: already up ($state)"; return 0; fi
  stop_quiet
  exec 9>"$state/.lock"
  flock 9

  # A free display: no lock file and no socket.
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  export DISPLAY=":$n"
  echo "wine-env: starting Xvfb on $DISPLAY"
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >"$state/xvfb.log" 2>&1 8>&- 9>&- &
  echo $! > "$state/xvfb.pid"
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  [ -e "/tmp/.X11-unix/X$n" ] || { echo "wine-env: Xvfb did not start (see $state/xvfb.log)" >&2; exit 1; }

  if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$WINEPREFIX/.zv-ready" ]; then
    echo "wine-env: creating Wine prefix $WINEPREFIX (takes a few seconds)"
    rm -rf "$WINEPREFIX"
    "$WINE64" wineboot -i >"$state/wineboot.log" 2>&1 8>&- 9>&- || { echo "wine-env: wineboot -i failed (see $state/wineboot.log)" >&2; exit 1; }
    "$WINESERVER64" -w
    cat > "$state/base.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"=""

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
    "$WINE64" regedit /S "$(winepath_of "$state/base.reg")" >>"$state/wineboot.log" 2>&1 8>&- 9>&- || true
    "$WINESERVER64" -w
    touch "$WINEPREFIX/.zv-ready"
  fi

  echo "wine-env: starting persistent wineserver"
  "$WINESERVER64" -f -p >"$state/wineserver.log" 2>&1 8>&- 9>&- &
  echo $! > "$state/wineserver.pid"
  sleep 0.2
  pid_alive "$(read_pid wineserver)" || { echo "wine-env: wineserver did not stay up (see $state/wineserver.log)" >&2; exit 1; }
  # The prefix's system processes (services, the desktop process explorer.exe)
  # start with the first program that needs them and inherit its output: start
  # them here, detached, so no test's output pipe stays open after it ended.
  "$WINE64" cmd /c exit </dev/null >/dev/null 2>&1 8>&- 9>&- || true
  ( "$WINE64" explorer.exe /desktop </dev/null >/dev/null 2>&1 8>&- 9>&- & )
  write_env
  rm -rf "$state/appdefaults"
  flock -u 9; exec 9>&-
  echo "wine-env: up (prefix $WINEPREFIX, display $DISPLAY)"
}

winepath_of() { echo "Z:${1//\//\\}"; }

stop_quiet() {
  "$WINESERVER64" -k >/dev/null 2>&1 || true
  local p
  p=$(read_pid wineserver); pid_alive "$p" && kill "$p" 2>/dev/null || true
  p=$(read_pid xvfb); pid_alive "$p" && kill "$p" 2>/dev/null || true
  rm -f "$state/wineserver.pid" "$state/xvfb.pid" "$state/env.sh"
}

case "$cmd" in
  start) start ;;
  stop) stop_quiet; echo "wine-env: stopped ($state)" ;;
  status) is_up ;;
  env) is_up || { echo "wine-env: not up" >&2; exit 1; }; cat "$state/env.sh" ;;
  *) echo "usage: $0 start|stop|status|env STATEDIR" >&2; exit 2 ;;
esac
