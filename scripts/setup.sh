#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on a Debian 12
# machine. Safe to run again: apt and npm ci both converge.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev openssl libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  googletest libgtest-dev libgmock-dev
  fonts-noto-cjk
  xvfb xauth x11-utils xdotool imagemagick gdb iproute2 openbox dbus-daemon
  wine64 wine mingw-w64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  chromium webp
  clang-19 libclang-rt-19-dev
)
# Node may come with the machine image; Debian's own is the fallback.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f "$here/pages/package-lock.json" ]; then
  (cd "$here/pages" && npm ci --no-audit --no-fund --loglevel=error)
fi
