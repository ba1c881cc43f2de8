# shellcheck shell=bash
# Shared set-up of the end-to-end window tests (sourced, bash):
# a private display, D-Bus session, keyring and home; haldensim; the real
# window (haldenhost, with its engine) with its scene probe; xdotool input
# at the positions the probe reports.
#
#   source e2e_lib.sh
#   e2e_enter_sandbox "$@"   # re-runs the calling script inside the sandbox
#   e2e_start BIN_DIR PORT... # checks the fixed ports, starts haldensim and the window
#
# Every process it starts is ended by PID when the script exits.

e2e_enter_sandbox() {
  [ -n "${HALDEN_E2E_SESSION:-}" ] && return 0
  local sandbox rc=0
  sandbox="$(mktemp -d)"
  mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/config"
  chmod 700 "$sandbox/runtime"
  # shellcheck disable=SC2016 # "$0" and "$@" belong to the inner shell
  HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/config" \
    HALDEN_E2E_SESSION=1 \
    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
    sh -c 'echo -n halden-e2e | gnome-keyring-daemon --unlock >/dev/null 2>&1; exec bash "$0" "$@"' "$0" "$@" \
    2> >(grep -v "Failed to set fd limit" >&2) || rc=$?
  rm -rf "$sandbox"
  exit "$rc"
}

e2e_pids=()
e2e_work="$(mktemp -d)"
e2e_cleanup() {
  local pid
  for pid in "${e2e_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${e2e_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$e2e_work"
}
trap e2e_cleanup EXIT

e2e_step() { echo "e2e: [$SECONDS s] $*"; }

fail() {
  echo "e2e: FAILED after $SECONDS s: $1" >&2
  local f
  for f in "$e2e_work"/*.log; do [ -f "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 30 "$f" >&2; }; done
  if [ -d "$e2e_work/probe" ] && ui_dump >"$e2e_work/last-scene.txt" 2>/dev/null; then
    echo "--- what the window showed (named items, then the topmost ones)" >&2
    awk -F'\t' '$2 != ""' "$e2e_work/last-scene.txt" | head -n 100 >&2
    echo "..." >&2
    tail -n 40 "$e2e_work/last-scene.txt" >&2
  fi
  exit 1
}

wait_for() {  # command...: tries for about 20 s
  local _
  for _ in $(seq 1 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

wait_for_not() {  # command...: waits about 20 s for it to fail
  local _
  for _ in $(seq 1 200); do
    if ! "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

port_accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The App's control API key, from its config folder (made at its start).
engine_key() { cat "$XDG_CONFIG_HOME/HaldenRelay/api-key"; }
# The port the App's engine holds, as the App's log names it: 9049 unless
# another program (another run on this machine) has it.
engine_port() {
  local port
  port="$(sed -n "s/.*the engine's control API listens on port \([0-9]*\).*/\1/p" "$app_log" | tail -n 1)"
  [ -n "$port" ] && echo "$port"
}
# The App's engine answers its status (to the App's key).
engine_up() {
  local key port
  key="$(engine_key)" && port="$(engine_port)" || return 1
  curl -sf -X POST -H "X-Halden-Key: $key" "http://127.0.0.1:$port/api/get_server_status"
}

# e2e_start BIN_DIR FIXED_PORT...: waits for the fixed ports to be free,
# starts haldensim (with "${sim_args[@]}") and the window; sets bin,
# account, resource, sim_log, app_log and window.
e2e_start() {
  bin="$(cd "$1" && pwd)"
  shift
  # Other runs on this machine may hold the fixed ports for a while: wait
  # up to a minute for them to be free.
  local p busy _
  for _ in $(seq 1 60); do
    busy=""
    for p in "$@"; do
      if port_accepts "$p"; then busy="$p"; break; fi
    done
    [ -z "$busy" ] && break
    sleep 1
  done
  [ -z "$busy" ] || fail "port $busy is in use"
  sim_log="$e2e_work/haldensim.log"
  app_log="$e2e_work/app.log"
  # shellcheck disable=SC2154 # set by the calling script
  "$bin/haldensim" "${sim_args[@]}" >"$sim_log" 2>&1 &
  e2e_pids+=("$!")
  wait_for grep -q "haldensim ready" "$sim_log" || fail "haldensim did not start"
  local ready
  ready="$(grep -m1 "haldensim ready" "$sim_log")"
  account="$(sed -n 's/.* account=\([^ ]*\).*/\1/p' <<<"$ready")"
  resource="$(sed -n 's/.* resource=\([^ ]*\).*/\1/p' <<<"$ready")"

  mkdir -p "$e2e_work/probe"
  HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" QT_QPA_PLATFORM=xcb \
    HALDEN_UI_PROBE="$e2e_work/probe" "$bin/haldenhost" >"$app_log" 2>&1 &
  e2e_pids+=("$!")

  window=""
  local _
  for _ in $(seq 1 100); do
    window="$(xdotool search --name "Halden S5 Proxy" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || fail "the main window did not appear"
  wait_for ui_dump || fail "the window's scene probe does not answer"
}

# --- what the window shows (the host's scene probe) ------------------------
# One line per visible item: "left top width height<TAB>objectName<TAB>
# accessible name<TAB>text", in window coordinates.

ui_dump() {
  local probe="$e2e_work/probe" _
  rm -f "$probe/reply"
  : >"$probe/request.part" && mv "$probe/request.part" "$probe/request"
  for _ in $(seq 1 50); do
    if [ -f "$probe/reply" ]; then cat "$probe/reply"; return 0; fi
    sleep 0.1
  done
  return 1
}

# ui_find FIELD VALUE [NTH]: the centre "x y" of the NTH (default 1) visible
# item whose objectName (FIELD 2), accessible name (3) or text (4) is VALUE
# and that lies inside the window.
ui_find() {
  ui_dump | awk -F'\t' -v f="$1" -v v="$2" -v n="${3:-1}" '
    $f == v { split($1, r, " ")
              x = r[1] + int(r[3] / 2); y = r[2] + int(r[4] / 2)
              if (r[3] > 0 && r[4] > 0 && x >= 0 && y >= 0 && x < 1250 && y < 810 && ++seen == n) { print x, y; found = 1; exit } }
    END { exit !found }'
}
ui_has() { ui_find "$@" >/dev/null; }

# ui_texts X0 Y0 X1 Y1: "objectName<TAB>text" of the items with a text whose
# top-left corner lies in the rectangle.
ui_texts() {
  ui_dump | awk -F'\t' -v x0="$1" -v y0="$2" -v x1="$3" -v y1="$4" '
    { split($1, r, " ") }
    $4 != "" && r[1] >= x0 && r[1] < x1 && r[2] >= y0 && r[2] < y1 { print $2 "\t" $4 }'
}

# first_row: the centre of the first row of the line list that lies below
# the list's header (rows are named by their cells, the masked IP first).
first_row() {
  ui_dump | awk -F'\t' '
    $2 == "lineListHeader" { split($1, h, " "); top = h[2] + h[4] }
    $3 ~ /^[0-9]+\.[0-9]+\.[*0-9]+\.[*0-9]+, / { rows[++n] = $1 }
    END {
      best = -1
      for (i = 1; i <= n; ++i) {
        split(rows[i], r, " ")
        if (top && r[2] >= top && r[2] + r[4] <= 810 && (best < 0 || r[2] < best)) { best = r[2]; pos = (r[1] + int(r[3] / 2)) " " (r[2] + int(r[4] / 2)) }
      }
      if (best < 0) exit 1
      print pos
    }'
}

# port_list_row PORT: a point on the port forward list's row of PORT (its
# first column, away from the links).
port_list_row() {
  ui_dump | awk -F'\t' -v port="$1" '
    index($3, ", " port ", ") { split($1, r, " "); print r[1] + 40, r[2] + int(r[4] / 2); found = 1; exit }
    END { exit !found }'
}

# --- input, as a person gives it --------------------------------------------

click_at() {  # x y [button]
  xdotool mousemove --window "$window" "$1" "$2" sleep 0.15 click "${3:-1}"
  sleep 0.4
}

# click FIELD VALUE [BUTTON]: waits for the item to show, then clicks its centre.
click() {
  local pos
  wait_for ui_find "$1" "$2" || fail "nothing to click with ${1/#2/objectName}${1/#3/name}${1/#4/text} \"$2\""
  pos="$(ui_find "$1" "$2")"
  # shellcheck disable=SC2086
  click_at $pos "${3:-1}"
}
click_object() { click 2 "$@"; }

# type_into OBJECTNAME TEXT: clicks the field, empties it and types.
type_into() {
  click_object "$1"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$2"
  sleep 0.2
}

# use_as_system_proxy PORT: opens the port forward list and chooses "Use as
# system proxy" in the menu of the (bound) row of PORT.
use_as_system_proxy() {
  click_object portForwardListButton
  wait_for ui_has 2 portRows || fail "the port forward list did not open"
  wait_for port_list_row "$1" || fail "no row for port $1"
  # shellcheck disable=SC2046
  click_at $(port_list_row "$1") 3
  click_object menu_systemProxy
}

# The toast blocks input while it is up: wait until it has gone.
wait_toast_gone() {
  local _
  for _ in $(seq 1 60); do
    ui_dump | cut -f2 | grep -qx -e toast -e spinner || return 0
    sleep 0.1
  done
}

# first_sign_in USER PASSWORD: a fresh install opens the sign-in dialog once
# its start-up has reported the installation; signs in there and waits for
# the engine and for the welcome message to go.
first_sign_in() {
  wait_for grep -q '"/log/install"' "$sim_log" || fail "the app's start-up did not finish"
  wait_for ui_has 2 loginPage || fail "the sign-in dialog did not open"
  type_into loginEmail "$1"
  type_into loginPassword "$2"
  click_object loginButton
  wait_for engine_up || fail "the engine did not start"
  wait_for_not ui_has 2 loginPage || fail "the sign-in dialog stayed open"
  wait_toast_gone
}
