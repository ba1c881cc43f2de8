#!/usr/bin/env bash
# Starts the engine runner the way haldenrelay-gateway.service starts it: the
# unit's Environment= and EnvironmentFile= (a copy of the packaged settings
# file, filled in and kept at mode 0600), its ExecStart= with systemd's
# ${NAME} expansion, and, as root, another user than root, in as much of the
# unit's sandbox as this machine gives without systemd (a user namespace of
# its own, a /proc of its own processes, the unit's system-call filter).
# Against haldensim it then binds a port through GET /v1/ips with the
# settings file's control API key and fetches a page through it; requests
# without the key are refused.
#
#   gateway_service.sh --unit FILE --env-template FILE [--bin-dir DIR] [--sim FILE] [--user NAME]
#
# --bin-dir runs the programs of that folder in place of the unit's
# (a build folder); --sim is the haldensim program (default: the one of
# --bin-dir, else /usr/bin/haldensim); --user is the account to run as when root (default:
# the unit's User= when it exists, else nobody).
set -euo pipefail

unit="" template="" bin_dir="" sim_program="" run_user=""
while [ $# -gt 0 ]; do
  case "$1" in
    --unit) unit="$2"; shift 2 ;;
    --env-template) template="$2"; shift 2 ;;
    --bin-dir) bin_dir="$2"; shift 2 ;;
    --sim) sim_program="$2"; shift 2 ;;
    --user) run_user="$2"; shift 2 ;;
    *) echo "usage: gateway_service.sh --unit FILE --env-template FILE [--bin-dir DIR] [--sim FILE] [--user NAME]" >&2; exit 2 ;;
  esac
done
[ -f "$unit" ] && [ -f "$template" ] || { echo "gateway: the unit or the settings file is missing" >&2; exit 2; }
[ -n "$sim_program" ] || sim_program="${bin_dir:-/usr/bin}/haldensim"

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_workspace gateway
unit_value() { sed -n "s/^$1=//p" "$unit"; }

# 1. The unit as systemd reads it.
if command -v systemd-analyze >/dev/null 2>&1; then
  checked="$work/haldenrelay-gateway.service"
  sed -e "s|^EnvironmentFile=.*|EnvironmentFile=$work/verify.env|" "$unit" >"$checked"
  if [ -n "$bin_dir" ]; then sed -i "s|^ExecStart=[^ ]*/|ExecStart=$bin_dir/|" "$checked"; fi
  : >"$work/verify.env"
  out="$(systemd-analyze verify "$checked" 2>&1)" || fail "systemd-analyze verify: $out"
  # A unit it cannot read in full is reported but does not fail the command.
  if grep -q "$(basename "$checked")" <<<"$out"; then fail "systemd-analyze verify: $out"; fi
  echo "gateway: systemd-analyze verify: the unit is valid"
else
  echo "gateway: systemd-analyze is not installed; the unit's syntax is not checked"
fi
for setting in "NoNewPrivileges=yes" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" "CapabilityBoundingSet=" \
               "Restart=on-failure" "SystemCallFilter=@system-service" "ProcSubset=pid" "RemoveIPC=yes" \
               "PrivateUsers=yes" "SocketBindDeny=any"; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "the unit's reload does not send the runner SIGHUP"
for setting in RestrictAddressFamilies MemoryMax TasksMax; do
  grep -q "^$setting=." "$unit" || fail "the unit lacks $setting"
done
if command -v systemd-analyze >/dev/null 2>&1; then
  # Exposure 2.0 at most (systemd-analyze's threshold counts tenths).
  exposure="$(systemd-analyze security --offline=yes --threshold=20 "$(readlink -f "$unit")" 2>&1)" ||
    fail "systemd-analyze security: $(tail -n 1 <<<"$exposure")"
  level="$(sed -n 's/.*Overall exposure level for [^:]*: //p' <<<"$exposure")"
  [ -n "$level" ] || fail "systemd-analyze security: $exposure"
  echo "gateway: systemd-analyze security: exposure $level"
fi

# 2. The environment systemd would give the runner: Environment= first, the
# settings file over it (no shell expansion, one KEY=VALUE a line).
declare -A env_values=()
while IFS= read -r pair; do env_values["${pair%%=*}"]="${pair#*=}"; done < <(unit_value Environment)
[ "${env_values[HALDEN_API_PEERS]:-}" = "127.0.0.0/8,::1/128" ] || fail "the control API is not loopback-only by default"

# Every variable the command line names is in the settings file.
exec_line="$(unit_value ExecStart)"
for name in $(grep -o '\${[A-Za-z_][A-Za-z0-9_]*}' <<<"$exec_line" | tr -d '${}' | sort -u); do
  grep -q "^$name=" "$template" || fail "the settings file does not set $name, which the unit's command uses"
done
for name in HALDEN_ENGINE_PASSWORD HALDEN_ENGINE_SESSION HALDEN_API_KEY HALDEN_API_HOSTS; do
  grep -q "^$name=" "$template" || fail "the settings file has no place for $name"
done

# The ports the unit lets the service bind cover the settings file's ports.
setting() { sed -n "s/^$1=//p" "$template" | tail -n 1; }
first_port="$(setting HALDEN_GATEWAY_START_PORT)"
last_port=$((first_port + $(setting HALDEN_GATEWAY_PORT_NUM) - 1))
bind_allowed() {  # PORT: whether a SocketBindAllow= line of the unit covers it
  local rule low high
  while IFS= read -r rule; do
    rule="${rule##*:}"
    low="${rule%-*}" high="${rule#*-}"
    [ "$1" -ge "$low" ] && [ "$1" -le "$high" ] && return 0
  done < <(unit_value SocketBindAllow)
  return 1
}
for port in "$first_port" "$last_port" "$(setting HALDEN_GATEWAY_API_PORT)"; do
  bind_allowed "$port" || fail "the unit's SocketBindAllow= does not cover port $port of the settings file"
done

# 3. haldensim with a demo account, signed in for its session.
start_sim "$sim_program"

# 4. The settings file as an administrator writes it, root only.
start_port="$(free_ports 3)" || fail "no free ports"
api_port=$((start_port + 2))
env_file="$work/gateway.env"
(umask 077; sed -e "s|^HALDEN_GATEWAY_USER=.*|HALDEN_GATEWAY_USER=$demo_user|" \
      -e "s|^HALDEN_ENGINE_PASSWORD=.*|HALDEN_ENGINE_PASSWORD=$demo_password|" \
      -e "s|^HALDEN_ENGINE_SESSION=.*|HALDEN_ENGINE_SESSION=$session|" \
      -e "s|^HALDEN_GATEWAY_START_PORT=.*|HALDEN_GATEWAY_START_PORT=$start_port|" \
      -e "s|^HALDEN_GATEWAY_PORT_NUM=.*|HALDEN_GATEWAY_PORT_NUM=2|" \
      -e "s|^HALDEN_GATEWAY_API_PORT=.*|HALDEN_GATEWAY_API_PORT=$api_port|" "$template" >"$env_file"
 printf 'HALDEN_ACCOUNT_BASE_URL=%s\nHALDEN_RESOURCE_BASE_URL=%s\n' "$account" "$resource" >>"$env_file")
[ "$(stat -c %a "$env_file")" = 600 ] || fail "the settings file is not 0600"
# The control API's key: the installed settings file has one (its package
# wrote it); the template gets one here, as the package would write it.
if ! grep -Eq '^HALDEN_API_KEY=[0-9a-f]{64}$' "$env_file"; then
  grep -Eq '^HALDEN_API_KEY=$' "$env_file" || fail "the settings file's HALDEN_API_KEY is neither empty nor 64 hex characters"
  # A later line wins, with systemd as here.
  printf 'HALDEN_API_KEY=%s\n' "$(new_api_key)" >>"$env_file"
fi
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  env_values["${line%%=*}"]="${line#*=}"
done <"$env_file"
api_key="${env_values[HALDEN_API_KEY]}"
# curl takes the header from a file: the key stays off its command line.
(umask 077; printf 'X-Halden-Key: %s\n' "$api_key" >"$work/key.header")

# 5. The command line, ${NAME} replaced by the value as one argument.
read -r -a words <<<"$exec_line"
args=()
for w in "${words[@]}"; do
  if [[ $w =~ ^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$ ]]; then args+=("${env_values[${BASH_REMATCH[1]}]-}"); else args+=("$w"); fi
done
[ -n "$bin_dir" ] && args[0]="$bin_dir/$(basename "${args[0]}")"
# The declared ports: a file of this check's in place of the unit's
# (--ports-file), readable by the runner's user, declaring the range's
# second port (the first is bound by hand below).
ports_conf=""
for i in "${!args[@]}"; do
  if [ "${args[$i]}" = --ports-file ]; then
    ports_conf="$work/declared/ports.conf"
    args[i + 1]="$ports_conf"
  fi
done
[ -n "$ports_conf" ] || fail "the unit's command names no --ports-file"
chmod 711 "$work"
mkdir -m 755 "$work/declared"
declared_port=$((start_port + 1))
printf '# declared by the check\n%s\n' "$declared_port" >"$ports_conf"
chmod 644 "$ports_conf"
env_args=(PATH=/usr/bin:/bin)
for k in "${!env_values[@]}"; do env_args+=("$k=${env_values[$k]}"); done

# The unit's sandbox, as far as this machine gives it without systemd; what
# it cannot give is named. As root: a mount namespace whose /proc shows the
# runner's own processes only (ProcSubset=pid, ProtectProc=invisible), the
# unit's user (User=), and a user namespace that maps that user only
# (PrivateUsers=yes, where systemd maps root as well). Then the unit's
# system-call filter. Every step hands over with exec: the process started
# is the runner.
sandbox=() as_user=() proc_subset=0
if [ "$(id -u)" -eq 0 ]; then
  [ -n "$run_user" ] || run_user="$(unit_value User)"
  getent passwd "$run_user" >/dev/null || run_user=nobody
  if unshare --mount sh -c 'mount -t proc -o subset=pid,hidepid=invisible proc /proc' 2>/dev/null; then
    sandbox=(unshare --mount)
    proc_subset=1
  else
    echo "gateway: not checked here: the runner with a /proc of its own processes (ProcSubset=pid)"
  fi
  as_user=(setpriv "--reuid=$run_user" "--regid=$(id -g "$run_user")" --clear-groups --no-new-privs)
  if "${as_user[@]}" unshare --user --map-current-user true 2>/dev/null; then
    as_user+=(unshare --user --map-current-user)
  else
    echo "gateway: not checked here: the runner in a user namespace of its own (PrivateUsers=yes)"
  fi
fi
filter=()
filter_script="$(dirname "${BASH_SOURCE[0]}")/syscall_filter.py"
if [ -f "$filter_script" ] && env -i PATH=/usr/bin:/bin python3 "$filter_script" "$unit" true 2>"$work/filter.log"; then
  filter=(python3 "$filter_script" "$unit")
else
  echo "gateway: not checked here: the runner under the unit's system-call filter ($(head -c 200 "$work/filter.log" 2>/dev/null || echo "no syscall_filter.py"))"
fi
# The runner's standard output goes to a file owned by this script (as the
# journal would take it).
env -i "${env_args[@]}" "${sandbox[@]}" sh -c \
  'if [ "$1" = 1 ]; then mount -t proc -o subset=pid,hidepid=invisible proc /proc || exit 1; fi; shift; exec "$@"' \
  sh "$proc_subset" "${as_user[@]}" "${filter[@]}" "${args[@]}" >"$work/engine.log" 2>&1 &
engine_pid="$!"
pids+=("$engine_pid")
control="http://127.0.0.1:$api_port"
key_header="$work/key.header"
wait_for curl -sf -H @"$key_header" -X POST "$control/api/get_server_status" || fail "the control API did not come up"
[ "$(readlink "/proc/$engine_pid/exe")" = "$(readlink -f "${args[0]}")" ] || fail "the process started is not the runner"
if [ "${#as_user[@]}" -gt 0 ]; then
  [ "$(stat -c %U "/proc/$engine_pid")" = "$run_user" ] || fail "the runner does not run as $run_user"
fi
# The sandbox is the runner's.
if [ "$proc_subset" = 1 ]; then
  grep -q ' /proc .*subset=pid' "/proc/$engine_pid/mountinfo" || fail "the runner's /proc is not of its own processes"
fi
if [[ " ${as_user[*]} " == *" --user "* ]]; then
  [ "$(awk '{print $1 ":" $2 ":" $3}' "/proc/$engine_pid/uid_map")" = "$(id -u "$run_user"):$(id -u "$run_user"):1" ] ||
    fail "the runner's user namespace maps more than its user"
fi
if [ "${#filter[@]}" -gt 0 ]; then
  grep -Eq '^Seccomp:[[:space:]]+2$' "/proc/$engine_pid/status" || fail "the runner has no system-call filter"
fi
if tr '\0' ' ' </proc/"$engine_pid"/cmdline | grep -qF -e "$demo_password" -e "$session" -e "$api_key"; then
  fail "the password, the session or the API key is on the command line"
fi

# 6. The control API wants its key: without it, or with another, HTTP 401
# "Key required"; with it, in the header or as key= in the query, it
# answers.
other_key="$(new_api_key)"
for wrong in "no key:" "another key:-H X-Halden-Key: $other_key" "another key:-d key=$other_key"; do
  what="${wrong%%:*}" option="${wrong#*:}"
  request=(curl -s -w ' %{http_code}' -X POST)
  [ -z "$option" ] || request+=("${option%% *}" "${option#* }")
  refused="$("${request[@]}" "$control/api/get_server_status" || true)"
  [[ $refused == *'"msg":"Key required"'*' 401' ]] || fail "a request with $what (${option:-none}) was not refused: $refused"
done
curl -sf -H @"$key_header" -X POST "$control/api/get_server_status" >/dev/null ||
  fail "the control API refused its key in the header X-Halden-Key"

# A port bound through the extraction route, the key given in the query as
# a program of the network would give it (here from curl's standard input,
# off the command line), and a page through it.
extracted="$(curl -s --config - <<<"url = \"$control/v1/ips?num=1&port=$start_port&t=txt&key=$api_key\"" || true)"
grep -q ":$start_port" <<<"$extracted" || fail "GET /v1/ips bound no port: $extracted"
page="$(curl -sS --max-time 10 -x "socks5h://127.0.0.1:$start_port" "$account/" 2>&1 || true)"
grep -q "HaldenRelay" <<<"$page" || fail "no page came through port $start_port: $page"
page="$(curl -sS --max-time 10 -x "http://127.0.0.1:$start_port" "$account/" 2>&1 || true)"
grep -q "HaldenRelay" <<<"$page" || fail "no page came through port $start_port as an HTTP proxy: $page"
if grep -qF -e "$demo_password" -e "$session" -e "$api_key" "$work/engine.log"; then
  fail "the password, the session or the API key reached the log"
fi

# The settings file's HALDEN_HEAL=1 reaches the runner as --heal.
grep -q "^heal: on" "$work/engine.log" || fail "the runner does not replace dead exits (HALDEN_HEAL=1 did not reach it)"

# The declared port is bound at start; a reload as the unit does it
# (SIGHUP) reads the file anew, and a port no longer declared is freed.
wait_for grep -q "ports file line 2: port $declared_port: bound" "$work/engine.log" ||
  fail "the declared port $declared_port was not bound"
printf '# nothing declared\n' >"$ports_conf"
kill -HUP "$engine_pid"
wait_for grep -q "port $declared_port: .*freed" "$work/engine.log" || fail "a reload did not free the port no longer declared"
echo "gateway: the runner started as the unit starts it bound port $start_port through /v1/ips with its key and relayed a page;" \
  "it kept declared port $declared_port bound and freed it on a reload; it replaces dead exits (--heal)"
