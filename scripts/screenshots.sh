#!/usr/bin/env bash
# Renders every page and dialog at 1250 x 810 against haldensim's seeded data
# (with the engine runner binding a port) into docs/screenshots/: the ISP
# pages, then the long-term mode, the account and other dialogs, the
# forward-all dialogs and the settings page in English and Traditional Chinese,
# a port as the system proxy: marked in the port list, its row while the
# desktop's setting is being changed, its row menu, and the tray menu drawn
# from the same menu data; and the Connections view with its traffic graph.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALDEN_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=ON -DHALDEN_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target halden_screenshots haldensim haldenengine
sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/runtime" && chmod 700 "$sandbox/runtime"
mkdir -p "$root/docs/screenshots"
HOME="$sandbox" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/config" \
  QT_QPA_PLATFORM=offscreen QT_QUICK_CONTROLS_STYLE=Basic \
  "$build/bin/halden_screenshots" "$root/docs/screenshots" | grep '^screenshots:'
