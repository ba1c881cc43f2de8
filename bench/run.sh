#!/usr/bin/env bash
# Proxy-port benchmark on loopback: direct to a local target, one hop through
# microsocks, and the engine in front of that same microsocks (SOCKS5, CONNECT,
# plain HTTP). Prints a Markdown report. Usage: bash bench/run.sh [--phases cpu,throughput,rate,memory]
# Builds haldenengine and halden_bench in ${HALDEN_BUILD_DIR:-build} if needed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALDEN_BUILD_DIR:-$root/build}"

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=OFF >/dev/null
fi
cmake --build "$build" --target haldenengine halden_bench -j2 >/dev/null

# 2,000 held connections need about 4 descriptors each across the processes.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 12000 ]; then
  echo "warning: descriptor limit $(ulimit -n); the idle-connection figure may hold fewer than 2,000" >&2
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

ms_port="$(free_port)"
api_port="$(free_port)"
engine_port="$(free_port)"

# The relay name the engine composes for the binding halden_bench makes.
microsocks -i 127.0.0.1 -p "$ms_port" -u "bench-US-Dallas-b1-s1-k1-21600-198.51.100.7-1" -P bench-pw \
  >"$work/microsocks.log" 2>&1 &
pids+=($!)
ms_pid=$!

HALDEN_RESOURCE_BASE_URL="http://127.0.0.1:$(free_port)" HALDEN_ALLOWED_PEERS="127.0.0.0/8,::1/128" \
  "$build/bin/haldenengine" --username bench --password bench-pw --start-port "$engine_port" --port-num 1 \
  --api-port "$api_port" --session k1 >"$work/engine.log" 2>&1 &
pids+=($!)
engine_pid=$!

wait_port "$ms_port"
wait_port "$api_port"

echo "Run: \`bash bench/run.sh\` on $(nproc) cores, $(date -u +%Y-%m-%d)."
echo
if [ -n "${HALDEN_BENCH_PERF:-}" ]; then
  perf record -g -o "$HALDEN_BENCH_PERF" -p "$engine_pid" >/dev/null 2>&1 &
  perf_pid=$!
fi
timeout 280 "$build/bin/halden_bench" --engine-pid "$engine_pid" --microsocks-pid "$ms_pid" \
  --microsocks-port "$ms_port" --engine-port "$engine_port" --api-port "$api_port" "$@"
if [ -n "${perf_pid:-}" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
