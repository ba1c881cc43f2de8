#!/usr/bin/env bash
# Throughput through HAProxy in front of the gateways: two engines in front
# of haldensim's upstream, one port each bound to the same exit, and two
# HAProxy instances with the packaged configuration (packaging/haproxy/),
# one with the first gateway only, one with both. Bulk downloads from a
# local target, in interleaved rounds (the order turned every round):
# straight to the first gateway's port, through HAProxy with one gateway and
# through HAProxy with two; medians of throughput and of HAProxy's CPU per
# GiB, throughput as a ratio to the straight one of the same run. Prints a
# Markdown report.
# Usage: bash bench/run.sh --haproxy [--rounds N] [--mib N] [--conns N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/common.sh"
# free_ports and local_haproxy_config, as the several-gateways test uses them.
source "$root/tests/packaging/test_lib.sh"
test_name="haproxy bench"
build="${HALDEN_BUILD_DIR:-$root/build}"
config="$root/packaging/haproxy/haldenrelay-gateways.cfg"

rounds=5
mib=1024
conns=8
bench_download_options 2 32 "$@"
command -v haproxy >/dev/null || { echo "haproxy is missing: run scripts/install-deps.sh test" >&2; exit 1; }

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=OFF >/dev/null
fi
cmake --build "$build" --target haldenengine haldensim -j2 >/dev/null

bench_workspace
target_port="$(free_ports 1)" || fail "no free ports"
bench_target_and_sim "$target_port"

# Gateway g: an engine with one port, bound to exit $exit_ip (the first
# gateway's choice).
declare -a gw_pid gw_port gw_api
exit_ip=""
for g in 1 2; do
  first="$(free_ports 2)" || fail "no free ports"
  gw_port[$g]="$first"
  gw_api[$g]=$((first + 1))
  HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" HALDEN_ENGINE_PASSWORD=bench-pw \
    HALDEN_API_KEY="$api_key" "$build/bin/haldenengine" --username bench --start-port "$first" --port-num 1 \
    --api-port "${gw_api[$g]}" --session "$session" >"$work/gateway$g.log" 2>&1 &
  gw_pid[$g]=$!
  pids+=($!)
  wait_port "${gw_api[$g]}"
  reply="$(curl -s -H @"$key_header" \
    "http://127.0.0.1:${gw_api[$g]}/v1/ips?port=$first&num=1&t=json${exit_ip:+&start=$exit_ip&end=$exit_ip}")"
  bound="$(field out_ip <<<"$reply")"
  [ -n "$bound" ] && [ "${exit_ip:-$bound}" = "$bound" ] || fail "gateway $g bound no port or another exit: $reply"
  exit_ip="$bound"
  wait_port "$first"
done

# HAProxy NAME GATEWAYS...: an instance with the packaged configuration on a
# port of its own, in front of those gateways; sets front_NAME, pid_NAME.
# Each has a stats page, to wait for its health checks.
start_haproxy() {
  local name="$1" front stats g servers=()
  shift
  front="$(free_ports 1)" || fail "no free ports"
  stats="$(free_ports 1)" || fail "no free ports"
  for g in "$@"; do servers+=("gateway$g:$((gw_port[g] - front)):${gw_api[g]}"); done
  local_haproxy_config "$config" "$work/$name.cfg" "$front" "$front" "${servers[@]}"
  printf 'global\n    maxconn 4096\n' >"$work/$name-global.cfg"
  printf 'listen stats\n    mode http\n    bind 127.0.0.1:%s\n    stats enable\n    stats uri /stats\n' "$stats" \
    >"$work/$name-stats.cfg"
  haproxy -db -f "$work/$name-global.cfg" -f "$work/$name.cfg" -f "$work/$name-stats.cfg" >"$work/haproxy-$name.log" 2>&1 &
  pids+=($!)
  printf -v "pid_$name" %s "$!"
  printf -v "front_$name" %s "$front"
  wait_for all_checked "$stats" || fail "HAProxy $name: the gateways' health checks do not pass"
}
# Whether every gateway of the HAProxy with stats port $1 passed its last
# health check (column 37 of the stats: L7OK).
all_checked() {
  local csv
  csv="$(curl -s "http://127.0.0.1:$1/stats;csv")"
  grep -q '^halden_gateways,gateway' <<<"$csv" &&
    [ -z "$(awk -F, '$1 == "halden_gateways" && $2 ~ /^gateway/ && $37 != "L7OK"' <<<"$csv")" ]
}
start_haproxy one 1
start_haproxy two 1 2

cpu_of() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.6f\n", s / 1e9 }'; }
bytes=$(( mib * 1024 * 1024 / conns ))
# measure PORT [PID]: one round of downloads through the port; prints MiB/s
# and, with the PID of an HAProxy, its CPU seconds per GiB.
measure() {
  local port="$1" pid="${2:-}" c0=0 c1=0 t0 t1 i p failed=0 cpids=()
  [ -z "$pid" ] || c0="$(cpu_of "$pid")"
  t0="$(date +%s.%N)"
  for ((i = 0; i < conns; i++)); do
    curl -s -o /dev/null --fail --proxy "socks5h://127.0.0.1:$port" "http://127.0.0.1:$target_port/bytes/$bytes" &
    cpids+=($!)
  done
  for p in "${cpids[@]}"; do wait "$p" || failed=1; done
  t1="$(date +%s.%N)"
  [ -z "$pid" ] || c1="$(cpu_of "$pid")"
  [ "$failed" = 0 ] || fail "a download through port $port failed"
  awk -v b="$((bytes * conns))" -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" \
    'BEGIN { gib = b / 1073741824; printf "%.1f %.4f\n", gib * 1024 / (t1 - t0), (c1 - c0) / gib }'
}
# The connections each gateway's port has taken.
connections() { port_connections "${gw_api[$1]}" "$key_header" "${gw_port[$1]}"; }

run_side() {  # SIDE: one round of it, appended to its file
  case "$1" in
    direct) measure "${gw_port[1]}" ;;
    one) measure "$front_one" "$pid_one" ;;
    two) measure "$front_two" "$pid_two" ;;
  esac >>"$work/$1"
}
run_side direct >/dev/null; run_side one; run_side two   # warm-up
: >"$work/direct"; : >"$work/one"; : >"$work/two"
g1_before="$(connections 1)" g2_before="$(connections 2)"
echo "Run: \`bash bench/run.sh --haproxy --rounds $rounds --mib $mib --conns $conns\` on $(nproc) cores, $(date -u +%Y-%m-%d), $(haproxy -v | head -n 1 | cut -d' ' -f1-3), load average at the start of the rounds: $(cut -d' ' -f1-3 /proc/loadavg)."
sides=(direct one two)
for ((r = 0; r < rounds; r++)); do
  for ((s = 0; s < 3; s++)); do run_side "${sides[$(((r + s) % 3))]}"; done
done
g1="$(( $(connections 1) - g1_before ))" g2="$(( $(connections 2) - g2_before ))"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
direct_rate="$(cut -d' ' -f1 "$work/direct" | median)"
echo
echo "### Through HAProxy ($conns parallel downloads of $mib MiB in all, SOCKS5, medians of $rounds interleaved rounds)"
echo
echo "| path | MiB/s | ratio to straight | HAProxy CPU s/GiB |"
echo "|---|---|---|---|"
echo "| straight to one gateway's port | $direct_rate | 1.000 | – |"
for side in one two; do
  rate="$(cut -d' ' -f1 "$work/$side" | median)"
  cpu="$(cut -d' ' -f2 "$work/$side" | median)"
  label="HAProxy, one gateway"
  [ "$side" = one ] || label="HAProxy, two gateways"
  awk -v l="$label" -v r="$rate" -v d="$direct_rate" -v c="$cpu" 'BEGIN { printf "| %s | %s | %.3f | %s |\n", l, r, r / d, c }'
done
echo
echo "Connections the gateways took in the rounds: gateway 1 $g1 (its straight rounds, HAProxy with one gateway and its share of two), gateway 2 $g2 (its share of two)."
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
