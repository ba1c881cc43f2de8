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
# script starts; on exit those are ended and the directory removed.
bench_workspace() {
  work="$(mktemp -d)"
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
