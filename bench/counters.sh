#!/usr/bin/env bash
# What the per-port traffic counters cost on the relay path: two engines in
# front of haldensim's upstream, one counting (the default) and one with
# HALDEN_PORT_COUNTERS=0, each with one extracted port. Bulk downloads from a
# local target through each port in interleaved rounds (the order swapped
# every round); medians of throughput and of the engine's CPU per GiB, and
# the ratio counting / not counting. Prints a Markdown report.
# With --log the two engines both count, one keeping the connection log (the
# default) and one with the log switched off (POST /api/connection_log
# keep=false). With --baseline ENGINE the engine of this build is compared
# with another build's runner (e.g. one built from an earlier commit), both
# as they start.
# Usage: bash bench/run.sh --counters [--log | --baseline ENGINE] [--rounds N] [--mib N] [--conns N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/common.sh"
build="${HALDEN_BUILD_DIR:-$root/build}"

rounds=7
mib=1024
conns=1
compare=counters
baseline=""
case "${1:-}" in
  --log) compare=log; shift ;;
  --baseline)
    compare=baseline
    baseline="$(realpath "${2:-}" 2>/dev/null)" || true
    [ -x "$baseline" ] || { echo "--baseline needs an engine runner to compare with" >&2; exit 2; }
    shift 2 ;;
esac
bench_download_options 1 16 "$@"

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=OFF >/dev/null
fi
cmake --build "$build" --target haldenengine haldensim -j2 >/dev/null

bench_workspace
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# The download target (/bytes/N).
target_port="$(free_port)"
bench_target_and_sim "$target_port"

# start_engine NAME BINARY COUNTERS LOG: starts an engine (LOG: keep or off)
# and extracts one port; sets engine_pid and engine_port.
start_engine() {
  local api first reply
  api="$(free_port)"
  first="$(free_port)"
  HALDEN_PORT_COUNTERS="$3" HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" \
    HALDEN_ENGINE_PASSWORD=bench-pw HALDEN_API_KEY="$api_key" "$2" --username bench \
    --start-port "$first" --port-num 1 --api-port "$api" --session "$session" >"$work/engine-$1.log" 2>&1 &
  engine_pid=$!
  pids+=("$engine_pid")
  wait_port "$api"
  if [ "$4" = off ]; then
    reply="$(curl -s -H @"$key_header" --data keep=false "http://127.0.0.1:$api/api/connection_log")"
    grep -q '"keep":false' <<<"$reply" || { echo "switching the connection log off failed: $reply" >&2; exit 1; }
  fi
  engine_port="$(free_port)"
  reply="$(curl -s -H @"$key_header" "http://127.0.0.1:$api/v1/ips?port=$engine_port&num=1&t=json")"
  grep -q '"code":1' <<<"$reply" || { echo "extracting a port failed: $reply" >&2; exit 1; }
  wait_port "$engine_port"
}
# "on" is the engine whose cost is measured, "off" the one without it.
this="$build/bin/haldenengine"
case "$compare" in
  counters)
    on_name="counting (default)" off_name="not counting (HALDEN_PORT_COUNTERS=0)"
    start_engine on "$this" 1 keep && on_pid=$engine_pid on_port=$engine_port
    start_engine off "$this" 0 keep && off_pid=$engine_pid off_port=$engine_port ;;
  log)
    on_name="keeping the connection log (default)" off_name="connection log off (keep=false)"
    start_engine on "$this" 1 keep && on_pid=$engine_pid on_port=$engine_port
    start_engine off "$this" 1 off && off_pid=$engine_pid off_port=$engine_port ;;
  baseline)
    on_name="this build" off_name="baseline ($baseline)"
    start_engine on "$this" 1 keep && on_pid=$engine_pid on_port=$engine_port
    start_engine off "$baseline" 1 keep && off_pid=$engine_pid off_port=$engine_port ;;
esac

# CPU time of all the engine's threads in seconds, from the scheduler's
# nanosecond counts (the clock ticks of /proc/PID/stat are too coarse here).
cpu_of() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.6f\n", s / 1e9 }'; }
bytes=$(( mib * 1024 * 1024 / conns ))

# measure PID PORT: one round through the port; prints "MiB/s cpu_s_per_GiB".
measure() {
  local pid="$1" port="$2" c0 c1 t0 t1 i
  c0="$(cpu_of "$pid")"
  t0="$(date +%s.%N)"
  local cpids=()
  for ((i = 0; i < conns; i++)); do
    curl -s -o /dev/null --fail --proxy "socks5h://127.0.0.1:$port" "http://127.0.0.1:$target_port/bytes/$bytes" &
    cpids+=($!)
  done
  local failed=0
  for p in "${cpids[@]}"; do wait "$p" || failed=1; done
  t1="$(date +%s.%N)"
  c1="$(cpu_of "$pid")"
  [ "$failed" = 0 ] || { echo "a download through port $port failed" >&2; return 1; }
  awk -v b="$((bytes * conns))" -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" \
    'BEGIN { gib = b / 1073741824; printf "%.1f %.4f\n", gib * 1024 / (t1 - t0), (c1 - c0) / gib }'
}

measure "$on_pid" "$on_port" >/dev/null   # warm-up, both sides
measure "$off_pid" "$off_port" >/dev/null
: >"$work/on"
: >"$work/off"
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then order="on off"; else order="off on"; fi
  for side in $order; do
    if [ "$side" = on ]; then measure "$on_pid" "$on_port" >>"$work/on"; else measure "$off_pid" "$off_port" >>"$work/off"; fi
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
on_rate="$(cut -d' ' -f1 "$work/on" | median)"
off_rate="$(cut -d' ' -f1 "$work/off" | median)"
on_cpu="$(cut -d' ' -f2 "$work/on" | median)"
off_cpu="$(cut -d' ' -f2 "$work/off" | median)"

case "$compare" in
  counters) what="Per-port counters"; how="" ;;
  log) what="The connection log"; how=" --log" ;;
  baseline) what="This build against a baseline"; how=" --baseline ENGINE" ;;
esac
echo "Run: \`bash bench/run.sh --counters$how --rounds $rounds --mib $mib --conns $conns\` on $(nproc) cores, $(date -u +%Y-%m-%d), load average at the start of the rounds: $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "### $what on the relay path ($conns download(s) of $mib MiB in all, medians of $rounds interleaved rounds)"
echo
echo "| engine | MiB/s | engine CPU s/GiB |"
echo "|---|---|---|"
echo "| $on_name | $on_rate | $on_cpu |"
echo "| $off_name | $off_rate | $off_cpu |"
awk -v a="$on_rate" -v b="$off_rate" -v c="$on_cpu" -v d="$off_cpu" \
  'BEGIN { printf "| ratio first / second | %.3f | %.3f |\n", a / b, c / d }'
echo
echo "Target: throughput ratio ≥ 0.97, CPU ratio ≤ 1.03."
