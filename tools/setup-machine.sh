#!/usr/bin/env bash
# Installs what the build and the Wine test environment need, when it is missing.
# Idempotent: a machine that has everything is left alone.
set -euo pipefail

PKGS=(
  wine64 fonts-wine
  libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1 libxfixes3
  xvfb xauth x11-utils xdotool imagemagick socat lrzsz xcompmgr
  g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32 mingw-w64-tools libwine-dev
  cmake make ninja-build ccache googletest python3 python3-serial iproute2
  g++ libgtest-dev zlib1g-dev
  clang libclang-rt-14-dev llvm
  libcap2 libedit2 libgnutls30 libnettle8 libseccomp2
  chromium
  efax mgetty-fax netpbm libtiff-tools
  pppoe ppp
  iperf3 hping3 nmap tshark python3-scapy
  user-mode-linux kmod iputils-ping slirp
)
# g++: the build machine's own compiler, for the checks that compile the
# pure protocol and parsing code natively (libgtest-dev: their googletest
# cases; zlib1g-dev: the native benchmarks' zlib reference); clang with its run-time libraries
# and llvm (llvm-cov): the native fuzz build (tools/run-fuzz.sh); xcompmgr: the
# compositor of the translucency tests of the skin windows; lrzsz: the
# ZMODEM transfer over a call (sz on the COM port, rz at the far end); the
# libraries of chronyd; chromium: reads the connection report as a browser
# would. efax, mgetty-fax (sendfax, pbm2g3,
# g32pbm, sff2g3), netpbm and libtiff-tools: real fax programs on a
# COM port and independent decoders of the pages they move.
# pppoe (pppoe-server, pppoe-relay) and ppp (pppd): the access concentrator of
# the DSL tests, in network namespaces the tests create. iperf3, hping3,
# nmap (nping), tshark and python3-scapy: the traffic, the scanners, the
# decoder and the scripted frames of the IP tests over a DSL session, all
# inside those namespaces.
# user-mode-linux (a kernel with ppp_async, which the machine's kernel lacks),
# kmod (modprobe inside it) and iputils-ping: the dial-up client of the PPP
# tests is pppd in a user-mode Linux on a pty; slirp (slirp-fullbolt): the PPP
# server with an IP stack at the far end of the call.
#
# chronyd, the NTP server of the time-synchronisation tests, comes from
# Debian's chrony package unpacked into CHRONY_DIR, not installed: installing
# it would start its service, which sets the machine's clock. The tests run it
# with -x (it never touches the clock) inside their namespace.
CHRONY_DIR=${ZV_CHRONY_DIR:-/opt/zorv/chrony}

chrony_unpack() {
  [ -x "$CHRONY_DIR/usr/sbin/chronyd" ] && return 0
  local tmp
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download -q chrony >/dev/null 2>&1) && \
     ! { ${SUDO:-} apt-get update -q >/dev/null 2>&1 && (cd "$tmp" && apt-get download -q chrony >/dev/null 2>&1); }; then
    rm -rf "$tmp"; echo "setup-machine: cannot download the chrony package" >&2; exit 1
  fi
  ${SUDO:-} mkdir -p "$CHRONY_DIR"
  ${SUDO:-} dpkg-deb -x "$tmp"/chrony_*.deb "$CHRONY_DIR"
  rm -rf "$tmp"
  [ -x "$CHRONY_DIR/usr/sbin/chronyd" ] || { echo "setup-machine: chronyd missing after unpacking" >&2; exit 1; }
  echo "setup-machine: chronyd unpacked into $CHRONY_DIR"
}

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null; then SUDO="sudo"; fi
  chrony_unpack
  echo "setup-machine: all packages present"
  exit 0
fi

echo "setup-machine: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null; then SUDO="sudo"; else
    echo "setup-machine: need root (or sudo) to install: ${missing[*]}" >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# apt's output goes to a log; its last lines are shown when a step fails.
log=${ZV_SETUP_LOG:-${TMPDIR:-/tmp}/zorv-setup-machine.log}
: >"$log"
apt_step() {
  if ! "$@" >>"$log" 2>&1; then
    echo "setup-machine: failed: $*" >&2
    echo "---- last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}
apt_step $SUDO apt-get update -q
# No recommends: they would pull 32-bit Wine packages that cannot run here.
apt_step $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

for tool in /usr/lib/wine/wine64 /usr/lib/wine/wineserver64 x86_64-w64-mingw32-g++-win32 i686-w64-mingw32-g++-win32 \
            Xvfb g++ ccache /usr/sbin/ip clang++ llvm-cov; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "setup-machine: $tool still missing after install" >&2; exit 1; }
done
chrony_unpack
echo "setup-machine: done"
