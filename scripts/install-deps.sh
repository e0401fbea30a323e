#!/usr/bin/env bash
# Installs every package the build, the tests and the demo need, from Debian's archive.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsqlite3-dev sqlite3
  libjsoncpp-dev
  libsimdjson-dev   # the download reads list pages with its on-demand API
  libtinyxml-dev
  libcrypto++-dev
  libxxhash-dev   # the download's change check of each list's answers
  gsoap libgsoap-dev
  libssl-dev ca-certificates zlib1g-dev   # gSOAP with TLS: its header includes zlib.h
  libgoogle-glog-dev
  libsimpleini-dev libicu-dev   # SimpleIni's wide form converts through ICU
  libgtest-dev libgmock-dev
  clang-14 libclang-rt-14-dev llvm-14   # the fuzz build: clang, libFuzzer and the sanitizers' runtime, the symbolizer
  iproute2 procps
  dpkg-dev systemd   # the package: cpack reads its dependencies with dpkg-shlibdeps; systemctl enables the unit
  libwebkit2gtk-4.1-dev   # the client's window (WebKitGTK on GTK 3)
  xvfb xauth   # a virtual X server for the window's tests and ./run.sh --screenshots
  fonts-wqy-microhei   # a CJK font, so that the pages' Chinese texts render
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
