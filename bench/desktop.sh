#!/usr/bin/env bash
# Desktop speed bench: haldensim with a catalogue large enough for the list,
# a private home and keyring (the App stores its sign-in there), and
# halden_desktop_bench, which runs the reference, a fresh-install start and a
# stored-sign-in start of the real window, then two starts with the engine
# linked into the host (one binds a port, the next times process start to
# the first request relayed through that replayed port), and prints a
# Markdown report. The engine's ports are free loopback ports picked per run.
# Usage: bash bench/desktop.sh [--xvfb] [--rows N] [--scroll-step PX]
#   --xvfb   an X server (Xvfb) with OpenGL through Mesa's llvmpipe, instead
#            of the offscreen platform with Qt Quick's software renderer.
# Builds halden_desktop_bench and haldensim in ${HALDEN_BUILD_DIR:-build}
# unless HALDEN_BENCH_NO_BUILD=1.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALDEN_BUILD_DIR:-$root/build}"
source "$root/bench/common.sh"

xvfb=0
rows=10000
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb) xvfb=1 ;;
    --rows) rows="$2"; args+=(--rows "$2"); shift ;;
    --scroll-step) args+=(--scroll-step "$2"); shift ;;
    *) echo "usage: bench/desktop.sh [--xvfb] [--rows N] [--scroll-step PX]" >&2; exit 2 ;;
  esac
  shift
done

if [ "${HALDEN_BENCH_NO_BUILD:-0}" != 1 ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=ON >/dev/null
  fi
  cmake --build "$build" --target halden_desktop_bench haldensim -j2 >/dev/null
fi

sandbox="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$sandbox"
}
trap cleanup EXIT
mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/config"
chmod 700 "$sandbox/runtime"

# Every load-more page brings new exits while the catalogue has more than
# the list's rows.
HALDENSIM_DEMO_PASSWORD=bench-pw "$build/bin/haldensim" --demo-user bench --exits "$((rows + 500))" \
  >"$sandbox/haldensim.log" 2>&1 &
sim_pid=$!
ready="$(sim_ready_line "$sandbox/haldensim.log")" || exit 1

export HALDEN_ACCOUNT_BASE_URL="$(sim_url "$ready" account)"
export HALDEN_RESOURCE_BASE_URL="$(sim_url "$ready" resource)"
export HALDEN_BENCH_USER=bench HALDEN_BENCH_PASSWORD=bench-pw
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/config"
export QT_QUICK_CONTROLS_STYLE="${QT_QUICK_CONTROLS_STYLE:-Basic}"
unset XDG_DATA_HOME

echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
bench=("$build/bin/halden_desktop_bench" "${args[@]}")
if [ "$xvfb" = 1 ]; then
  export QT_QPA_PLATFORM=xcb
  run=(xvfb-run -a -s "-screen 0 1600x1000x24" "${bench[@]}")
else
  export QT_QPA_PLATFORM=offscreen
  unset DISPLAY
  run=("${bench[@]}")
fi
dbus-run-session -- sh -c 'echo -n halden-bench | gnome-keyring-daemon --unlock >/dev/null 2>&1; exec "$@"' sh \
  "${run[@]}" 2> >(grep -v "Failed to set fd limit" >&2)
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
