#!/usr/bin/env bash
# Wine test environments: an Xvfb display, a Wine prefix and a persistent
# wineserver, all of one state directory.
#
#   wine-env.sh start    STATEDIR [TEMPLATE]  start it; a new prefix is a copy of
#                                             TEMPLATE's (made first when missing),
#                                             without TEMPLATE a fresh wineboot
#   wine-env.sh stop     STATEDIR             end every program of the prefix, the
#                                             server and Xvfb
#   wine-env.sh status   STATEDIR             exit 0 when the environment is up
#   wine-env.sh env      STATEDIR             print the environment as shell exports
#   wine-env.sh template TEMPLATE             make the template prefix when missing
#   wine-env.sh reboot   STATEDIR             a restart of the prefix's Windows: every
#                                             program, driver and handle ends
#                                             (wineserver -k), a new server, then
#                                             wineboot's normal start-up (renames,
#                                             WININIT.INI, HKLM RunOnce, HKLM and
#                                             HKCU Run, the auto-start services;
#                                             "-r" would skip the Run keys); what
#                                             it starts gets the caller's
#                                             environment. HKCU RunOnce is not
#                                             run (testtools/run_once does that).
#                                             ZV_REBOOT_DELETE_SERVICES="A B":
#                                             services marked for deletion, which
#                                             Windows deletes at its restart (Wine
#                                             keeps the mark in memory): their keys
#                                             go while no server runs
#   wine-env.sh run      STATEDIR TEMPLATE -- COMMAND [ARGS...]
#                        an environment of its own for one command: started
#                        from TEMPLATE (its prefix an overlay over TEMPLATE's,
#                        see run below), the command run with
#                        ZV_WINE_STATE=STATEDIR, then stopped and removed (kept
#                        when the command failed or ZV_KEEP_HOMES is set); the
#                        command's exit code
#
# STATEDIR holds prefix/, env.sh, the process ids and the logs. Each
# environment has its own display (chosen by Xvfb -displayfd) and, as its
# prefix is its own, its own wineserver: environments run side by side.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:-}
state=${2:-}
usage() { echo "usage: $0 start|stop|status|env|template|run STATEDIR [TEMPLATE] [-- COMMAND...]" >&2; exit 2; }
[ -n "$cmd" ] && [ -n "$state" ] || usage
mkdir -p "$state"
state=$(cd "$state" && pwd)

WINE64=/usr/lib/wine/wine64
WINESERVER64=/usr/lib/wine/wineserver64
for f in "$WINE64" "$WINESERVER64"; do
  [ -x "$f" ] || { echo "wine-env: $f is missing; run tools/setup-machine.sh" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "wine-env: Xvfb is missing; run tools/setup-machine.sh" >&2; exit 1; }

# The caller's own overrides go to the command of "run" as they came.
caller_overrides_set=${WINEDLLOVERRIDES+1}
caller_overrides=${WINEDLLOVERRIDES-}

export WINEPREFIX="$state/prefix"
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG_OVERRIDE:--all}
export WINELOADER=$WINE64
export WINESERVER=$WINESERVER64
# capi2032=: no CAPI (Wine's own library answers 0x1009 and writes to
# stderr); tests of the simulated exchange choose ours with capi2032=n.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d;capi2032="

pid_alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }
# A process's start time (clock ticks since boot). Kept beside each pid
# file, it makes the file name that one process: once it has ended, the
# system may give its number to another program (another test's wineserver,
# say), which a stop must never kill.
start_time_of() { local s; s=$(cat "/proc/$1/stat" 2>/dev/null) || return 0; s=${s##*) }; set -- $s; echo "${20:-}"; }
write_pid() { echo "$2" > "$3/$1.pid"; start_time_of "$2" > "$3/$1.start"; }
pid_of() {
  local p
  [ -f "$1/$2.pid" ] || return 0
  p=$(cat "$1/$2.pid")
  [ -n "$p" ] || return 0
  if [ -f "$1/$2.start" ] && [ "$(start_time_of "$p")" != "$(cat "$1/$2.start")" ]; then return 0; fi
  echo "$p"
}
read_pid() { pid_of "$state" "$1"; }
winepath_of() { echo "Z:${1//\//\\}"; }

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

# The network namespace of this shell: an environment started in another one
# is not up for it (its server's sockets would belong to the other namespace).
netns_id() { readlink /proc/self/ns/net 2>/dev/null || echo none; }

is_up() {
  pid_alive "$(read_pid xvfb)" && pid_alive "$(read_pid wineserver)" && [ -f "$state/env.sh" ] \
    && [ "$(cat "$state/netns" 2>/dev/null)" = "$(netns_id)" ]
}

# Starts Xvfb on a display it finds free itself; sets DISPLAY.
start_xvfb() {
  local dir=$1 n=""
  rm -f "$dir/display"
  Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp 7>"$dir/display" >"$dir/xvfb.log" 2>&1 6>&- 8>&- 9>&- &
  write_pid xvfb $! "$dir"
  for _ in $(seq 1 600); do
    n=$(sed -n 1p "$dir/display" 2>/dev/null)
    [ -n "$n" ] && [ "$(wc -l <"$dir/display")" -ge 1 ] && break
    pid_alive "$(pid_of "$dir" xvfb)" || break
    n=""; sleep 0.05
  done
  [ -n "$n" ] || { echo "wine-env: Xvfb did not start (see $dir/xvfb.log)" >&2; exit 1; }
  export DISPLAY=":$n"
}

# A new prefix in $WINEPREFIX: wineboot, then the registry settings of the tests.
make_prefix() {
  local dir=$1
  rm -rf "$WINEPREFIX"
  "$WINE64" wineboot -i >"$dir/wineboot.log" 2>&1 6>&- 8>&- 9>&- || { echo "wine-env: wineboot -i failed (see $dir/wineboot.log)" >&2; exit 1; }
  "$WINESERVER64" -w
  cat > "$dir/base.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"=""

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
  "$WINE64" regedit /S "$(winepath_of "$dir/base.reg")" >>"$dir/wineboot.log" 2>&1 6>&- 8>&- 9>&- || true
  "$WINESERVER64" -w
  touch "$WINEPREFIX/.zv-ready"
}

# The template prefix of TEMPLATE, made once (its server has ended when it is ready).
ensure_template() {
  local t=$1
  mkdir -p "$t"
  t=$(cd "$t" && pwd)
  [ -f "$t/prefix/.zv-ready" ] && return 0
  (
    exec 6>"$t/.lock"
    flock 6
    [ -f "$t/prefix/.zv-ready" ] && exit 0
    echo "wine-env: creating the template Wine prefix $t/prefix (takes a few seconds)" >&2
    export WINEPREFIX="$t/prefix"
    start_xvfb "$t"
    make_prefix "$t"
    p=$(pid_of "$t" xvfb); [ -z "$p" ] || kill "$p" 2>/dev/null || true
    rm -f "$t/xvfb.pid" "$t/xvfb.start" "$t/display"
  ) 6>&-
}

start() {
  local template=${1:-}
  if is_up; then echo "wine-env: already up ($state)"; return 0; fi
  if pid_alive "$(read_pid wineserver)" && [ -f "$state/env.sh" ]; then
    # Restarting it here would pull it away from the tests of the other
    # namespace; using it would put our sockets there.
    echo "wine-env: $state is up in another network namespace; stop it first or use an environment of your own" >&2
    exit 1
  fi
  stop_quiet
  exec 9>"$state/.lock"
  flock 9

  start_xvfb "$state"
  echo "wine-env: Xvfb on $DISPLAY"
  if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$WINEPREFIX/.zv-ready" ]; then
    if [ -n "$template" ]; then
      ensure_template "$template"
      rm -rf "$WINEPREFIX" "$WINEPREFIX.new"
      cp -a "$template/prefix" "$WINEPREFIX.new" && mv "$WINEPREFIX.new" "$WINEPREFIX"
    else
      echo "wine-env: creating Wine prefix $WINEPREFIX (takes a few seconds)"
      make_prefix "$state"
    fi
  fi

  : >"$state/wineserver.log"
  start_server
  start_system_processes
  write_env
  netns_id >"$state/netns"
  rm -rf "$state/appdefaults"
  flock -u 9; exec 9>&-
  echo "wine-env: up (prefix $WINEPREFIX, display $DISPLAY)"
}

stop_quiet() {
  if [ -d "$WINEPREFIX" ]; then "$WINESERVER64" -k >/dev/null 2>&1 || true; fi
  local p
  p=$(read_pid wineserver); pid_alive "$p" && kill "$p" 2>/dev/null || true
  p=$(read_pid xvfb); pid_alive "$p" && kill "$p" 2>/dev/null || true
  rm -f "$state/wineserver.pid" "$state/wineserver.start" "$state/xvfb.pid" "$state/xvfb.start" "$state/env.sh" "$state/netns"
}

# Starts the prefix's persistent server; its process id into wineserver.pid.
# Up once it has made its socket (in the server folder it works in): a
# program started before that would start a server of its own, which finds
# the lock taken and leaves that program without a server to talk to.
# ZV_WINESERVER_DEBUG=N runs it with -dN: its trace of every request goes to
# wineserver.log (testtools/server_requests.py was checked against it).
start_server() {
  "$WINESERVER64" -f -p ${ZV_WINESERVER_DEBUG:+-d"$ZV_WINESERVER_DEBUG"} >>"$state/wineserver.log" 2>&1 8>&- 9>&- &
  local pid=$! dir=""
  write_pid wineserver "$pid" "$state"
  for _ in $(seq 1 600); do
    pid_alive "$pid" || break
    dir=$(readlink "/proc/$pid/cwd" 2>/dev/null || true)
    case "$dir" in */server-*) [ -S "$dir/socket" ] && break ;; esac
    dir=""
    sleep 0.05
  done
  pid_alive "$pid" && [ -n "$dir" ] \
    || { echo "wine-env: wineserver did not come up (see $state/wineserver.log)" >&2; exit 1; }
}

# The prefix's system processes (services, the desktop process explorer.exe)
# start with the first program that needs them and inherit its output: start
# them detached, so no test's output pipe stays open after it ended.
start_system_processes() {
  "$WINE64" cmd /c exit </dev/null >/dev/null 2>&1 8>&- 9>&- || true
  ( "$WINE64" explorer.exe /desktop </dev/null >/dev/null 2>&1 8>&- 9>&- & )
}

reboot() {
  is_up || { echo "wine-env: not up ($state)" >&2; exit 1; }
  # The display and the base overrides are the environment's; every other
  # variable of the caller reaches what the restart starts.
  . "$state/env.sh"
  exec 9>"$state/.lock"
  flock 9
  local old
  old=$(read_pid wineserver)
  "$WINESERVER64" -k >/dev/null 2>&1 || true
  # (a server that has ended but is not yet reaped by its parent counts as gone)
  ended() { ! pid_alive "$1" || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }
  for _ in $(seq 1 600); do ended "$old" && break; sleep 0.05; done
  ended "$old" || { echo "wine-env: the old wineserver $old did not end" >&2; exit 1; }
  if [ -n "${ZV_REBOOT_DELETE_SERVICES:-}" ]; then
    # Each key block of system.reg runs from its "[path]" line to the next;
    # the services' own blocks and those of their subkeys go.
    awk -v names="$ZV_REBOOT_DELETE_SERVICES" '
      BEGIN { n = split(tolower(names), a, " "); for (i = 1; i <= n; i++) gone[a[i]] = 1 }
      /^\[/ {
        skip = 0; k = tolower($0)
        if (match(k, /^\[system\\\\(current)?controlset[0-9]*\\\\services\\\\[^\\\]]+/)) {
          name = substr(k, RSTART, RLENGTH); sub(/.*\\/, "", name)
          if (name in gone) skip = 1
        }
      }
      !skip { print }' "$WINEPREFIX/system.reg" >"$WINEPREFIX/system.reg.new"
    mv "$WINEPREFIX/system.reg.new" "$WINEPREFIX/system.reg"
  fi
  start_server
  "$WINE64" wineboot </dev/null >>"$state/reboot.log" 2>&1 8>&- 9>&- || { echo "wine-env: wineboot failed (see $state/reboot.log)" >&2; exit 1; }
  start_system_processes
  flock -u 9; exec 9>&-
  echo "wine-env: restarted ($WINEPREFIX)"
}

# The prefix of a "run" environment is the template's seen through an
# overlay (a mount namespace of the run's own, which everything the command
# starts shares): nothing is copied at its start (the template holds about
# 700 MB, mostly Wine's DLLs) nor removed at its end, and what the command
# changes lands in the state's upper/. Where no overlay can be mounted (no
# mount namespace for this user, a file system that cannot hold the upper
# directory, a template path an overlay cannot name) the prefix is a copy,
# as for "start".
overlay_mounted=""
mount_overlay() {
  local lower=$1
  overlay_mounted=""
  [ "${ZV_WINE_OVERLAY:-}" = ns ] || return 0
  case "$lower" in *[,:]*) return 0 ;; esac
  rm -rf "$WINEPREFIX" "$state/upper" "$state/work"
  mkdir -p "$WINEPREFIX" "$state/upper" "$state/work"
  # volatile: the upper directory is never synced (an unmount would wait for
  # the whole file system's writes, a second and more on a busy disk); what
  # a run leaves there is thrown away with it anyway.
  local o
  for o in ",volatile" ""; do
    if mount -t overlay zv-wine -o "lowerdir=$lower,upperdir=$state/upper,workdir=$state/work$o" "$WINEPREFIX" \
         2>/dev/null; then
      overlay_mounted=1
      return 0
    fi
  done
  rm -rf "$WINEPREFIX" "$state/upper" "$state/work"
}
unmount_overlay() {
  [ -n "$overlay_mounted" ] || return 0
  umount "$WINEPREFIX" 2>/dev/null || umount -l "$WINEPREFIX" 2>/dev/null || true
  overlay_mounted=""
  rm -rf "$state/upper" "$state/work"
}

run() {
  local template=$1; shift
  [ "${1:-}" = "--" ] && shift
  [ $# -ge 1 ] || usage
  ensure_template "$template"
  template=$(cd "$template" && pwd)
  if [ -z "${ZV_WINE_OVERLAY:-}" ]; then
    # Once, in a mount namespace of its own (private: its mounts reach no
    # other process); where there is none to be had, as it is.
    # The command is started again with the caller's overrides as they came
    # (this script has replaced them with the environment's base by now).
    if unshare -m true 2>/dev/null; then
      if [ -n "$caller_overrides_set" ]; then
        WINEDLLOVERRIDES=$caller_overrides ZV_WINE_OVERLAY=ns exec unshare -m "$0" run "$state" "$template" -- "$@"
      fi
      exec env -u WINEDLLOVERRIDES ZV_WINE_OVERLAY=ns unshare -m "$0" run "$state" "$template" -- "$@"
    fi
    ZV_WINE_OVERLAY=none
  fi
  local rc=0
  trap 'stop_quiet; unmount_overlay' EXIT
  trap 'exit 143' TERM INT
  stop_quiet # the environment is this command's: what an ended run left goes
  mount_overlay "$template/prefix"
  # (A run inside the command makes its own namespace again.)
  unset ZV_WINE_OVERLAY
  start "$template" >"$state/start.log" 2>&1 || { cat "$state/start.log" >&2; exit 1; }
  if [ -n "$caller_overrides_set" ]; then
    WINEDLLOVERRIDES=$caller_overrides ZV_WINE_STATE="$state" "$@" || rc=$?
  else
    env -u WINEDLLOVERRIDES ZV_WINE_STATE="$state" "$@" || rc=$?
  fi
  stop_quiet
  unmount_overlay
  trap - EXIT
  if [ "$rc" -eq 0 ] && [ -z "${ZV_KEEP_HOMES:-}" ]; then
    rm -rf "$state"
  else
    rm -rf "$WINEPREFIX"
  fi
  return "$rc"
}

case "$cmd" in
  start) start "${3:-}" ;;
  # (Under the state's lock: a stop never cuts into a start or a restart
  # under way.)
  stop) exec 9>"$state/.lock"; flock 9; stop_quiet; echo "wine-env: stopped ($state)" ;;
  status) is_up ;;
  env) is_up || { echo "wine-env: not up" >&2; exit 1; }; cat "$state/env.sh" ;;
  template) ensure_template "$state" ;;
  reboot) reboot ;;
  run) [ $# -ge 4 ] || usage; shift 2; template=$1; shift; run "$template" "$@"; exit $? ;;
  *) usage ;;
esac
