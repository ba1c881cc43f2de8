# Shell pieces shared by the bench scripts (sourced).

# Waits up to 10 s for haldensim's ready line in the log file $1 and prints it.
sim_ready_line() {
  for _ in $(seq 1 200); do
    grep -q "haldensim ready" "$1" && break
    sleep 0.05
  done
  grep -m1 "haldensim ready" "$1" || { echo "haldensim did not start" >&2; return 1; }
}

# The address of service $2 (account, resource) in haldensim's ready line $1.
sim_url() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }

# Waits up to 10 s for a listener on loopback port $1.
wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# First string value of a JSON key in a one-line reply.
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" | head -n 1; }

# Makes the work directory "$work" and the list "pids" of the processes the
# script starts; on exit those are ended and the directory removed. Also a
# fresh control API key, "$api_key": the script gives it to the engine and
# the bench programs as HALDEN_API_KEY, and curl reads it from the header
# file "$key_header" (curl -H @"$key_header"), off the process list.
bench_workspace() {
  work="$(mktemp -d)"
  pids=()
  trap bench_cleanup EXIT
  api_key="$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')"
  key_header="$work/key.header"
  (umask 077; printf 'X-Halden-Key: %s\n' "$api_key" >"$key_header")
}
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

# The options of the download benches: --rounds N (1..50), --mib N (16..4096)
# and --conns N (MIN..MAX) into rounds, mib and conns, whose defaults are set
# before. Usage: bench_download_options MIN MAX "$@"
bench_download_options() {
  local min="$1" max="$2"
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
      --rounds) rounds="$2"; shift 2 ;;
      --mib) mib="$2"; shift 2 ;;
      --conns) conns="$2"; shift 2 ;;
      *) echo "unknown option $1" >&2; exit 2 ;;
    esac
  done
  case "$rounds$mib$conns" in *[!0-9]*) echo "--rounds, --mib and --conns take whole numbers" >&2; exit 2 ;; esac
  [ "$rounds" -ge 1 ] && [ "$rounds" -le 50 ] || { echo "--rounds must lie in 1..50" >&2; exit 2; }
  [ "$mib" -ge 16 ] && [ "$mib" -le 4096 ] || { echo "--mib must lie in 16..4096" >&2; exit 2; }
  [ "$conns" -ge "$min" ] && [ "$conns" -le "$max" ] || { echo "--conns must lie in $min..$max" >&2; exit 2; }
}

# Starts the download target (/bytes/N) on port $1 and haldensim with the
# demo account "bench" (password bench-pw), and signs in; sets account,
# resource and session. Both processes join pids. Needs root, build, work.
bench_target_and_sim() {
  python3 "$root/bench/bulk_target.py" "$1" >"$work/target.log" 2>&1 &
  pids+=($!)
  HALDENSIM_DEMO_PASSWORD=bench-pw "$build/bin/haldensim" --demo-user bench >"$work/haldensim.log" 2>&1 &
  pids+=($!)
  local ready login
  ready="$(sim_ready_line "$work/haldensim.log")" || exit 1
  account="$(sim_url "$ready" account)"
  resource="$(sim_url "$ready" resource)"
  login="$(curl -s --data-urlencode "email=bench" --data-urlencode "password=bench-pw" "$account/v2/user/login")"
  session="$(field session_id <<<"$login")"
  [ -n "$session" ] || { echo "signing in to haldensim failed: $login" >&2; exit 1; }
}
