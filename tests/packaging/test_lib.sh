# Shell pieces of the packaging tests (sourced; they also run inside the
# package check's clean Debian, from the same folder as the tests).

# Makes the work folder "$work" and the list "pids" of the processes the
# test starts; on exit those are ended, by their PIDs, and the folder
# removed. $1 names the test in its messages.
test_workspace() {
  test_name="$1"
  work="$(mktemp -d)"
  pids=()
  trap test_cleanup EXIT
}
test_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
# Says what failed, with the end of every log of the work folder.
fail() {
  local f
  echo "$test_name: $1" >&2
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}
wait_for() {  # command... ; retries for about 10 s
  for _ in $(seq 1 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# COUNT consecutive ports that no socket of this machine uses (in any state,
# from /proc/net/tcp and tcp6), below the range the kernel picks outgoing
# ports from. Ports handed out before by this shell are left out too.
free_ports_taken=" "
free_ports() {
  local count="$1" p i used
  used="$(awk 'FNR > 1 {n = split($2, a, ":"); print a[n]}' /proc/net/tcp /proc/net/tcp6 2>/dev/null | sort -u)"
  for _ in $(seq 1 100); do
    p=$((10000 + RANDOM % 22000))
    for ((i = 0; i < count; i++)); do
      grep -qx "$(printf '%04X' $((p + i)))" <<<"$used" && continue 2
      [[ $free_ports_taken == *" $((p + i)) "* ]] && continue 2
    done
    for ((i = 0; i < count; i++)); do free_ports_taken+="$((p + i)) "; done
    echo "$p"
    return 0
  done
  return 1
}

# Starts the haldensim program $1 with a demo account and signs it in; sets
# demo_user, demo_password, account, resource (the services' addresses) and
# session (the sign-in's "session_id").
start_sim() {
  local login ready
  demo_user="gateway"
  demo_password="gw-$RANDOM$RANDOM"
  HALDENSIM_DEMO_PASSWORD="$demo_password" "$1" --demo-user "$demo_user" >"$work/haldensim.log" 2>&1 &
  pids+=("$!")
  wait_for grep -q "haldensim ready" "$work/haldensim.log" || fail "haldensim did not start"
  ready="$(grep -m1 "haldensim ready" "$work/haldensim.log")"
  account="$(sed -n 's/.* account=\([^ ]*\).*/\1/p' <<<"$ready")"
  resource="$(sed -n 's/.* resource=\([^ ]*\).*/\1/p' <<<"$ready")"
  login="$(curl -s --data-urlencode "email=$demo_user" --data-urlencode "password=$demo_password" "$account/v2/user/login")"
  session="$(sed -n 's/.*"session_id":"\([^"]*\)".*/\1/p' <<<"$login")"
  [ -n "$session" ] || fail "signing in the demo account failed: $login"
}

# A fresh control API key (64 hex characters).
new_api_key() { od -An -N32 -tx1 /dev/urandom | tr -d ' \n'; }

# Writes the HAProxy configuration FILE with its ports and gateways moved to
# this machine's loopback: its one bind line to ports FIRST-LAST of
# 127.0.0.1, its server lines replaced by one a gateway, each given as
# NAME:OFFSET:API_PORT (the gateway's ports are HAProxy's plus OFFSET, which
# may be negative; its health check goes to API_PORT).
#   local_haproxy_config FILE OUT FIRST LAST NAME:OFFSET:API_PORT...
local_haproxy_config() {
  local in="$1" out="$2" first="$3" last="$4" spec name offset api servers=""
  shift 4
  [ "$(grep -c '^[[:space:]]*bind ' "$in")" = 1 ] || fail "$in has not exactly one bind line"
  grep -q '^[[:space:]]*server ' "$in" || fail "$in names no gateway"
  for spec in "$@"; do
    IFS=: read -r name offset api <<<"$spec"
    [[ $offset == -* ]] || offset="+$offset"
    servers+="    server $name 127.0.0.1:$offset check port $api"$'\n'
  done
  awk -v bind="    bind 127.0.0.1:$first-$last" -v servers="$servers" '
    /^[[:space:]]*bind / { print bind; next }
    /^[[:space:]]*server / { if (!done) { printf "%s", servers; done = 1 } next }
    { print }' "$in" >"$out"
}

# The connections port PORT of the engine whose control API is API_PORT has
# taken (GET /api/port_stats, the key from the header file KEY_HEADER).
#   port_connections API_PORT KEY_HEADER PORT
port_connections() {
  curl -s -H @"$2" "http://127.0.0.1:$1/api/port_stats" | python3 -c '
import json, sys
ports = json.load(sys.stdin)["data"]["ports"]
print(sum(p["connections"] for p in ports if p["port"] == int(sys.argv[1])))' "$3"
}
