#!/usr/bin/env bash
# End to end, as a person would: the real window (haldenhost, with its
# engine) under Xvfb against haldensim, driven with xdotool at the positions
# the host's scene probe reports. Signs in, lists lines, binds the first
# line to port 30000 through the row's context menu, and fetches a page
# through 127.0.0.1:30000 with a SOCKS5 client. Then the API page's address,
# as shown, answers (it names the key) and without its key is refused.
# Uses the fixed ports 9049 and 30000: ctest holds a resource lock on them.
# usage: e2e_bind_port.sh BIN_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=e2e_lib.sh
source "$here/e2e_lib.sh"
e2e_enter_sandbox "$@"

user="e2e"
password="e2e-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
sim_args=(--demo-user "$user" --demo-password "$password")
e2e_start "$1" 9049 30000

first_sign_in "$user" "$password"

# Right-click the first line, "Forward Port To Proxy", then port 30000.
wait_for first_row || fail "no line is listed"
# shellcheck disable=SC2046
click_at $(first_row) 3
click_object menu_forward
click_object port_30000
wait_for_not ui_has 2 portSubMenuList || fail "choosing port 30000 did not close the menu"

page=""
for _ in 1 2 3 4 5; do
  page="$(curl -s --max-time 10 -x "socks5h://127.0.0.1:30000" "$account/" || true)"
  grep -q "HaldenRelay" <<<"$page" && break
  sleep 1
done
grep -q "HaldenRelay" <<<"$page" || fail "no page through 127.0.0.1:30000"
echo "e2e: a page came through 127.0.0.1:30000"

wait_toast_gone
click_object navApi
wait_for ui_has 2 apiUrlInput || fail "the API page did not open"
url="$(ui_dump | awk -F'\t' '$2 == "apiUrlInput" { print $4; exit }')"
[[ "$url" == *"&key=$(engine_key)" ]] || fail "the API address does not end with the App's key: $url"
# Asked from this machine: the sandbox's network address need not lie in
# the peers the engine admits.
rest="${url#http://}"
url="http://127.0.0.1:${rest#*:}"
status="$(curl -s -o "$e2e_work/api-reply" -w '%{http_code}' --max-time 10 "$url" || true)"
[ "$status" = 200 ] || fail "the API address answered $status: $(cat "$e2e_work/api-reply" 2>/dev/null)"
status="$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "${url%&key=*}" || true)"
[ "$status" = 401 ] || fail "the API address without its key answered $status"
echo "e2e: the API page's address answers with its key, and only with it"
