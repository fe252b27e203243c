#!/usr/bin/env bash
# Prints how long planning takes on generated databases of 200, 2,000 and 10,000 tables (the
# designs of bench/designs.sh), next to one introspection of the same database in the same run:
# planning with no changes, the preview of one new field and its application as the server does
# them (introspection included), with the type of 200 columns changed, and with 200 rules
# rewritten (and how much of that asking the server what the rules mean takes), with the ratios
# the goals name and the growth between the sizes.
# The planner's processor time is printed as well: on a machine busy with other work the
# wall-clock figures of a process that needs no server work grow with the load.
# Last, the review of a 200-step plan on 2,000 tables with and without the lock and work words.
# Usage: bench/plan.sh [runs per figure, default 7]. Builds into ${QUARN_BUILD:-build}.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
build=${QUARN_BUILD:-$root/build}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target bench_plan bench_review -j2 >/dev/null

. "$root/scripts/cluster.sh"
. "$root/bench/designs.sh"
cluster_throwaway quarn-bench-plan
tmp=$cluster_dir port=$cluster_port
psql() { "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$tmp/socket" -p "$port" -U postgres "$@"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

sizes=(200 2000 10000)
declare -A introspect plan cpu preview apply tables change changecpu rules meaning
for n in "${sizes[@]}"; do
  generate "bench$n" "$n" >/dev/null
  read -r introspect[$n] plan[$n] cpu[$n] preview[$n] apply[$n] tables[$n] change[$n] changecpu[$n] rules[$n] meaning[$n] \
    < <("$build/bench/bench_plan" "$tmp/socket" "$port" postgres "bench$n" "$runs")
done

echo
echo "planning on generated databases, median of $runs runs (seconds; preview and apply of one new"
echo "field include their introspection, as the server does them)"
printf '  %-7s %-7s %-11s %-9s %-10s %-9s %-9s %-15s %-21s %s\n' tables read introspect plan "plan cpu" preview apply \
  "plan ÷ intro" "preview - intro" "apply ÷ preview"
for n in "${sizes[@]}"; do
  printf '  %-7s %-7s %-11s %-9s %-10s %-9s %-9s %-15s %-21s %s\n' "$n" "${tables[$n]}" "${introspect[$n]}" \
    "${plan[$n]}" "${cpu[$n]}" "${preview[$n]}" "${apply[$n]}" "$(ratio "${plan[$n]}" "${introspect[$n]}")" \
    "$(awk -v a="${preview[$n]}" -v b="${introspect[$n]}" 'BEGIN { printf "%.2f s", a - b }')" \
    "$(ratio "${apply[$n]}" "${preview[$n]}")"
done
echo "  growth of planning from 200 to 2000 tables: $(ratio "${plan[2000]}" "${plan[200]}")x wall clock," \
  "$(ratio "${cpu[2000]}" "${cpu[200]}")x processor time"
echo "  growth of planning from 2000 to 10000 tables: $(ratio "${plan[10000]}" "${plan[2000]}")x wall clock," \
  "$(ratio "${cpu[10000]}" "${cpu[2000]}")x processor time"
echo "  goals at 10000 tables: plan at most 0.3 x introspect; preview at most one introspection + 1 s;"
echo "  apply at most 2 x preview"
echo
echo "planning with the type of 200 columns changed (integer to bigint), median of $runs runs (seconds)"
printf '  %-7s %-9s %-10s %s\n' tables plan "plan cpu" "plan ÷ introspect"
for n in "${sizes[@]}"; do
  printf '  %-7s %-9s %-10s %s\n' "$n" "${change[$n]}" "${changecpu[$n]}" "$(ratio "${change[$n]}" "${introspect[$n]}")"
done

# The review of a 200-step plan, with and without the words on what each step locks and does.
read -r bare annotated slower steps < <("$build/bench/bench_review" "$tmp/socket" "$port" postgres bench2000 "$runs")
echo
echo "review of a $steps-step plan on 2000 tables, median of $runs runs (seconds)"
echo "  without lock words: $bare   with: $annotated   ratio: $slower   goal: at most 1.10"

echo
echo "planning with 200 rules rewritten (100 in other words of the same meaning), median of $runs runs (seconds)"
printf '  %-7s %-9s %-16s %s\n' tables plan "rule meanings" "added to the rest of the plan"
for n in "${sizes[@]}"; do
  printf '  %-7s %-9s %-16s %s\n' "$n" "${rules[$n]}" "${meaning[$n]}" "$(awk -v m="${meaning[$n]}" -v r="${rules[$n]}" 'BEGIN { printf "%.3f", m / (r - m) }')"
done
echo "  goal: asking what the rules mean adds at most 0.10 to the rest of the plan"
