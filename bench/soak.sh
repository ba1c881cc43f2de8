#!/usr/bin/env bash
# Soak bench: haldensim and the engine runner with 50 bound ports under steady
# use for a bounded number of minutes (bench/halden_soak.cpp says what it
# does). Loopback only.
# Usage: bash bench/run.sh --soak [--minutes N] [--rate R] [--plot FILE.png]
#   --minutes N    length of the run (default 30, at most 1440)
#   --rate R       relays started per second (default 10)
#   --plot FILE    draws memory and descriptors over time with gnuplot
#                  (scripts/install-deps.sh bench)
# Builds haldenengine, haldensim and halden_soak in ${HALDEN_BUILD_DIR:-build}
# unless HALDEN_BENCH_NO_BUILD=1. The last line is the verdict; the exit
# status follows it: 0 "held", 1 "failed", 3 "too short" (nothing failed,
# but the run is too short to judge memory and descriptors).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/common.sh"
build="${HALDEN_BUILD_DIR:-$root/build}"

minutes=30 rate=10 plot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    --plot) plot="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$minutes" in ''|*[!0-9]*) echo "--minutes takes a whole number" >&2; exit 2 ;; esac
if [ "$minutes" -lt 1 ] || [ "$minutes" -gt 1440 ]; then echo "--minutes must lie within 1..1440" >&2; exit 2; fi

if [ "${HALDEN_BENCH_NO_BUILD:-}" != 1 ]; then
  if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=OFF >/dev/null
  fi
  cmake --build "$build" --target haldenengine haldensim halden_soak -j2 >/dev/null
fi


bench_workspace

# A free port, and the first of N free consecutive ports (N ports from a
# random start, tried up to 200 times). The ports lie below the kernel's
# range for outgoing connections where it leaves room: a port the engine
# opens later (an extraction's) could otherwise be held by one of the run's
# own outgoing connections, or by one in TIME_WAIT, and fail to open.
free_ports() {
  python3 - "$1" <<'PY'
import random, socket, sys
n = int(sys.argv[1])
low, high = 20000, 60000
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        first_ephemeral = int(f.read().split()[0])
    if first_ephemeral - 10000 >= 1000 + n:
        low, high = 10000, first_ephemeral
except (OSError, ValueError, IndexError):
    pass
for _ in range(200):
    first = random.randrange(low, high - n)
    held = []
    try:
        for p in range(first, first + n):
            s = socket.socket()
            s.bind(("127.0.0.1", p))
            held.append(s)
        print(first)
        break
    except OSError:
        pass
    finally:
        for s in held:
            s.close()
else:
    sys.exit("no free range of %d ports" % n)
PY
}

HALDENSIM_DEMO_PASSWORD=soak-pw "$build/bin/haldensim" --demo-user soak >"$work/haldensim.log" 2>&1 &
pids+=($!)
ready="$(sim_ready_line "$work/haldensim.log")" || exit 1
account="$(sim_url "$ready" account)"
resource="$(sim_url "$ready" resource)"
admin_port="$(sed -n 's/.* admin=http:\/\/[^ ]*:\([0-9]*\).*/\1/p' <<<"$ready")"
resource_port="${resource##*:}"
login="$(curl -s --data-urlencode "email=soak" --data-urlencode "password=soak-pw" "$account/v2/user/login")"
session="$(field session_id <<<"$login")"
pwd_scrambled="$(field pwd <<<"$login")"
[ -n "$session" ] || { echo "signing in to haldensim failed: $login" >&2; exit 1; }

ports=50
# One run of free ports for all of them, so no two of the ranges overlap
# (ports picked apart could land in the engine's range before it binds it).
first_port="$(free_ports $((ports + 3 + 5 + 1)))"
start_port="$first_port"
extract_port=$((first_port + ports))
heal_port=$((extract_port + 3))
api_port=$((heal_port + 5))
# --heal replaces the healed ports' dead exits. The runner checks every
# second, and replaces a port's exit at most every 5 s and 10 times a
# minute (a minute and an hour by default), so that turns of a few seconds
# see their replacements.
HALDEN_ACCOUNT_BASE_URL="$account" HALDEN_RESOURCE_BASE_URL="$resource" HALDEN_ALLOWED_PEERS="127.0.0.0/8,::1/128" \
  HALDEN_PORTS_CHECK_MS=1000 HALDEN_HEAL_INTERVAL_MS=5000 HALDEN_HEAL_WINDOW_MS=60000 \
  HALDEN_ENGINE_PASSWORD=soak-pw HALDEN_API_KEY="$api_key" "$build/bin/haldenengine" --username soak \
  --start-port "$start_port" --port-num "$ports" --api-port "$api_port" --session "$session" --heal >"$work/engine.log" 2>&1 &
pids+=($!)
engine_pid=$!
wait_port "$api_port"

echo "Run: \`bash bench/run.sh --soak --minutes $minutes\` on $(nproc) cores, $(date -u +%Y-%m-%d), load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
set +e
HALDEN_API_KEY="$api_key" timeout $((minutes * 60 + 300)) "$build/bin/halden_soak" --engine-pid "$engine_pid" --api-port "$api_port" \
  --sim-admin-port "$admin_port" --sim-resource-port "$resource_port" --start-port "$start_port" \
  --ports "$ports" --extract-port "$extract_port" --heal-port "$heal_port" --user soak --pwd "$pwd_scrambled" --session "$session" \
  --minutes "$minutes" --rate "$rate" --samples "$work/samples.txt" | tee "$work/soak.out" |
  grep --line-buffered -v '^soak verdict:'
status=${PIPESTATUS[0]}
set -e
# The verdict goes last, after the load figure.
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
if [ -n "$plot" ] && [ -s "$work/samples.txt" ]; then
  if command -v gnuplot >/dev/null; then
    gnuplot -e "samples='$work/samples.txt'; out='$plot'" "$root/bench/soak.gp" && echo "Plot: $plot"
  else
    echo "gnuplot is missing (scripts/install-deps.sh bench): no plot" >&2
  fi
fi
if ! kill -0 "$engine_pid" 2>/dev/null; then
  echo "the engine ended during the run; its log:" >&2
  tail -n 20 "$work/engine.log" >&2
fi
verdict="$(grep '^soak verdict:' "$work/soak.out" || true)"
if [ -z "$verdict" ]; then
  verdict="soak verdict: failed (the soak client ended with status $status)"
  [ "$status" -ne 0 ] || status=1
fi
# The runner's replacements, counted from its log beside the soak's own count.
echo "The runner's log: $(grep -c '; replaced by ' "$work/engine.log" || true) exits replaced."
# Status 3: too short to judge, nothing failed.
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
  echo "the engine's log without the control API's lines (last 40):"
  grep -v '^\[API\]' "$work/engine.log" | tail -n 40 | sed 's/^/  /'
fi
echo "$verdict"
exit "$status"
