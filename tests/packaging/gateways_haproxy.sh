#!/usr/bin/env bash
# Several gateways behind HAProxy, on loopback: haldensim, two engine
# runners (each with its own control API key, their two proxy ports bound
# to the same two exits through GET /v1/ips) and HAProxy with the packaged
# configuration, its addresses and ports rewritten for this machine. 200
# relays through HAProxy's ports (SOCKS5, HTTP proxy and CONNECT) fetch
# files of known bytes from a local target. Both gateways carry some; the
# second is killed mid-run; once HAProxy's health check (GET /healthz) has
# marked it down, every relay that starts goes through the first. Every
# body that comes through is checked byte for byte. Skips (77) without
# haproxy.
#
#   gateways_haproxy.sh --config FILE --bin-dir DIR
set -euo pipefail

config="" bin_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --config) config="$2"; shift 2 ;;
    --bin-dir) bin_dir="$2"; shift 2 ;;
    *) echo "usage: gateways_haproxy.sh --config FILE --bin-dir DIR" >&2; exit 2 ;;
  esac
done
[ -f "$config" ] && [ -x "$bin_dir/haldenengine" ] && [ -x "$bin_dir/haldensim" ] ||
  { echo "gateways: the configuration or the programs are missing" >&2; exit 2; }
for tool in haproxy python3 curl; do
  command -v "$tool" >/dev/null || { echo "gateways: skipped ($tool is not installed)"; exit 77; }
done

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_workspace gateways

relays=200         # in all
parallel=8         # at most this many at once
killed_after=60    # relays started before the second gateway is killed
min_after=50       # relays at least that start after HAProxy marked it down

# 1. The target: files of random bytes and sizes, served over HTTP.
mkdir "$work/bodies" "$work/out" "$work/results"
sizes=(1024 65536 307200 1048576)
for k in "${!sizes[@]}"; do head -c "${sizes[$k]}" /dev/urandom >"$work/bodies/body$k"; done
target_port="$(free_ports 1)" || fail "no free ports"
cat >"$work/target.py" <<'PY'
import functools, http.server, sys
class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 128
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[2])
Server(("127.0.0.1", int(sys.argv[1])), handler).serve_forever()
PY
python3 "$work/target.py" "$target_port" "$work/bodies" >"$work/target.log" 2>&1 &
pids+=("$!")

# 2. haldensim and two gateways, each with a key of its own, two proxy
# ports and a control API port.
start_sim "$bin_dir/haldensim"
declare -a gw_pid gw_port gw_api gw_key
for g in 1 2; do
  first="$(free_ports 3)" || fail "no free ports"
  gw_port[$g]="$first"
  gw_api[$g]=$((first + 2))
  gw_key[$g]="$(new_api_key)"
  (umask 077; printf 'X-Halden-Key: %s\n' "${gw_key[$g]}" >"$work/key$g.header")
  HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" HALDEN_ENGINE_PASSWORD="$demo_password" \
    HALDEN_API_KEY="${gw_key[$g]}" "$bin_dir/haldenengine" --username "$demo_user" --start-port "$first" --port-num 2 \
    --api-port "${gw_api[$g]}" --session "$session" >"$work/gateway$g.log" 2>&1 &
  gw_pid[$g]="$!"
  pids+=("$!")
done
for g in 1 2; do
  wait_for curl -sf -H @"$work/key$g.header" -X POST "http://127.0.0.1:${gw_api[$g]}/api/get_server_status" ||
    fail "gateway $g's control API did not come up"
done

# Port k of both gateways to the same exit: the first gateway takes one,
# the second asks for that one by its address (start=end).
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" | head -n 1; }
bind_port() {  # GATEWAY PORT [EXIT]: prints the exit bound
  local reply
  reply="$(curl -s -H @"$work/key$1.header" \
    "http://127.0.0.1:${gw_api[$1]}/v1/ips?num=1&port=$2&t=json${3:+&start=$3&end=$3}")"
  field out_ip <<<"$reply" | grep . || fail "gateway $1 bound no exit to port $2: $reply"
}
for k in 0 1; do
  exit_ip="$(bind_port 1 $((gw_port[1] + k)))"
  [ "$(bind_port 2 $((gw_port[2] + k)) "$exit_ip")" = "$exit_ip" ] || fail "gateway 2's port $k has another exit"
  echo "gateways: port $k of both gateways leaves from exit $exit_ip"
done

# The connections each gateway's port has taken.
connections() { port_connections "${gw_api[$1]}" "$work/key$1.header" "$2"; }  # GATEWAY PORT

# 3. HAProxy with the packaged configuration: its two ports here in place
# of the gateways' range, each gateway's ports at their offset from those
# (HAProxy adds it to the port a client connected to) and its health check
# at its control API port. A stats page of its own shows the servers'
# states. It runs in the foreground, as this script's child.
front="$(free_ports 2)" || fail "no free ports"
stats_port="$(free_ports 1)" || fail "no free ports"
local_haproxy_config "$config" "$work/gateways.cfg" "$front" $((front + 1)) \
  "gateway1:$((gw_port[1] - front)):${gw_api[1]}" "gateway2:$((gw_port[2] - front)):${gw_api[2]}"
printf "global\n    maxconn 4096\n    log stdout format raw local0\n" >"$work/global.cfg"
cat >"$work/stats.cfg" <<CFG
listen halden_test_stats
    mode http
    bind 127.0.0.1:$stats_port
    stats enable
    stats uri /stats
CFG
haproxy_args=(-f "$work/global.cfg" -f "$work/gateways.cfg" -f "$work/stats.cfg")
haproxy -c "${haproxy_args[@]}" >"$work/haproxy-check.log" 2>&1 || fail "haproxy refuses the configuration"
haproxy -db "${haproxy_args[@]}" >"$work/haproxy.log" 2>&1 &
pids+=("$!")

# A server's field in the stats page: status (column 18: UP, DOWN, ...),
# check_status (37: L7OK when /healthz answered 200), stot (8: sessions).
server_field() {  # SERVER COLUMN
  curl -s "http://127.0.0.1:$stats_port/stats;csv" |
    awk -F, -v s="$1" -v c="$2" '$1 == "halden_gateways" && $2 == s { print $c }'
}
both_checked() { [ "$(server_field gateway1 37)" = L7OK ] && [ "$(server_field gateway2 37)" = L7OK ]; }
wait_for both_checked || fail "HAProxy's health checks did not pass for both gateways: $(server_field gateway1 37) $(server_field gateway2 37)"

# The time the packaged checks take to mark a dead gateway down, and a
# margin.
check_line="$(grep -m1 '^[[:space:]]*default-server ' "$config")"
inter_s="$(sed -n 's/.* inter \([0-9]*\)s.*/\1/p' <<<"$check_line")"
fall="$(sed -n 's/.* fall \([0-9]*\).*/\1/p' <<<"$check_line")"
[ -n "$inter_s" ] && [ -n "$fall" ] || fail "no 'inter Ns' and 'fall N' on the configuration's default-server line"
notice_limit_s=$((inter_s * fall + 5))

# 4. The relays. Relay i: port 1 for two in five, else port 0; SOCKS5, HTTP
# proxy or CONNECT in turn; body i mod 4. Its line in results/: number,
# start and end (ns), port, ok / failed / corrupt, curl's status.
relay() {
  local i="$1" port=$(((i % 5) < 2)) body="body$((i % 4))" start end rc=0 state
  local proxy=(-x "http://127.0.0.1:$((front + port))")
  case $((i % 3)) in
    0) proxy=(-x "socks5h://127.0.0.1:$((front + port))") ;;
    2) proxy+=(--proxytunnel) ;;
  esac
  start="$(date +%s%N)"
  curl -sS --fail --max-time 20 "${proxy[@]}" -o "$work/out/$i" "http://127.0.0.1:$target_port/$body" \
    2>"$work/out/$i.err" || rc=$?
  end="$(date +%s%N)"
  if [ "$rc" != 0 ]; then state=failed
  elif cmp -s "$work/out/$i" "$work/bodies/$body"; then state=ok
  else state=corrupt; fi
  rm -f "$work/out/$i"
  echo "$i $start $end $port $state $rc" >"$work/results/$i"
}

# Runs inside a subshell of its own, so that its jobs are the relays only.
drive() {
  local i=0 deadline status
  throttle() { while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done; }
  for ((; i < killed_after; i++)); do throttle; relay "$i" & sleep 0.02; done
  # The second gateway's counts, and then it dies, relays still under way.
  { connections 2 "${gw_port[2]}"; connections 2 $((gw_port[2] + 1)); } >"$work/gw2-before"
  kill -KILL "${gw_pid[2]}"
  date +%s%N >"$work/killed"
  # A relay every 100 ms until HAProxy has marked it down.
  deadline=$((SECONDS + notice_limit_s))
  while :; do
    status="$(server_field gateway2 18)"
    if [ "$status" = DOWN ]; then
      date +%s%N >"$work/noticed"
      server_field gateway2 8 >"$work/gw2-stot-noticed"
      { connections 1 "${gw_port[1]}"; connections 1 $((gw_port[1] + 1)); } >"$work/gw1-noticed"
      break
    fi
    [ "$SECONDS" -lt "$deadline" ] && [ "$i" -lt $((relays - min_after)) ] || break
    throttle; relay "$i" & i=$((i + 1)); sleep 0.1
  done
  for ((; i < relays; i++)); do throttle; relay "$i" & sleep 0.02; done
  wait
}
echo "gateways: $relays relays through HAProxy, the second gateway killed after $killed_after"
# The gateway to be killed is no job of this shell: its end is no news.
disown "${gw_pid[2]}"
(drive)
# It is dead and gone: no longer among the processes to end.
for k in "${!pids[@]}"; do [ "${pids[$k]}" != "${gw_pid[2]}" ] || unset 'pids[k]'; done
[ -f "$work/noticed" ] || fail "HAProxy did not mark the killed gateway down within $notice_limit_s s (status $(server_field gateway2 18))"

# 5. What came through.
killed="$(cat "$work/killed")" noticed="$(cat "$work/noticed")"
[ "$(ls "$work/results" | wc -l)" = "$relays" ] || fail "not every relay left its result"
sort -n "$work/results"/* >"$work/results.txt"
corrupt="$(awk '$5 == "corrupt"' "$work/results.txt")"
[ -z "$corrupt" ] || fail "bodies that differ from the target's: $corrupt"
# Failures are allowed only to relays under way while the second gateway
# died and before HAProxy had noticed.
bad="$(awk -v k="$killed" -v n="$noticed" '$5 != "ok" && !($2 < n && $3 > k)' "$work/results.txt")"
[ -z "$bad" ] || fail "relays that failed outside the window of the dying gateway: $bad$(for i in $(awk '{print $1}' <<<"$bad"); do echo; cat "$work/out/$i.err"; done)"
cut_off="$(awk '$5 != "ok"' "$work/results.txt" | wc -l)"
after="$(awk -v n="$noticed" '$2 >= n' "$work/results.txt" | wc -l)"
[ "$after" -ge "$min_after" ] || fail "only $after relays started after HAProxy marked the gateway down"

{ read -r gw2_0; read -r gw2_1; } <"$work/gw2-before"
{ read -r gw1n_0; read -r gw1n_1; } <"$work/gw1-noticed"
gw1_0="$(connections 1 "${gw_port[1]}")" gw1_1="$(connections 1 $((gw_port[1] + 1)))"
echo "gateways: before the kill gateway 2 had taken $gw2_0 + $gw2_1 connections; at the end gateway 1 $gw1_0 + $gw1_1"
[ $((gw2_0 + gw2_1)) -gt 0 ] && [ $((gw1_0 + gw1_1)) -gt 0 ] || fail "the relays were not spread over both gateways"
# After the notice: none reached the second gateway (HAProxy's count of its
# sessions stands still), and the first took each on the port it came in
# on (HAProxy's port plus the gateway's offset).
[ "$(server_field gateway2 8)" = "$(cat "$work/gw2-stot-noticed")" ] ||
  fail "HAProxy sent connections to the killed gateway after marking it down"
for port in 0 1; do
  wanted="$(awk -v n="$noticed" -v p="$port" '$2 >= n && $4 == p' "$work/results.txt" | wc -l)"
  if [ "$port" = 0 ]; then grown=$((gw1_0 - gw1n_0)); else grown=$((gw1_1 - gw1n_1)); fi
  [ "$grown" -ge "$wanted" ] ||
    fail "gateway 1's port $port took $grown connections after the notice, for $wanted relays on HAProxy's port $port"
done
echo "gateways: HAProxy marked the killed gateway down after $(((noticed - killed) / 1000000)) ms;" \
  "$after relays started after that and all came through gateway 1; $cut_off relay(s) cut off while it died;" \
  "every body byte-checked"
