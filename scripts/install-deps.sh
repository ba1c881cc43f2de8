#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmark use.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  ca-certificates git curl build-essential g++ cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-private-dev qt6-declarative-dev qt6-svg-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qttest qtkeychain-qt6-dev
  xvfb xauth xdotool gnome-keyring dbus-daemon fonts-dejavu-core fonts-noto-cjk
  microsocks v2ray procps ccache valgrind perl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
