#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Kestrova.
# Idempotent: prints nothing and changes nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libssl-dev
  gstreamer1.0-plugins-good gstreamer1.0-libav
  libcurl4-openssl-dev libsecret-1-dev ca-certificates openssl libglib2.0-bin
  xvfb xauth dbus-x11 python3 util-linux
  gnome-keyring libsecret-tools dbus
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
