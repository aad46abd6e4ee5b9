#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Korvanta needs.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libxss-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev libidn2-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  xvfb xauth xdotool openbox x11-utils imagemagick
  dbus dbus-x11 python3 python3-dbus python3-gi
  minisign lintian openssl ca-certificates iproute2 util-linux desktop-file-utils nodejs bindfs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
