#!/usr/bin/env bash
# How many simulated desktop agents a broker set-up serves while signal delivery stays under
# 50 ms at the 99th percentile: runs broker_load_bench with a growing number of agents (doubling
# from START_AGENTS until a run misses, then halving the step down to STEP_AGENTS) and prints
#   agents served at p99 < 50 ms signal delivery: N
# A run counts only when every agent registered and no request failed.
#
#   bench/broker/capacity.sh                          # one broker, SQLite
#   bench/broker/capacity.sh --postgres               # one broker, PostgreSQL
#   bench/broker/capacity.sh --postgres --instances 2 # two brokers on one PostgreSQL database
#
# Environment: BENCH (default build/broker_load_bench), START_AGENTS (2000), MAX_AGENTS (64000),
# STEP_AGENTS (1000), DURATION (seconds measured per run, 20).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=${BENCH:-$root/build/broker_load_bench}
start=${START_AGENTS:-2000}
max=${MAX_AGENTS:-64000}
step_min=${STEP_AGENTS:-1000}
duration=${DURATION:-20}

# Answers 0 when `agents` are served within the goal; prints the run's figures.
serves() {
  local agents=$1 out
  shift
  out=$("$bench" --agents "$agents" --duration "$duration" "$@" 2>/dev/null) || return 1
  local line p99 failures
  line=$(grep '^signal delivery (post' <<<"$out" || true)
  p99=$(sed -n 's/.* p99=\([0-9.]*\) ms.*/\1/p' <<<"$line")
  failures=$(sed -n 's/.* \([0-9]*\) failures$/\1/p' <<<"$out")
  echo "  $agents agents: p99 ${p99:-?} ms, ${failures:-?} failures, load $(cut -d' ' -f1 /proc/loadavg)" >&2
  grep -q "p99 < 50 ms with $agents agents" <<<"$out" && [ "${failures:-1}" = 0 ]
}

best=0
agents=$start
while [ "$agents" -le "$max" ] && serves "$agents" "$@"; do
  best=$agents
  agents=$((agents * 2))
done
if [ "$best" -gt 0 ] && [ "$agents" -le "$max" ]; then
  step=$(((agents - best) / 2))
  while [ "$step" -ge "$step_min" ]; do
    if serves $((best + step)) "$@"; then best=$((best + step)); fi
    step=$((step / 2))
  done
fi
echo "agents served at p99 < 50 ms signal delivery: $best (flags: ${*:-none}; load $(cut -d' ' -f1 /proc/loadavg))"
