#!/usr/bin/env bash
# Installs stand-in DLLs of sim/ into the build tree's Wine prefix and chooses
# them for the named programs with a per-program DLL override (Wine uses a DLL
# of ours only with an override, also when it lies in system32).
#
#   install-sim-dlls.sh --state DIR --dll FILE [--dll FILE...]
#                       --override NAME [--override NAME...] [PROGRAM.exe...]
#
#   --dll FILE       copied into the prefix's C:\windows\system32 when it differs
#   --override NAME  DLL name (without .dll) set to "native" in
#                    HKCU\Software\Wine\AppDefaults\PROGRAM.exe\DllOverrides
#
# Idempotent and cheap: unchanged DLLs are not copied, and the overrides are
# written once per prefix (markers in the prefix), in one registry import.
# Starts the environment like tools/wine-run when it is not up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=${ZV_WINE_STATE:-}
dlls=()
overrides=()
while [ $# -gt 0 ]; do
  case "$1" in
    --state) state=$2; shift 2 ;;
    --dll) dlls+=("$2"); shift 2 ;;
    --override) overrides+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ -n "$state" ] || { echo "install-sim-dlls: no state directory (--state or ZV_WINE_STATE)" >&2; exit 2; }

mkdir -p "$state"
if ! "$here/wine-env.sh" status "$state"; then
  exec 8>"$state/.startlock"
  flock 8
  "$here/wine-env.sh" status "$state" || "$here/wine-env.sh" start "$state" >&2 8>&-
  flock -u 8
  exec 8>&-
fi
. "$state/env.sh"

exec 7>"$state/.simdll-lock"
flock 7

system32="$WINEPREFIX/drive_c/windows/system32"
for dll in "${dlls[@]}"; do
  [ -f "$dll" ] || { echo "install-sim-dlls: $dll is missing (build it first)" >&2; exit 1; }
  target="$system32/$(basename "$dll" | tr 'A-Z' 'a-z')"
  if ! cmp -s "$dll" "$target"; then
    cp "$dll" "$target.tmp.$$" && mv -f "$target.tmp.$$" "$target"
    echo "install-sim-dlls: installed $(basename "$dll")"
  fi
done

markers="$WINEPREFIX/.zv-sim-overrides"
mkdir -p "$markers"
reg="$state/sim-overrides.reg"
todo=()
for exe in "$@"; do
  for name in "${overrides[@]}"; do
    [ -f "$markers/$exe.$name" ] || todo+=("$exe:$name")
  done
done
if [ ${#todo[@]} -gt 0 ]; then
  {
    printf 'Windows Registry Editor Version 5.00\r\n'
    for item in "${todo[@]}"; do
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\DllOverrides]\r\n"%s"="native"\r\n' \
        "${item%%:*}" "${item##*:}"
    done
  } > "$reg"
  # The lock is not handed on: programs of the prefix that regedit may start
  # (services) outlive this script.
  "$WINELOADER" regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1 7>&-
  for item in "${todo[@]}"; do touch "$markers/${item%%:*}.${item##*:}"; done
  echo "install-sim-dlls: ${#todo[@]} override(s) written"
fi
