#!/usr/bin/env bash
# The engine's frame against the frame floor: runs frame_floor and
# engine_frame in turn, floor first, for every N of every round, and prints
# the median frame time of each over the rounds and their ratio.
#
# Usage (from the repository root, on a display or under xvfb-run):
#   xvfb-run -a -s "-screen 0 1280x1024x24" bench/frame_compare.sh [bench-dir] [rounds] [min-seconds]
set -euo pipefail

bin=${1:-build-perf/bench}
rounds=${2:-3}
seconds=${3:-2}
counts=(10 1000 10000 100000)

results=$(mktemp)
trap 'rm -f "$results"' EXIT

for ((round = 1; round <= rounds; ++round)); do
  for n in "${counts[@]}"; do
    for program in frame_floor engine_frame; do
      line=$("$bin/$program" "$n" "$seconds")
      echo "round $round: $line" >&2
      echo "$line" >>"$results"
    done
  done
done

# Median over the rounds of each program's per-run median.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '| N | floor ms | engine ms | engine / floor |\n|---:|---:|---:|---:|\n'
for n in "${counts[@]}"; do
  floor=$(grep "^floor entities=$n " "$results" | sed 's/.*median_ms=//' | median)
  engine=$(grep "^engine entities=$n " "$results" | sed 's/.*median_ms=//' | median)
  awk -v n="$n" -v f="$floor" -v e="$engine" 'BEGIN { printf "| %d | %.2f | %.2f | %.3f |\n", n, f, e, e / f }'
done
