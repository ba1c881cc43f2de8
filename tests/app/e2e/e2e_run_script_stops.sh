#!/usr/bin/env bash
# scripts/run.sh stopped by SIGTERM or by its terminal closing (SIGHUP)
# stops everything it started: run with the desktop app under Xvfb, signed
# in with the demo account (so its engine holds the control port and the
# ports), once inside the sandbox's session bus and once without one (run.sh
# then starts a private session bus and keyring around the app). Every
# process run.sh starts carries a marker in its environment; afterwards no
# process with the marker is left and the control port is free.
# Uses the fixed ports 9049 and 30000: ctest holds a resource lock on them.
# usage: e2e_run_script_stops.sh BIN_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
# shellcheck source-path=SCRIPTDIR source=e2e_lib.sh
source "$here/e2e_lib.sh"
e2e_enter_sandbox "$@"

bin="$(cd "$1" && pwd)"
mark=""
# The processes that carry this run's marker: run.sh and all it started,
# daemons that left their parent included.
marked() {
  local p
  [ -n "$mark" ] || return 0
  for p in /proc/[0-9]*; do
    grep -qzx "HALDEN_RUN_TEST_MARK=$mark" "$p/environ" 2>/dev/null && echo "${p#/proc/}"
  done
  return 0
}
stop_marked() {  # ends what a failed case left, by PID (all started here)
  local pid
  for pid in $(marked); do kill -KILL "$pid" 2>/dev/null || true; done
}
trap 'stop_marked; e2e_cleanup' EXIT

# run_case NAME SIGNAL PRIVATE_SESSION(0|1)
run_case() {
  e2e_step "run.sh, $1: stopped with SIG$2"
  mark="$1-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  local tmp="$e2e_work/tmp-$1" log="$e2e_work/run-$1.log" run_pid password before left
  # A fresh install each time: the sign-in dialog opens by itself.
  export XDG_CONFIG_HOME="$e2e_work/config-$1"
  mkdir -p "$tmp" "$e2e_work/probe" "$XDG_CONFIG_HOME"
  local session=(env)
  [ "$3" = 1 ] && session=(env -u DBUS_SESSION_BUS_ADDRESS)
  "${session[@]}" TMPDIR="$tmp" HALDEN_RUN_TEST_MARK="$mark" HALDEN_RUN_SKIP_BUILD=1 \
    HALDEN_BUILD_DIR="$(dirname "$bin")" QT_QPA_PLATFORM=xcb HALDEN_UI_PROBE="$e2e_work/probe" \
    bash "$root/scripts/run.sh" >"$log" 2>&1 &
  run_pid=$!
  wait_for grep -q "Close the window" "$log" || fail "run.sh did not start the app ($(tail -n 5 "$log"))"
  if [ "$3" = 1 ]; then
    wait_for grep -q "private keyring" "$log" || fail "run.sh did not start a private session"
  fi
  password="$(sed -n 's/.*password "\([^"]*\)".*/\1/p' "$log" | head -n 1)"
  # run.sh's own folder is the one in its TMPDIR.
  sim_log="$(echo "$tmp"/tmp.*/haldensim.log)"
  app_log="$(dirname "$sim_log")/app.log"
  window=""
  local _
  for _ in $(seq 1 100); do
    window="$( (xdotool search --name "Halden S5 Proxy" 2>/dev/null || true) | head -n 1)"
    [ -n "$window" ] && xdotool getwindowname "$window" >/dev/null 2>&1 && break
    window=""
    sleep 0.2
  done
  [ -n "$window" ] || fail "the main window did not appear"
  wait_for ui_dump || fail "the window's scene probe does not answer"
  first_sign_in demo "$password"
  port_accepts 9049 || fail "the engine does not hold 9049"
  before="$(marked | wc -l)"
  [ "$before" -ge 3 ] || fail "only $before processes carry the marker"

  kill "-$2" "$run_pid"
  for _ in $(seq 1 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$run_pid" 2>/dev/null && fail "run.sh did not end within 30 s of SIG$2"
  wait "$run_pid" 2>/dev/null || true
  left="$(marked)"
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    ps -o pid,ppid,pgid,args -p "$(echo $left | tr ' ' ,)" >&2 || true
    fail "SIG$2 left $(echo "$left" | wc -l) of the $before processes run.sh started"
  fi
  wait_for_not port_accepts 9049 || fail "9049 is still held after SIG$2"
  echo "e2e: $1: the $before processes run.sh started have ended and 9049 is free"
  mark=""
}

run_case private-term TERM 1
run_case private-hup HUP 1
run_case session-term TERM 0
