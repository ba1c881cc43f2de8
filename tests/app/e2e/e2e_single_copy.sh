#!/usr/bin/env bash
# One copy per user session, and Ctrl-C, end to end: the real window under
# Xvfb against haldensim, with GNOME's proxy settings in the sandbox's own
# keyfile store. The first copy signs in, binds port 30000 and makes it the
# system proxy; a second start of haldenhost then ends at once, having asked
# the first copy to raise its window, and leaves the first copy's port and
# the desktop's proxy as they were. SIGINT (Ctrl-C) then quits the first copy
# through its event loop: the desktop's own proxy values are back.
# Uses the fixed ports 9049 and 30000: ctest holds a resource lock on them.
# usage: e2e_single_copy.sh BIN_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v gsettings >/dev/null; then
  echo "e2e: skipped: gsettings is missing (scripts/install-deps.sh test)"
  exit 77
fi
# shellcheck source-path=SCRIPTDIR source=e2e_lib.sh
source "$here/e2e_lib.sh"
e2e_enter_sandbox "$@"

# GNOME's settings in the sandbox's configuration folder, for the App and
# for the gsettings tool here.
export XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=keyfile
gsettings set org.gnome.system.proxy mode "'auto'"
proxy_state() {
  echo "$(gsettings get org.gnome.system.proxy mode) $(gsettings get org.gnome.system.proxy.socks port)"
}

user="e2e"
password="e2e-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
sim_args=(--demo-user "$user" --demo-password "$password")
e2e_start "$1" 9049 30000
first="${e2e_pids[-1]}"
first_sign_in "$user" "$password"

e2e_step "port 30000 bound and made the system proxy"
wait_for first_row || fail "no line is listed"
# shellcheck disable=SC2046
click_at $(first_row) 3
click_object menu_forward
click_object port_30000
wait_toast_gone
use_as_system_proxy 30000
wait_for test "$(proxy_state)" = "'manual' 30000" || fail "the desktop does not point at 30000: $(proxy_state)"

e2e_step "a second start"
second_log="$e2e_work/second.log"
HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" QT_QPA_PLATFORM=xcb \
  timeout 20 "$bin/haldenhost" >"$second_log" 2>&1 || fail "the second start did not end by itself with status 0"
grep -q "running already" "$second_log" || fail "the second start did not hand over: $(cat "$second_log")"
wait_for grep -q "another start asked for the window" "$app_log" || fail "the first copy was not asked to raise its window"
kill -0 "$first" || fail "the first copy has gone"
[ "$(proxy_state)" = "'manual' 30000" ] || fail "the second start changed the desktop's proxy: $(proxy_state)"
page="$(curl -s --max-time 10 -x "socks5h://127.0.0.1:30000" "$account/" || true)"
grep -q "HaldenRelay" <<<"$page" || fail "port 30000 no longer relays"
echo "e2e: one copy left, asked to raise its window; its port and the desktop's proxy untouched"

e2e_step "Ctrl-C"
kill -INT "$first"
for _ in $(seq 1 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "SIGINT did not end the App"
status=0
wait "$first" || status=$?
[ "$status" = 0 ] || fail "the App ended with status $status on SIGINT"
[ "$(gsettings get org.gnome.system.proxy mode)" = "'auto'" ] ||
  fail "the desktop's own proxy is not back after SIGINT: $(proxy_state)"
echo "e2e: SIGINT quit the App through its event loop; the desktop's proxy is its own again"
