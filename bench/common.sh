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
