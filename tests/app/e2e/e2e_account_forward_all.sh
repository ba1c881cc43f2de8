#!/usr/bin/env bash
# End to end, as a person would: the real window (haldenhost, with its
# engine) under Xvfb against haldensim, driven with xdotool at the positions
# the host's scene probe reports, and checked against what the window shows.
#  1. registers a new account through the sign-in and registration dialogs;
#  2. signs out through the personal centre and signs in again;
#  3. switches the language to traditional Chinese and checks that every
#     text of the top bar and the left panel changed to its table entry;
#  4. sets the port range 30100-30104 on the settings page and runs
#     "Forward ALL Port" from a line's context menu: the port-forward list
#     shows the five ports bound, and each of them carries a page from
#     outside (SOCKS5, through the engine and haldensim's upstream);
#  5. signs out (which frees the account's ports: none relays any more),
#     resets the password through the reset dialog with the code that
#     haldensim "mails" (prints), signs in with the new password, forwards
#     the five ports again and a page comes through one of them (the engine
#     relays with the new password; haldensim refuses the old one).
# Uses the fixed ports 9049 and 30000-30049 (the engine's first range) and
# 30100-30104: ctest holds a resource lock on them.
# usage: e2e_account_forward_all.sh BIN_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=e2e_lib.sh
source "$here/e2e_lib.sh"
e2e_enter_sandbox "$@"

tables="$here/../../../app/lang/tables"
first_port=30100
ports=(30100 30101 30102 30103 30104)
sim_args=()
e2e_start "$1" 9049 30000 "${ports[@]}"

rand="$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
email="e2e_$rand@example.com"
user="e2e_$rand"
password="first-$rand"
new_password="second-$rand"

# zh KEY: the traditional Chinese entry of the text table.
zh() {
  perl -CSDA -MJSON::PP -e 'local $/; open my $fh, "<:raw", $ARGV[0] or die;
    print JSON::PP->new->utf8->decode(<$fh>)->{$ARGV[1]} // die "no entry \"$ARGV[1]\"\n"' "$tables/zh_tw.json" "$1"
}
tips_text() { ui_dump | awk -F'\t' '$2 == "tipsText" { print $4; exit }'; }
tips_text_is() { [ "$(tips_text)" = "$1" ]; }
top_bar_text() { ui_dump | awk -F'\t' -v n="$1" '$2 == n { print $4; exit }'; }
signed_in_as() { [ "$(top_bar_text userName)" = "$1" ]; }

# The personal centre opens when the pointer is over the user name.
open_personal_center() {
  click_object userName
  wait_for ui_has 2 personalCenterView || fail "the personal centre did not open"
}

sign_in() {  # e-mail password
  wait_for ui_has 2 loginPage || fail "the sign-in dialog is not open"
  type_into loginEmail "$1"
  type_into loginPassword "$2"
  click_object loginButton
  wait_for signed_in_as "$user" || fail "signing in as $1 did not show $user in the top bar"
  wait_for_not ui_has 2 loginPage || fail "the sign-in dialog stayed open after signing in"
  wait_toast_gone
}

sign_out() {  # the text "Log In" in the current language
  open_personal_center
  click_object personalLogInOut
  wait_for signed_in_as "$1" || fail "signing out did not show \"$1\" in the top bar"
  wait_for ui_has 2 loginPage || fail "signing out did not open the sign-in dialog"
}

# --- 1. registration --------------------------------------------------------
# A fresh install opens the sign-in dialog once its start-up has reported the
# installation.
wait_for grep -q '"/log/install"' "$sim_log" || fail "the app's start-up did not finish"
e2e_step "fresh install: the sign-in dialog"
wait_for ui_has 2 loginPage || fail "the sign-in dialog did not open"
click_object registerLink
wait_for ui_has 2 registerPage || fail "\"Register\" did not open the registration dialog"
ui_has 2 loginPage && fail "the sign-in dialog stayed open under the registration dialog"
type_into registerEmail "$email"
type_into registerPassword "$password"
type_into registerConfirm "$password"
click_object signUpButton
wait_for signed_in_as "$user" || fail "after \"Sign up\" the top bar does not show $user"
wait_for_not ui_has 2 registerPage || fail "the registration dialog stayed open"
wait_for engine_up || fail "the engine did not start after the registration"
wait_toast_gone
e2e_step "registered and signed in as $user; the engine is up"

# --- 2. sign out and in -------------------------------------------------------
sign_out "Log In"
sign_in "$email" "$password"
e2e_step "signed out and in again"

# --- 3. language ------------------------------------------------------------
# Every text of the top bar (y < 48) and of the left panel (x < 198) of the
# ISP-proxy mode, before and after.
wait_for ui_has 2 navProxyList || fail "the ISP-proxy left panel is not shown"
panel_texts() { { ui_texts 0 0 1250 48; ui_texts 0 50 198 810; } | sort -u; }
before="$(panel_texts)"
open_personal_center
click_object personalLanguage
wait_for ui_has 2 languageSelectView || fail "\"Language\" did not open the language dialog"
click_object language_1
sleep 0.5
click 2 closeCross
wait_for_not ui_has 2 languageSelectView || fail "the language dialog did not close"
after="$(panel_texts)"
# Texts shown as they are in every language: the user name, the version,
# "API", a drawn level badge and the web site's host name (a link under the
# help box); every other one must now read as the traditional Chinese table
# has it.
version="$(awk -F'\t' '$1 == "versionText" { print $2; exit }' <<<"$before")"
level="$(awk -F'\t' '$1 == "levelBadgeText" { print $2; exit }' <<<"$before")"
mismatch="$(BEFORE="$before" AFTER="$after" KEEP="$(printf '%s\n' "$user" "$version" "API" "$level")" \
  perl -CSDA -MJSON::PP -MEncode=decode_utf8 -e '
    local $/; open my $fh, "<:raw", $ARGV[0] or die; my $zh = JSON::PP->new->utf8->decode(<$fh>);
    my ($before, $after, $keep) = map { decode_utf8($ENV{$_}) } qw(BEFORE AFTER KEEP);
    my %keep = map { $_ => 1 } grep { length } split /\n/, $keep;
    my (%after, @bad, $changed);
    for (split /\n/, $after) { my ($n, $t) = split /\t/, $_, 2; $after{"$n\t$t"} = 1; }
    for (split /\n/, $before) {
      my ($n, $t) = split /\t/, $_, 2;
      next if $keep{$t} || $t =~ /^[a-z0-9-]+(\.[a-z0-9-]+)+$/;
      my $want = $zh->{$t};
      if (!defined $want) { push @bad, "\"$t\" ($n) has no entry in the table"; next; }
      push @bad, "\"$t\" ($n) was not replaced by \"$want\"" unless $after{"$n\t$want"};
      ++$changed;
    }
    print @bad ? join("\n", @bad) : "changed $changed";' "$tables/zh_tw.json")"
[[ "$mismatch" == "changed "* ]] || fail "after choosing 中文繁體:
$mismatch
before:
$before
after:
$after"
e2e_step "中文繁體: ${mismatch#changed } texts of the top bar and left panel changed, the others are names"

# Right-click the first line, then "Forward ALL Port": five ports bound.
forward_all() {
  # Right-click the first line, then "Forward ALL Port".
  wait_for first_row || fail "no line is listed"
  # shellcheck disable=SC2046
  click_at $(first_row) 3
  click_object menu_forwardAll
  # The confirmation comes first (the location search is empty); then, with
  # fewer than 100 lines listed, the insufficient-IP question: "YES" to both.
  wait_for tips_text_is "$(zh "Do you open the port by default?")" || fail "no forward-all confirmation"
  click_object yesButton
  insufficient="$(zh "The number of IP addresses is insufficient under current conditions.")"
  for _ in $(seq 1 200); do
    ui_has 2 extractAllPortSucceedView && break
    if [[ "$(tips_text)" == "$insufficient"* ]]; then click_object yesButton; fi
    sleep 0.1
  done
  wait_for ui_has 2 extractAllPortSucceedView || fail "the forward-all run did not end with its result dialog"
  success="$(ui_dump | awk -F'\t' '$2 == "extractSuccess" { print $4; exit }')"
  failed="$(ui_dump | awk -F'\t' '$2 == "extractFailed" { print $4; exit }')"
  e2e_step "forward-all result: $success / $failed"
  [[ "$success" =~ (^|[^0-9])5$ ]] || fail "the result dialog reads \"$success\", not 5 successes"
  click_object yesButton
}

# --- 4. forward-all over five ports --------------------------------------------
click_object modeTab3
wait_for ui_has 2 settingRightView || fail "the settings tab did not show the settings page"
type_into beginPortField "$first_port"
type_into endPortField "${ports[-1]}"
click_object usedButton
wait_toast_gone
click_object modeTab1
wait_for ui_has 2 navProxyList || fail "the ISP-proxy tab did not come back"
click_object navProxyList
forward_all
wait_toast_gone

# The port-forward list in the window: five rows "Used".
click_object portForwardListButton
wait_for ui_has 2 portForwardListView || fail "the port-forward list did not open"
used="$(zh Used)"
rows="$(ui_dump | awk -F'\t' '$3 ~ /^[^,]*, 301[0-9][0-9], / { print $3 }')"
for p in "${ports[@]}"; do
  grep -q ", $p, $used, " <<<"$rows" ||
    fail "the port-forward list does not show port $p as used:
$rows"
done
# Each port got an exit of its own.
exits="$(grep -E ", 3010[0-4], " <<<"$rows" | awk -F', ' '{ print $4 }' | sort -u | grep -c .)"
[ "$exits" -eq 5 ] || fail "the five ports show $exits different exits:
$rows"
click_object portForwardListClose
e2e_step "the port-forward list shows ${ports[*]} used, each with its own exit"

# From outside: each port speaks SOCKS5 and carries a page.
for p in "${ports[@]}"; do
  page="$(curl -s --max-time 10 -x "socks5h://127.0.0.1:$p" "$account/" || true)"
  grep -q "HaldenRelay" <<<"$page" || fail "no page through 127.0.0.1:$p"
done
e2e_step "a page came through each of 127.0.0.1:${ports[0]}-${ports[-1]}"

# --- 5. password reset with the mailed code ------------------------------------
sign_out "$(zh "Log In")"
click_object forgotLink
wait_for ui_has 2 forgotPasswordPage || fail "\"Forgot\" did not open the reset dialog"
type_into resetEmail "$email"
click_object sendCodeButton
code=""
for _ in $(seq 1 100); do
  code="$(sed -n "s/.*haldensim mail to $email: your verification code is \([0-9]*\).*/\1/p" "$sim_log" | tail -n 1)"
  [ -n "$code" ] && break
  sleep 0.1
done
[ -n "$code" ] || fail "haldensim mailed no code to $email"
wait_toast_gone
type_into resetCode "$code"
type_into resetPassword "$new_password"
type_into resetConfirm "$new_password"
click_object confirmButton
wait_for ui_has 2 loginPage || fail "the reset did not end with the sign-in dialog"
ui_has 2 forgotPasswordPage && fail "the reset dialog stayed open"
wait_toast_gone
sign_in "$email" "$new_password"
e2e_step "password reset with code $code; signed in with the new password"

# Signing out freed the account's bindings: nothing relays through them now.
page_through() { curl -s --max-time 10 -x "socks5h://127.0.0.1:$1" "$account/" | grep -q "HaldenRelay"; }
page_through "${ports[0]}" && fail "127.0.0.1:${ports[0]} still relays after signing out"
# Bound again, the ports relay with the new password.
click_object navProxyList
forward_all
wait_for page_through "${ports[0]}" ||
  fail "no page through 127.0.0.1:${ports[0]} after signing in with the new password"
e2e_step "signing out freed the ports; bound again, 127.0.0.1:${ports[0]} carries a page with the new password"
