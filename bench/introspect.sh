#!/usr/bin/env bash
# Prints how long introspection takes on generated databases of 2,000 and 10,000 tables
# (10 columns, a primary key, 2 indexes, 1 check and 1 foreign key per table), side by side
# with pg_dump --schema-only of the same database and with introspection's four catalog
# queries run alone by psql (results discarded), and the ratios between them.
# Usage: bench/introspect.sh [runs per figure, default 7]. Builds into ${QUARN_BUILD:-build}.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
build=${QUARN_BUILD:-$root/build}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target bench_introspect -j2 >/dev/null

. "$root/scripts/cluster.sh"
. "$root/bench/designs.sh"
cluster_throwaway quarn-bench-introspect
tmp=$cluster_dir port=$cluster_port
psql() { "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$tmp/socket" -p "$port" -U postgres "$@"; }

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The four statements exactly as introspection sends them, taken from the server's log; run
# twice in one session and timed the second time, as introspection is timed on a connection
# that has read the catalogs once (the server keeps its connections open).
PGOPTIONS="-c log_statement=all" "$build/bench/bench_introspect" "$tmp/socket" "$port" postgres postgres 1 >/dev/null
sed -n "s/.*LOG:  statement: \(\(SELECT\|WITH\) .*n\.nspname NOT IN ('pg_catalog'.*\)$/\1;/p" "$tmp/data/server.log" \
  > "$tmp/logged.sql"
if [ "$(grep -c '^\(SELECT\|WITH\)' "$tmp/logged.sql")" -ne 8 ]; then  # two calls, four queries each
  echo "expected twice the four catalog queries in the server log, found:" >&2
  cat "$tmp/logged.sql" >&2
  exit 1
fi
tail -n 4 "$tmp/logged.sql" > "$tmp/four.sql"
{ cat "$tmp/four.sql"; echo '\timing on'; cat "$tmp/four.sql"; } > "$tmp/queries.sql"

queries_once() {  # psql's own timing of the four queries, summed; unaligned output to nowhere
  psql -d "$1" -A -t -o /dev/null -f "$tmp/queries.sql" \
    | awk '/^Time:/ { ms += $2 } END { printf "%.4f\n", ms / 1000 }'
}

pg_dump_once() {  # a whole pg_dump run, connection included
  local start end
  start=$(date +%s.%N)
  "$pg_bin/pg_dump" -h "$tmp/socket" -p "$port" -U postgres --schema-only -f /dev/null "$1"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

sizes=(2000 10000)
for n in "${sizes[@]}"; do generate "bench$n" "$n"; done

# Rounds take one measurement of each kind in turn, so that a busy machine slows them alike.
declare -A introspect cpu queries dump tables
for _ in $(seq "$runs"); do
  for n in "${sizes[@]}"; do
    read -r wall seconds read_tables < <("$build/bench/bench_introspect" "$tmp/socket" "$port" postgres "bench$n" 1)
    introspect[$n]+=" $wall" cpu[$n]+=" $seconds" tables[$n]=$read_tables
    queries[$n]+=" $(queries_once "bench$n")"
    dump[$n]+=" $(pg_dump_once "bench$n")"
  done
done
for n in "${sizes[@]}"; do
  for kind in introspect cpu queries dump; do
    declare -n figures=$kind
    figures[$n]=$(median <<<"${figures[$n]}")
    unset -n figures
  done
done

echo
echo "introspection of generated databases, median of $runs runs (seconds; client cpu = the"
echo "program's own processor time per call: reading rows, folding, writing the document)"
printf '  %-7s %-6s %-11s %-11s %-13s %-9s %-15s %s\n' tables read introspect "client cpu" "four queries" \
  pg_dump "÷ four queries" "÷ pg_dump"
for n in "${sizes[@]}"; do
  printf '  %-7s %-6s %-11s %-11s %-13s %-9s %-15s %s\n' "$n" "${tables[$n]}" "${introspect[$n]}" "${cpu[$n]}" \
    "${queries[$n]}" "${dump[$n]}" "$(ratio "${introspect[$n]}" "${queries[$n]}")" \
    "$(ratio "${introspect[$n]}" "${dump[$n]}")"
done
echo "  growth from 2000 to 10000 tables: $(ratio "${introspect[10000]}" "${introspect[2000]}")x"
echo "  goals: at most 0.5 x pg_dump at 2000 and at 10000 tables (and at most 1.3 x the four queries);"
echo "  growth from 2000 to 10000 tables at most 5.5x"
