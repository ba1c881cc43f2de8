#!/usr/bin/env bash
# End to end, as a person would: the real window (haldenhost, with its
# engine) under Xvfb against haldensim, driven with xdotool. Signs in, lists
# lines, binds the first line to port 30000 through the row's context menu,
# and fetches a page through 127.0.0.1:30000 with a SOCKS5 client.
# Uses the fixed ports 9049 and 30000: ctest holds a resource lock on them.
# usage: e2e_bind_port.sh BIN_DIR
set -euo pipefail
bin="$(cd "$1" && pwd)"
if [ -z "${HALDEN_E2E_SESSION:-}" ]; then
  # Once more inside a display of its own and a D-Bus session with an
  # unlocked keyring, in a private home.
  sandbox="$(mktemp -d)"
  trap 'rm -rf "$sandbox"' EXIT
  mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/config"
  chmod 700 "$sandbox/runtime"
  export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/config"
  export HALDEN_E2E_SESSION=1
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
    sh -c 'echo -n halden-e2e | gnome-keyring-daemon --unlock >/dev/null 2>&1; exec "$0" "$@"' "$0" "$bin" \
    2> >(grep -v "Failed to set fd limit" >&2)
  exit $?
fi
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "e2e: $1" >&2
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}
wait_for() {  # tries for about 20 s
  for _ in $(seq 1 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
for p in 9049 30000; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then fail "port $p is in use"; fi
done

user="e2e"
password="e2e-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
"$bin/haldensim" --demo-user "$user" --demo-password "$password" >"$work/haldensim.log" 2>&1 &
pids+=("$!")
wait_for grep -q "haldensim ready" "$work/haldensim.log" || fail "haldensim did not start"
ready="$(grep -m1 "haldensim ready" "$work/haldensim.log")"
account="$(sed -n 's/.* account=\([^ ]*\).*/\1/p' <<<"$ready")"
resource="$(sed -n 's/.* resource=\([^ ]*\).*/\1/p' <<<"$ready")"

HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" QT_QPA_PLATFORM=xcb \
  "$bin/haldenhost" >"$work/app.log" 2>&1 &
pids+=("$!")

window=""
for _ in $(seq 1 100); do
  window="$(xdotool search --name "Halden S5 Proxy" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "the main window did not appear"
sleep 1.5

at() {  # x y [button]: a click at window coordinates
  xdotool mousemove --window "$window" "$1" "$2" sleep 0.15 click "${3:-1}"
  sleep 0.4
}

# A fresh install opens the sign-in dialog (400 x 354, centred) once its
# start-up has reported the installation. Each try fills both fields anew
# (their centres at y 351 and 401, "Log In" at 474).
wait_for grep -q '"/log/install"' "$work/haldensim.log" || fail "the app's start-up did not finish"
sleep 1
for try in 1 2 3; do
  at 625 351
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$user"
  at 625 401
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$password"
  at 625 474
  # Signed in: the engine starts, the lines arrive.
  if wait_for curl -sf -X POST "http://127.0.0.1:9049/api/get_server_status"; then break; fi
  [ "$try" -lt 3 ] || fail "the engine did not start"
done
sleep 3  # the sign-in toast goes; it blocks input while up

# Right-click the first line, "Forward Port To Proxy", then port 30000.
at 520 333 3
at 580 348
at 760 342
sleep 3

page="$(curl -s --max-time 10 -x "socks5h://127.0.0.1:30000" "$account/" || true)"
grep -q "HaldenRelay" <<<"$page" || fail "no page through 127.0.0.1:30000"
echo "e2e: a page came through 127.0.0.1:30000"
