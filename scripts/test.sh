#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs the whole test
# suite headless (offscreen Qt, the real keychain in a private D-Bus session).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALDEN_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh" test

# Coroutine forms that g++ 12 miscompiles (docs/DEVELOPING.md).
perl "$root/scripts/check-coroutine-forms.pl"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=ON -DHALDEN_BUILD_TESTS=ON
cmake --build "$build" -j "$(nproc)"

# Private home, runtime and config dirs: tests never touch a user's settings
# or keychain.
sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/config"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/config"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY

cd "$build"
dbus-run-session -- sh -c 'echo -n halden-ci | gnome-keyring-daemon --unlock >/dev/null 2>&1; exec ctest --output-on-failure --timeout 300 -j 2' 2> >(grep -v "Failed to set fd limit" >&2)

# The Debian packages, installed into a clean Debian 12 and run there (root
# and debootstrap only; otherwise one line says it was skipped).
bash "$root/scripts/package-check.sh" "$build"

# The engine, the stand-in and their tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (a second build folder, no Qt).
asan="${HALDEN_ASAN_BUILD_DIR:-$root/build-asan}"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALDEN_BUILD_DESKTOP=OFF \
      -DHALDEN_BUILD_TESTS=ON -DHALDEN_SANITIZE=ON
cmake --build "$asan" -j "$(nproc)"
cd "$asan"
ASAN_OPTIONS="abort_on_error=0:detect_stack_use_after_return=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/ubsan.supp" \
  ctest --output-on-failure --timeout 300 -j 2

