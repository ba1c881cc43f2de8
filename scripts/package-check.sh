#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian and installs them into
# a clean Debian 12 (a debootstrap chroot from the archive this machine's apt
# uses). First the gateway alone: it brings the engine package and no Qt or
# desktop library, and its runner, started as its unit starts it with the
# control API key its package wrote, relays a page from the build's
# haldensim. Then the desktop package: the installed app runs under Xvfb
# against the installed haldensim (the window comes up, a line is bound to
# port 30000 through the window, and a page comes through it). At the end it
# removes the packages again and checks that nothing is left. Needs root and
# debootstrap; without them it says so in one line and ends with status 0.
#
#   bash scripts/package-check.sh [BUILD_DIR]
#
# Downloaded packages are kept in $HALDEN_PACKAGE_CACHE (default
# /var/cache/haldenrelay-package-check), so a second run downloads nothing.
# The chroot and its mounts are removed at the end, also on failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${HALDEN_BUILD_DIR:-$root/build}}"

if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null 2>&1; then
  echo "package check: skipped (installing into a clean Debian 12 needs root and debootstrap)"
  exit 0
fi

started=$SECONDS
step() { echo "package check: [$((SECONDS - started)) s] $*"; }
fail() { echo "package check: FAILED after $((SECONDS - started)) s: $*" >&2; exit 1; }

cache="${HALDEN_PACKAGE_CACHE:-/var/cache/haldenrelay-package-check}"
mkdir -p "$cache/debootstrap" "$cache/apt"

# The packages.
step "building the packages in $build"
rm -f "$build"/haldenrelay*.deb
# What the packages hold, then CPack (the "package" target would build the
# tests as well).
{ cmake --build "$build" -j 2 --target haldenhost haldenengine haldensim halden_icons &&
  (cd "$build" && cpack -G DEB); } >"$build/package-check-cpack.log" 2>&1 ||
  { tail -n 40 "$build/package-check-cpack.log" >&2; fail "building the packages"; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
app_deb="$build/haldenrelay_${version}_${arch}.deb"
engine_deb="$build/haldenrelay-engine_${version}_${arch}.deb"
gateway_deb="$build/haldenrelay-gateway_${version}_all.deb"
debs=("$engine_deb" "$app_deb" "$gateway_deb")
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || fail "no package $(basename "$deb") (the packages are haldenrelay-engine_${version}_${arch}.deb, haldenrelay_${version}_${arch}.deb and haldenrelay-gateway_${version}_all.deb)"
done
step "$(for deb in "${debs[@]}"; do printf '%s: %s KiB  ' "$(basename "$deb")" "$(du -k "$deb" | cut -f1)"; done)"

# Only the package's own paths.
for deb in "${debs[@]}"; do
  outside="$(dpkg-deb -c "$deb" | awk '{print $6}' |
    grep -Ev '^\./($|usr/($|bin/|share/)|etc/($|haldenrelay/)|lib/($|systemd/($|system/)))' || true)"
  [ -z "$outside" ] || fail "$(basename "$deb") has files outside its paths: $outside"
done
gateway_files="$(dpkg-deb -c "$gateway_deb")"
grep -q '^-rw------- root/root .* ./etc/haldenrelay/gateway.env$' <<<"$gateway_files" ||
  fail "the gateway's settings file is not root's with mode 0600 in the package"
# The gateway stands on the engine package alone, which needs no Qt.
grep -q 'haldenrelay-engine (= ' <<<"$(dpkg-deb -f "$gateway_deb" Depends)" || fail "the gateway does not depend on the engine package"
if grep -Eo '(^|, )haldenrelay( |,|$)' <<<"$(dpkg-deb -f "$gateway_deb" Depends)"; then fail "the gateway depends on the desktop package"; fi
if grep -Ei 'qt|qml' <<<"$(dpkg-deb -f "$engine_deb" Depends)"; then fail "the engine package depends on Qt"; fi

if command -v lintian >/dev/null 2>&1; then
  step "lintian"
  lintian --fail-on error --allow-root "${debs[@]}" || fail "lintian reports errors"
else
  step "lintian is not installed; the packages are not linted"
fi

# A clean Debian 12 from this machine's archive.
mirror="$(awk '/^URIs:/ && !m {m=$2} END {print m}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
if [ -z "$mirror" ]; then
  mirror="$(awk '$1 == "deb" && $3 ~ /^bookworm$/ {print $2; exit}' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)"
fi
[ -n "$mirror" ] || fail "no Debian archive in this machine's apt sources"

chroot_dir="$(mktemp -d /var/tmp/haldenrelay-package-check.XXXXXX)"
# It is the root directory of the chroot: every user there walks through it.
chmod 755 "$chroot_dir"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  # Nothing of this machine may still be mounted below the chroot when it
  # is removed.
  if findmnt -rn -o TARGET | grep -q "^$chroot_dir/"; then
    echo "package check: mounts left under $chroot_dir; not removing it" >&2
  else
    rm -rf --one-file-system "$chroot_dir"
  fi
}
trap cleanup EXIT
mount_in() {  # mount_in TARGET ARGS...: mounts and remembers it
  local target="$chroot_dir$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

step "debootstrap bookworm from $mirror"
timeout 600 debootstrap --variant=minbase --cache-dir="$cache/debootstrap" bookworm "$chroot_dir" "$mirror" \
  >"$build/package-check-debootstrap.log" 2>&1 ||
  { tail -n 30 "$build/package-check-debootstrap.log" >&2; fail "debootstrap"; }

# The same suites as this machine (the build's libraries may come from the
# updates), from the Debian entries of its sources.
rm -f "$chroot_dir/etc/apt/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -q '^Suites: *bookworm' "$f" && cp "$f" "$chroot_dir/etc/apt/sources.list.d/"
done
if [ -f /etc/apt/sources.list ]; then
  grep -E '^deb .* bookworm' /etc/apt/sources.list >"$chroot_dir/etc/apt/sources.list" || true
fi
# Services of packages installed in the chroot never start.
printf '#!/bin/sh\nexit 101\n' >"$chroot_dir/usr/sbin/policy-rc.d"
chmod 755 "$chroot_dir/usr/sbin/policy-rc.d"

mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /var/cache/apt/archives --bind "$cache/apt"
mkdir -p "$chroot_dir/dev/shm"
in_chroot() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

mkdir -p "$chroot_dir/tmp/packages" "$chroot_dir/tmp/checks"
cp "${debs[@]}" "$chroot_dir/tmp/packages/"
# The checks, and the build's haldensim: the gateway is checked without the
# desktop package, which holds the installed one.
cp "$root/tests/app/e2e/e2e_lib.sh" "$root/tests/app/e2e/e2e_bind_port.sh" "$root/tests/packaging/gateway_service.sh" \
   "$root/tests/packaging/test_lib.sh" "$build/bin/haldensim" "$chroot_dir/tmp/checks/"
# apt_install NAME...: installs packages (a path under /tmp/packages for ours)
apt_install() {
  timeout 900 chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "$@" >>"$build/package-check-apt.log" 2>&1 ||
    { tail -n 30 "$build/package-check-apt.log" >&2; fail "apt-get install $*"; }
}
package_file() { echo "/tmp/packages/$(basename "$1")"; }

step "installing the gateway alone with apt"
timeout 300 chroot "$chroot_dir" apt-get update -q >"$build/package-check-apt.log" 2>&1 || { tail -n 20 "$build/package-check-apt.log" >&2; fail "apt-get update"; }
# The gateway and the engine package it needs (apt takes that from the file
# given, there being no archive of ours), and curl for the check.
apt_install "$(package_file "$gateway_deb")" "$(package_file "$engine_deb")" curl

step "checking the gateway's installation: the runner, and no Qt or desktop library"
[ -x "$chroot_dir/usr/bin/haldenengine" ] || fail "/usr/bin/haldenengine is not installed"
for f in /lib/systemd/system/haldenrelay-gateway.service /etc/haldenrelay/ports.conf \
         /usr/share/doc/haldenrelay-gateway/examples/haproxy.cfg; do
  [ -f "$chroot_dir$f" ] || fail "$f is not installed"
done
for f in /usr/bin/haldenhost /usr/bin/haldensim; do
  [ ! -e "$chroot_dir$f" ] || fail "installing the gateway installed $f"
done
! in_chroot dpkg -s haldenrelay >/dev/null 2>&1 || fail "installing the gateway installed the desktop package"
desktop_libraries="$(in_chroot dpkg-query -W -f='${Package}\n' | grep -Ei '^(libqt|qt6-|qml6-|libgl1|libx11-|libwayland-|libxcb)' || true)"
[ -z "$desktop_libraries" ] || fail "installing the gateway installed desktop libraries: $(tr '\n' ' ' <<<"$desktop_libraries")"
linked="$(in_chroot ldd /usr/bin/haldenengine)" || fail "ldd /usr/bin/haldenengine: $linked"
! grep -q 'not found' <<<"$linked" || fail "the runner lacks libraries: $(grep 'not found' <<<"$linked")"
! grep -qi 'qt' <<<"$linked" || fail "the runner links Qt: $(grep -i qt <<<"$linked")"
step "$(in_chroot dpkg-query -W -f='${Package}\n' | wc -l) packages in the chroot with the gateway, none of Qt; the runner links $(wc -l <<<"$linked") libraries"
settings="$chroot_dir/etc/haldenrelay/gateway.env"
[ "$(stat -c '%a %U %G' "$settings")" = "600 root root" ] ||
  fail "the gateway's settings file is not root's with mode 0600"
# The control API's key: written on installation, shown nowhere, kept by a
# reinstallation (an upgrade's configure step), made anew by
# dpkg-reconfigure once emptied.
api_key() { sed -n 's/^HALDEN_API_KEY=//p' "$settings"; }
installed_key="$(api_key)"
grep -Eqx '[0-9a-f]{64}' <<<"$installed_key" || fail "installing the gateway wrote no control API key into its settings file"
! grep -qF "$installed_key" "$build/package-check-apt.log" || fail "installing the gateway printed its control API key"
in_chroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall /tmp/packages/"$(basename "$gateway_deb")" \
  >>"$build/package-check-apt.log" 2>&1 || { tail -n 20 "$build/package-check-apt.log" >&2; fail "reinstalling the gateway"; }
[ "$(api_key)" = "$installed_key" ] || fail "reinstalling the gateway changed its control API key"
sed -i 's/^HALDEN_API_KEY=.*/HALDEN_API_KEY=/' "$settings"
in_chroot env DEBIAN_FRONTEND=noninteractive dpkg-reconfigure haldenrelay-gateway >"$build/package-check-reconfigure.log" 2>&1 ||
  { cat "$build/package-check-reconfigure.log" >&2; fail "dpkg-reconfigure haldenrelay-gateway"; }
new_key="$(api_key)"
grep -Eqx '[0-9a-f]{64}' <<<"$new_key" && [ "$new_key" != "$installed_key" ] ||
  fail "dpkg-reconfigure made no new control API key"
! grep -qF "$new_key" "$build/package-check-reconfigure.log" "$build/package-check-apt.log" ||
  fail "dpkg-reconfigure printed the control API key"
[ "$(stat -c '%a %U %G' "$settings")" = "600 root root" ] ||
  fail "the gateway's settings file is not root's with mode 0600 after a new key"
in_chroot getent passwd haldenrelay >/dev/null || fail "the gateway's system user was not created"
if compgen -G "$chroot_dir/etc/systemd/system/*.wants/haldenrelay-gateway.service" >/dev/null; then
  fail "installing the gateway enabled its service"
fi

step "the gateway's runner as its unit starts it, against the build's haldensim"
timeout 120 chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  bash /tmp/checks/gateway_service.sh --unit /lib/systemd/system/haldenrelay-gateway.service \
  --env-template /etc/haldenrelay/gateway.env --sim /tmp/checks/haldensim || fail "the gateway"

step "installing the desktop package with apt"
# And what the app's check drives it with (an X server, xdotool, a D-Bus
# session with a keyring).
apt_install "$(package_file "$app_deb")" xvfb xauth xdotool dbus-daemon gnome-keyring fonts-dejavu-core
for f in /usr/bin/haldenhost /usr/bin/haldensim; do
  [ -x "$chroot_dir$f" ] || fail "$f is not installed"
done
for f in /usr/share/applications/com.haldenrelay.HaldenRelay.desktop \
         /usr/share/metainfo/com.haldenrelay.HaldenRelay.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/com.haldenrelay.HaldenRelay.svg \
         /usr/share/icons/hicolor/48x48/apps/com.haldenrelay.HaldenRelay.png; do
  [ -f "$chroot_dir$f" ] || fail "$f is not installed"
done

step "the installed app under Xvfb against the installed haldensim"
timeout 300 chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  bash /tmp/checks/e2e_bind_port.sh /usr/bin || fail "the installed app"

step "removing the packages"
in_chroot env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q haldenrelay-gateway haldenrelay haldenrelay-engine \
  >>"$build/package-check-apt.log" 2>&1 || { tail -n 20 "$build/package-check-apt.log" >&2; fail "apt-get purge"; }
for f in /usr/bin/haldenhost /usr/bin/haldenengine /usr/bin/haldensim /usr/share/applications/com.haldenrelay.HaldenRelay.desktop \
         /lib/systemd/system/haldenrelay-gateway.service /etc/haldenrelay; do
  [ ! -e "$chroot_dir$f" ] || fail "$f is left after the packages were purged"
done
step "passed"
