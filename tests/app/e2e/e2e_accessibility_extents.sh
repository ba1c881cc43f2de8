#!/usr/bin/env bash
# End to end over the accessibility bus: the real window (haldenhost, with
# its engine) under Xvfb against haldensim, with AT-SPI running as a screen
# reader would start it. Signs in, binds the first line to port 30000 and,
# while the message about it shows, checks that every showing node with a
# name has a real extent in the window (atspi_extents.py); then with port
# 30000 as the system proxy (the globe mark on its row of the port forward
# list, GNOME's settings in the sandbox's keyfile store); then again on the
# long-term page right after choosing "All countries" (its countries row,
# which lies outside the list's content: "ALL", "United States", ...).
# Uses the fixed ports 9049 and 30000: ctest holds a resource lock on them.
# Exits 77 (skipped) where the AT-SPI bus or its Python bindings are missing.
# usage: e2e_accessibility_extents.sh BIN_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
launcher=/usr/libexec/at-spi-bus-launcher
if [ ! -x "$launcher" ] || ! /usr/bin/python3 -c "import pyatspi" 2>/dev/null; then
  echo "e2e: skipped: the AT-SPI bus launcher or python3-pyatspi is missing (scripts/install-deps.sh test)"
  exit 77
fi
# shellcheck source-path=SCRIPTDIR source=e2e_lib.sh
source "$here/e2e_lib.sh"
e2e_enter_sandbox "$@"

# The accessibility bus first, so that the window registers on it at start.
"$launcher" --launch-immediately >"$e2e_work/at-spi.log" 2>&1 &
e2e_pids+=("$!")
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=keyfile
wait_for /usr/bin/python3 -c "import pyatspi; pyatspi.Registry.getDesktop(0)" || fail "the AT-SPI bus did not start"

user="e2e"
password="e2e-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
sim_args=(--demo-user "$user" --demo-password "$password")
e2e_start "$1" 9049 30000
extents() { /usr/bin/python3 "$here/atspi_extents.py" HaldenRelay "$@"; }

first_sign_in "$user" "$password"

e2e_step "the list page"
extents "ProxyList" || fail "nodes without a usable extent on the list page"

# The message shows for a few seconds: the check waits for it from before
# the click.
e2e_step "a message over the list page"
wait_for first_row || fail "no line is listed"
extents "Extract Ip Success" >"$e2e_work/toast-check.txt" 2>&1 &
check=$!
# shellcheck disable=SC2046
click_at $(first_row) 3
click_object menu_forward
click_object port_30000
wait "$check" || { cat "$e2e_work/toast-check.txt" >&2; fail "the message or a node beside it has no usable extent"; }
cat "$e2e_work/toast-check.txt"
wait_toast_gone

e2e_step "the system-proxy mark on the port's row"
use_as_system_proxy 30000
wait_for ui_has 2 systemProxyMark || fail "port 30000 did not become the system proxy"
wait_toast_gone
extents "System proxy" || fail "the system-proxy mark or a node beside it has no usable extent"
click_object portForwardListClose
wait_for_not ui_has 2 portRows || fail "the port forward list did not close"

e2e_step "long-term, all countries"
click 3 "Long-term Proxy"
click_object offerAll
wait_for ui_has 2 country_0 || fail "the countries row did not show"
extents "ALL" "United States" "Canada" "All countries" || fail "nodes without a usable extent on the long-term page"
echo "e2e: every showing node with a name has a usable extent"
