#!/usr/bin/env bash
# Builds and runs the system. With a display it starts haldensim with a demo
# account and the desktop app pointed at it (the app starts the engine
# itself), prints the demo credentials, and stops what it started when the
# window closes, on Ctrl-C, on SIGTERM and when its terminal closes (SIGHUP),
# on every path: the app first (it puts the desktop's proxy back), then the
# private session bus and keyring around it, then haldensim. Without a display (or with --headless) it runs
# the headless demo: haldensim with a demo account, the engine runner pointed
# at it with a fresh control API key, one local port bound to an exit, and
# ready curl commands.
# HALDEN_RUN_SKIP_BUILD=1 runs what HALDEN_BUILD_DIR holds as it is (tests).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALDEN_BUILD_DIR:-$root/build}"
if [ "${HALDEN_RUN_SKIP_BUILD:-0}" != 1 ]; then
  bash "$root/scripts/install-deps.sh" run
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=ON -DHALDEN_BUILD_TESTS=ON
  cmake --build "$build" -j "$(nproc)"
fi

headless=0
for arg in "$@"; do
  case "$arg" in
    --headless) headless=1 ;;
    *) echo "usage: scripts/run.sh [--headless]" >&2; exit 2 ;;
  esac
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

proxy_port="${HALDEN_DEMO_PROXY_PORT:-30000}"
api_port="${HALDEN_DEMO_API_PORT:-9049}"
for p in "$proxy_port" "$api_port"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
    echo "Port $p is in use; choose others with HALDEN_DEMO_PROXY_PORT / HALDEN_DEMO_API_PORT." >&2
    exit 1
  fi
done

work="$(mktemp -d)"
pids=()
# The desktop app runs in a session (and process group) of its own, led by
# app_group: the app itself, or the private D-Bus session around it.
app_group=""
running() {  # pid: there and not a zombie
  [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* (.*) Z ' "/proc/$1/stat" 2>/dev/null
}
stop_app() {
  [ -n "$app_group" ] || return 0
  local app="$app_group" _
  # Inside a private session the app writes its own PID (it is a grandchild).
  [ -s "$work/app.pid" ] && app="$(cat "$work/app.pid")"
  # The app first, while its session bus still runs: SIGTERM makes it quit
  # through its event loop and put the desktop's proxy back.
  kill -TERM "$app" 2>/dev/null || true
  for _ in $(seq 1 150); do running "$app" || break; sleep 0.1; done
  kill -KILL "$app" 2>/dev/null || true
  # Then whatever is left of its session: dbus-run-session, the bus, the
  # keyring.
  kill -TERM -- "-$app_group" 2>/dev/null || true
  for _ in $(seq 1 50); do running "$app_group" || break; sleep 0.1; done
  kill -KILL -- "-$app_group" 2>/dev/null || true
  wait "$app_group" 2>/dev/null || true
  app_group=""
}
cleanup() {
  trap - EXIT INT TERM HUP
  stop_app
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
  echo "demo: $1" >&2
  for f in "$work"/*.log; do echo "--- $(basename "$f")" >&2; tail -n 20 "$f" >&2; done
  exit 1
}

# First string value of a JSON key in a one-line reply.
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" | head -n 1; }

wait_for() {  # command... ; retries for about 10 s
  for _ in $(seq 1 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

demo_user="demo"
demo_password="$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')"

HALDENSIM_DEMO_PASSWORD="$demo_password" "$build/bin/haldensim" --demo-user "$demo_user" >"$work/haldensim.log" 2>&1 &
pids+=("$!")
wait_for grep -q "haldensim ready" "$work/haldensim.log" || fail "haldensim did not start"
ready="$(grep -m1 "haldensim ready" "$work/haldensim.log")"
account="$(sed -n 's/.* account=\([^ ]*\).*/\1/p' <<<"$ready")"
resource="$(sed -n 's/.* resource=\([^ ]*\).*/\1/p' <<<"$ready")"
admin="$(sed -n 's/.* admin=\([^ ]*\).*/\1/p' <<<"$ready")"

if [ "$headless" -eq 0 ]; then
  # The desktop app: its engine takes the control port 9049 and the port
  # range of its settings (30000 on, by default). The app makes the control
  # API's key itself and shows it on its API page.
  echo
  echo "HaldenRelay desktop demo."
  echo "  account service   $account"
  echo "  resource service  $resource"
  echo "  demo account      e-mail \"$demo_user\", password \"$demo_password\""
  echo "Sign in with the demo account (click \"Log In\" at the top right), right-click a line,"
  echo "choose \"Forward Port To Proxy\" and a port, then e.g.: curl -x socks5h://127.0.0.1:30000 $account/"
  echo "Close the window or press Ctrl-C to stop."
  # The app keeps the sign-in in the session's secret service. Without a
  # session bus, or with one that has no secret service (a minimal window
  # manager, a remote X session), it runs in a private D-Bus session with a
  # keyring of its own that lasts as long as this demo.
  app=("$build/bin/haldenhost")
  secret_service() {
    for method in ListNames ListActivatableNames; do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        "org.freedesktop.DBus.$method" 2>/dev/null || true
    done | grep -q '"org.freedesktop.secrets"'
  }
  if ! { command -v dbus-send >/dev/null && secret_service; } &&
     command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    echo "  (no secret service in this session: the app runs with a private keyring for this demo)"
    mkdir -p "$work/keyring"
    export HALDEN_DEMO_KEYRING_DIR="$work/keyring" HALDEN_DEMO_APP_PID="$work/app.pid"
    HALDEN_DEMO_KEYRING_SECRET="$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')"
    export HALDEN_DEMO_KEYRING_SECRET
    app=(dbus-run-session -- sh -c 'printf %s "$HALDEN_DEMO_KEYRING_SECRET" |
      XDG_DATA_HOME="$HALDEN_DEMO_KEYRING_DIR" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
      echo $$ >"$HALDEN_DEMO_APP_PID"
      unset HALDEN_DEMO_KEYRING_SECRET HALDEN_DEMO_KEYRING_DIR HALDEN_DEMO_APP_PID
      exec "$@"' sh "${app[@]}")
  fi
  # setsid: a session of its own, so that its whole process group can be
  # ended, and Ctrl-C reaches this script (which stops it in order) only.
  HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" \
    setsid "${app[@]}" >"$work/app.log" 2>&1 </dev/null &
  app_group="$!"
  wait "$app_group" || true
  exit 0
fi


login="$(curl -s --data-urlencode "email=$demo_user" --data-urlencode "password=$demo_password" "$account/v2/user/login")"
session="$(field session_id <<<"$login")"
scrambled_user="$(field s <<<"$login")"
scrambled_pwd="$(field pwd <<<"$login")"
[ -n "$session" ] || fail "signing in the demo account failed: $login"

# The control API's key for this run. The demo's own requests take it from
# a header file, off the process list.
api_key="$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')"
key_header="$work/key.header"
(umask 077; printf 'X-Halden-Key: %s\n' "$api_key" >"$key_header")
HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" HALDEN_ENGINE_PASSWORD="$demo_password" \
  HALDEN_API_KEY="$api_key" "$build/bin/haldenengine" --username "$demo_user" --start-port "$proxy_port" \
  --port-num 1 --api-port "$api_port" --session "$session" >"$work/engine.log" 2>&1 &
pids+=("$!")
control="http://127.0.0.1:$api_port"
wait_for curl -sf -H @"$key_header" -X POST "$control/api/get_server_status" ||
  fail "the engine's control API did not come up"

line="$(curl -s --data-urlencode "user=$scrambled_user" --data-urlencode "pwd=$scrambled_pwd" \
  --data-urlencode "country=US" --data-urlencode "num=1" "$resource/api/get_line_list")"
ip="$(field ip <<<"$line")"
[ -n "$ip" ] || fail "the line list is empty: $line"
area="$(field country <<<"$line")-$(field state <<<"$line")-$(field city <<<"$line")"
area="${area// /}"
curl -s --data-urlencode "user_session=$scrambled_user" --data-urlencode "sn=$(field sn <<<"$line")" \
  --data-urlencode "server=$(field server <<<"$line")" --data-urlencode "area=$area" \
  --data-urlencode "port=$proxy_port" --data-urlencode "session_id=$session" \
  --data-urlencode "forward=$(field forward <<<"$line")" --data-urlencode "ip=$ip" --data-urlencode "sync=1" \
  -H @"$key_header" "$control/api/set_port_session" >/dev/null
curl -s -H "session-id: $session" --data-urlencode "username=$scrambled_user" \
  --data-urlencode "sn=$(field sn <<<"$line")" --data-urlencode "server=$(field server <<<"$line")" \
  --data-urlencode "bind_port=$proxy_port" --data-urlencode "bind_time=$(date +%s)" --data-urlencode "ip=$ip" \
  --data-urlencode "area=$area" "$resource/api/put_tl" >/dev/null

page="$account/"
curl -s -x "socks5h://127.0.0.1:$proxy_port" "$page" | grep -q "HaldenRelay" ||
  fail "fetching the demo page through port $proxy_port failed"

echo
echo "HaldenRelay headless demo is running."
echo "  account service   $account"
echo "  resource service  $resource"
echo "  admin interface   $admin"
echo "  demo account      user \"$demo_user\", password \"$demo_password\""
echo "  engine            control API $control, proxy port $proxy_port bound to exit $ip ($area)"
echo "  control API key   $api_key"
echo "Fetch the demo page through the bound port (SOCKS5 or HTTP proxy):"
echo "curl -x socks5h://127.0.0.1:$proxy_port $page"
echo "Ask the control API (every request names the key):"
echo "curl -H \"X-Halden-Key: $api_key\" -X POST $control/api/get_server_status"
echo "Press Ctrl-C to stop."
wait
