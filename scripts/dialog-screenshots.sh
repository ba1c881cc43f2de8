#!/usr/bin/env bash
# Renders the long-term pages, the account dialogs, the other dialogs and the
# settings page in English and traditional Chinese into docs/screenshots/,
# against haldensim's seeded data (offscreen, 1250 x 810).
# Expects a configured build (scripts/test.sh makes one).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALDEN_BUILD_DIR:-$root/build}"

cmake --build "$build" -j 2 --target tst_dialogs

sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/config" "$root/docs/screenshots"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/config"
export QT_QPA_PLATFORM=offscreen QT_QUICK_CONTROLS_STYLE=Basic
export HALDEN_SCREENSHOT_DIR="$root/docs/screenshots"
unset DISPLAY

"$build/bin/tst_dialogs" Screenshots::test_screenshots
