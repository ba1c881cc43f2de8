#!/usr/bin/env bash
# Installs the Debian packages one job needs, and nothing more:
#   install-deps.sh run     building and running the app (scripts/run.sh)
#   install-deps.sh test    building and running the test suite (scripts/test.sh)
#   install-deps.sh bench   the test set plus the peers the benchmark measures and
#                           the plotter of the soak bench
# Idempotent: packages already present are left alone. Nothing installed here
# leaves a service listening on the machine: v2ray (the benchmark's peer
# proxy) comes with a system service, which is kept from starting during the
# install and disabled; the benchmark runs an instance of its own. So is
# tinyproxy's (the short-request phase's reference), prometheus's (the
# tests use only its promtool, to check the engine's metrics and the alert
# rules of docs/gateway.md) and haproxy's (the several-gateways test and
# bench run their own).
set -euo pipefail

job="${1:-test}"

BUILD=(
  ca-certificates git curl build-essential g++ cmake ninja-build pkg-config ccache perl
  libboost1.81-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-private-dev qt6-declarative-dev qt6-svg-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qttest qtkeychain-qt6-dev
  libglib2.0-dev
)
# The desktop session pieces the app uses: a secret service for the sign-in
# record, and fonts for every language of the window.
RUN=(gnome-keyring dbus-daemon fonts-dejavu-core fonts-noto-cjk procps)
# at-spi2-core and python3-pyatspi: the window checked over the accessibility bus.
# gsettings-desktop-schemas, libglib2.0-bin and libkf5config-bin: the system
# proxy written to GNOME's settings and KDE's kioslaverc, and read back.
# lintian and debootstrap: the packages checked and installed into a clean
# Debian 12 (scripts/package-check.sh). python3-seccomp: the gateway's runner
# under its unit's system-call filter (tests/packaging). chromium: a real
# browser's page against the control API; util-linux's setpriv: a caller
# under another uid. prometheus: its promtool. haproxy: several gateways
# behind one port.
TEST=(xvfb xauth xdotool microsocks valgrind at-spi2-core python3-pyatspi
      gsettings-desktop-schemas libglib2.0-bin libkf5config-bin lintian debootstrap python3-seccomp
      chromium util-linux prometheus haproxy)
BENCH=(v2ray gnuplot-nox tinyproxy linux-perf)

case "$job" in
  run) PACKAGES=("${BUILD[@]}" "${RUN[@]}") ;;
  test) PACKAGES=("${BUILD[@]}" "${RUN[@]}" "${TEST[@]}") ;;
  bench) PACKAGES=("${BUILD[@]}" "${RUN[@]}" "${TEST[@]}" "${BENCH[@]}") ;;
  *) echo "usage: install-deps.sh run|test|bench" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Services of packages installed here must not start: a policy that refuses
# every start, for the length of the install only.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
remove_policy() { if [ "$own_policy" -eq 1 ]; then $SUDO rm -f "$policy"; fi; }
trap remove_policy EXIT

$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

# And they stay off at the next boot (only the ones installed just now: a
# service the user set up stays as it is).
units=()
for p in "${missing[@]}"; do
  [ "$p" = v2ray ] && units+=(v2ray.service v2ray@.service)
  [ "$p" = tinyproxy ] && units+=(tinyproxy.service)
  [ "$p" = prometheus ] && units+=(prometheus.service)
  [ "$p" = haproxy ] && units+=(haproxy.service)
done
[ "${#units[@]}" -gt 0 ] || exit 0
for unit in "${units[@]}"; do
  if command -v deb-systemd-helper >/dev/null 2>&1; then
    $SUDO deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true
  fi
  if command -v systemctl >/dev/null 2>&1; then
    $SUDO systemctl disable --now "$unit" >/dev/null 2>&1 || true
  fi
done
