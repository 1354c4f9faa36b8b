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
  chromium
  fonts-noto-cjk
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-x fonts-noto-mono
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-chi-tra tesseract-ocr-eng
  gnome-keyring libsecret-tools dbus
  libcairo2-dev
  python3-pil python3-numpy fonts-arphic-uming fonts-arphic-ukai fonts-wqy-zenhei fonts-wqy-microhei
  fonts-dejavu-core fonts-liberation2 fonts-urw-base35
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
  # libcurl4-openssl-dev always goes in the same call: alone, libtesseract-dev lets apt satisfy
  # its libcurl-dev dependency with another flavour and remove the OpenSSL one.
  apt-get install -y -qq "${missing[@]}" libcurl4-openssl-dev >/dev/null
  if ! dpkg-query -W -f='${Status}' libcurl4-openssl-dev 2>/dev/null | grep -q 'install ok installed'; then
    echo "setup: libcurl4-openssl-dev was removed; install it again" >&2
    exit 1
  fi
fi

# Node 20.19+ and npm come with the machine (Debian 12's own nodejs is too old for the test tools).
"$(dirname "$0")/web-deps.sh"
