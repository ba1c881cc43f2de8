#!/usr/bin/env bash
# Proxy-port benchmark on loopback: direct to a local target, one hop through
# an upstream SOCKS5 server (microsocks, and haldensim's upstream), the engine
# in front of that same upstream (SOCKS5, CONNECT, plain HTTP), and v2ray (from
# Debian, scripts/install-deps.sh bench) as a peer proxy in front of haldensim's
# upstream with the same relay name. The short-request phase adds tinyproxy
# (CONNECT through microsocks with the same relay name) and v2ray's SOCKS5
# inbound going straight out (a Go one-hop SOCKS5 server) as references.
# Prints a Markdown report.
# Usage: bash bench/run.sh [--phases cpu,throughput,rate,short,memory]
#        bash bench/run.sh --desktop [--xvfb] [--rows N] [--scroll-step PX]
#          (the desktop speed bench instead: bench/desktop.sh)
#        bash bench/run.sh --soak [--minutes N] [--rate R] [--plot FILE.png]
#          (the soak bench instead: bench/soak.sh)
#        bash bench/run.sh --counters [--log | --baseline ENGINE] [--rounds N] [--mib N] [--conns N]
#          (what the per-port traffic counters, or the connection log, cost: bench/counters.sh)
#        bash bench/run.sh --haproxy [--rounds N] [--mib N] [--conns N]
#          (throughput through HAProxy with one and two gateways: bench/haproxy.sh)
# Builds haldenengine, haldensim and halden_bench in ${HALDEN_BUILD_DIR:-build} if needed
# (not with HALDEN_BENCH_NO_BUILD=1: e.g. another engine build's binaries there).
# HALDEN_RELAY_BUFFERED=1 in the environment runs the engine (and haldensim's upstream,
# which relays with the same code) with the buffered relay.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = --desktop ]; then
  shift
  exec bash "$root/bench/desktop.sh" "$@"
fi
if [ "${1:-}" = --soak ]; then
  shift
  exec bash "$root/bench/soak.sh" "$@"
fi
if [ "${1:-}" = --counters ]; then
  shift
  exec bash "$root/bench/counters.sh" "$@"
fi
if [ "${1:-}" = --haproxy ]; then
  shift
  exec bash "$root/bench/haproxy.sh" "$@"
fi
source "$root/bench/common.sh"
build="${HALDEN_BUILD_DIR:-$root/build}"

if [ "${HALDEN_BENCH_NO_BUILD:-0}" != 1 ]; then
  if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=OFF >/dev/null
  fi
  cmake --build "$build" --target haldenengine haldensim halden_bench -j2 >/dev/null
fi

# 2,000 held connections need about 4 descriptors each across the processes.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 12000 ]; then
  echo "warning: descriptor limit $(ulimit -n); the idle-connection figure may hold fewer than 2,000" >&2
fi

bench_workspace

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}


# The peers it measures (v2ray with its system service kept off).
bash "$root/scripts/install-deps.sh" bench
command -v v2ray >/dev/null || { echo "v2ray is missing: run scripts/install-deps.sh bench" >&2; exit 1; }
ms_port="$(free_port)"
v2_socks_port="$(free_port)"
v2_http_port="$(free_port)"
v2_onehop_port="$(free_port)"
tiny_port="$(free_port)"
api_port="$(free_port)"
engine_port="$(free_port)"
sim_engine_port="$(free_port)"

# haldensim with an account of the same name and password as the engine's:
# sign in and take one exit from the line list, as scripts/run.sh does.
HALDENSIM_DEMO_PASSWORD=bench-pw "$build/bin/haldensim" --demo-user bench >"$work/haldensim.log" 2>&1 &
pids+=($!)
sim_pid=$!
ready="$(sim_ready_line "$work/haldensim.log")" || exit 1
account="$(sim_url "$ready" account)"
resource="$(sim_url "$ready" resource)"
sim_admin_port="$(sed -n 's/.* admin=http:\/\/[^ ]*:\([0-9]*\).*/\1/p' <<<"$ready")"
sim_upstream_port="$(sed -n 's/.* upstream=[^ ,]*:\([0-9]*\).*/\1/p' <<<"$ready")"
login="$(curl -s --data-urlencode "email=bench" --data-urlencode "password=bench-pw" "$account/v2/user/login")"
session="$(field session_id <<<"$login")"
scrambled_user="$(field s <<<"$login")"
scrambled_pwd="$(field pwd <<<"$login")"
[ -n "$session" ] || { echo "signing in to haldensim failed: $login" >&2; exit 1; }
line="$(curl -s --data-urlencode "user=$scrambled_user" --data-urlencode "pwd=$scrambled_pwd" \
  --data-urlencode "country=US" --data-urlencode "num=1" "$resource/api/get_line_list")"
ip="$(field ip <<<"$line")"
sn="$(field sn <<<"$line")"
server="$(field server <<<"$line")"
area="$(field code <<<"$line")-$(field city <<<"$line")"
area="${area// /}"
[ -n "$ip" ] || { echo "haldensim's line list is empty: $line" >&2; exit 1; }

# The relay name the engine composes for the binding halden_bench makes.
microsocks -i 127.0.0.1 -p "$ms_port" -u "bench-US-Dallas-b1-s1-k1-21600-198.51.100.7-1" -P bench-pw \
  >"$work/microsocks.log" 2>&1 &
pids+=($!)
ms_pid=$!

HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" HALDEN_ALLOWED_PEERS="127.0.0.0/8,::1/128" \
  HALDEN_ENGINE_PASSWORD=bench-pw HALDEN_API_KEY="$api_key" "$build/bin/haldenengine" --username bench \
  --start-port "$engine_port" --port-num 1 --api-port "$api_port" --session "$session" >"$work/engine.log" 2>&1 &
pids+=($!)
engine_pid=$!

wait_port "$ms_port"
wait_port "$api_port"

# Bind the second engine port to the exit (with the probe) and report it.
curl -s --data-urlencode "user_session=$scrambled_user" --data-urlencode "sn=$sn" --data-urlencode "server=$server" \
  --data-urlencode "area=$area" --data-urlencode "port=$sim_engine_port" --data-urlencode "session_id=$session" \
  --data-urlencode "forward=$(field forward <<<"$line")" --data-urlencode "ip=$ip" --data-urlencode "sync=1" \
  -H @"$key_header" "http://127.0.0.1:$api_port/api/set_port_session" >/dev/null
curl -s -H "session-id: $session" --data-urlencode "username=$scrambled_user" --data-urlencode "sn=$sn" \
  --data-urlencode "server=$server" --data-urlencode "bind_port=$sim_engine_port" \
  --data-urlencode "bind_time=$(date +%s)" --data-urlencode "ip=$ip" --data-urlencode "area=$area" \
  "$resource/api/put_tl" >/dev/null

# v2ray: SOCKS5 and HTTP inbounds, a SOCKS5 outbound to haldensim's upstream
# with the relay name the engine composes for the bound exit.
sim_relay_name="$("$build/bin/halden_bench" --print-sim-relay-name bench --sim-session "$session" --sim-sn "$sn" \
  --sim-server "$server" --sim-ip "$ip" --sim-area "$area")"
cat >"$work/v2ray.json" <<JSON
{
  "log": {"loglevel": "error", "access": "none"},
  "inbounds": [
    {"listen": "127.0.0.1", "port": $v2_socks_port, "protocol": "socks", "settings": {"auth": "noauth", "udp": false}},
    {"listen": "127.0.0.1", "port": $v2_http_port, "protocol": "http", "settings": {}},
    {"listen": "127.0.0.1", "port": $v2_onehop_port, "protocol": "socks", "tag": "onehop",
     "settings": {"auth": "noauth", "udp": false}}
  ],
  "outbounds": [
    {"protocol": "socks", "settings": {"servers": [{"address": "127.0.0.1", "port": $sim_upstream_port,
      "users": [{"user": "$sim_relay_name", "pass": "bench-pw"}]}]}},
    {"protocol": "freedom", "tag": "direct"}
  ],
  "routing": {"rules": [{"type": "field", "inboundTag": ["onehop"], "outboundTag": "direct"}]}
}
JSON
v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 &
pids+=($!)
v2_pid=$!
wait_port "$v2_socks_port"
wait_port "$v2_http_port"
wait_port "$v2_onehop_port"

# tinyproxy: CONNECT through microsocks with the relay name the engine uses.
tiny_args=()
if command -v tinyproxy >/dev/null; then
  cat >"$work/tinyproxy.conf" <<CONF
Port $tiny_port
Listen 127.0.0.1
Timeout 600
MaxClients 1024
LogLevel Critical
DisableViaHeader Yes
Upstream socks5 bench-US-Dallas-b1-s1-k1-21600-198.51.100.7-1:bench-pw@127.0.0.1:$ms_port
CONF
  if [ "$(id -u)" -eq 0 ]; then echo "User nobody" >>"$work/tinyproxy.conf"; echo "Group nogroup" >>"$work/tinyproxy.conf"; fi
  tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.log" 2>&1 &
  pids+=($!)
  wait_port "$tiny_port"
  tiny_args=(--tinyproxy-pid "${pids[-1]}" --tinyproxy-port "$tiny_port")
fi

relay_mode="splice"
case "${HALDEN_RELAY_BUFFERED:-}" in ""|0) ;; *) relay_mode="buffered" ;; esac
echo "Run: \`bash bench/run.sh\` on $(nproc) cores, $(date -u +%Y-%m-%d), engine relay mode: $relay_mode, $(v2ray -version 2>/dev/null | head -n 1 | cut -d' ' -f1-2), load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
echo
if [ -n "${HALDEN_BENCH_PERF:-}" ]; then
  perf record -e cpu-clock -g -o "$HALDEN_BENCH_PERF" -p "$engine_pid" >/dev/null 2>&1 &
  perf_pid=$!
fi
HALDEN_API_KEY="$api_key" timeout 600 "$build/bin/halden_bench" --engine-pid "$engine_pid" --microsocks-pid "$ms_pid" \
  --microsocks-port "$ms_port" --engine-port "$engine_port" --api-port "$api_port" \
  --sim-pid "$sim_pid" --sim-upstream-port "$sim_upstream_port" --sim-engine-port "$sim_engine_port" \
  --sim-admin-port "$sim_admin_port" --sim-session "$session" --sim-sn "$sn" --sim-server "$server" \
  --sim-ip "$ip" --sim-area "$area" --peer-pid "$v2_pid" --peer-socks-port "$v2_socks_port" \
  --peer-http-port "$v2_http_port" --peer-onehop-port "$v2_onehop_port" "${tiny_args[@]}" "$@"
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
if [ -n "${perf_pid:-}" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
