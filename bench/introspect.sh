#!/usr/bin/env bash
# Prints how long introspection takes on generated databases of 200 and 2,000 tables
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
tmp=$(mktemp -d /tmp/quarn-bench-introspect.XXXXXX)
chmod 755 "$tmp"
trap 'cluster_stop; rm -rf "$tmp"' EXIT
port=$(free_port)
cluster_start "$tmp/data" "$tmp/socket" "$port"
psql() { "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$tmp/socket" -p "$port" -U postgres "$@"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

introspect_seconds() {  # prints "median-seconds median-client-cpu-seconds tables-read"
  "$build/bench/bench_introspect" "$tmp/socket" "$port" postgres "$1" "$runs"
}

# The four statements exactly as introspection sends them, taken from the server's log.
PGOPTIONS="-c log_statement=all" "$build/bench/bench_introspect" "$tmp/socket" "$port" postgres postgres 1 >/dev/null
{
  echo '\timing on'
  sed -n "s/.*LOG:  statement: \(SELECT .*n\.nspname NOT IN ('pg_catalog'.*\)$/\1;/p" "$tmp/data/server.log"
} > "$tmp/queries.sql"
if [ "$(grep -c '^SELECT' "$tmp/queries.sql")" -ne 4 ]; then
  echo "expected the four catalog queries in the server log, found:" >&2
  cat "$tmp/queries.sql" >&2
  exit 1
fi

queries_seconds() {  # psql's own timing of the four queries, summed; unaligned output to nowhere
  for _ in $(seq "$runs"); do
    psql -d "$1" -A -t -o /dev/null -f "$tmp/queries.sql" \
      | awk '/^Time:/ { ms += $2 } END { printf "%.4f\n", ms / 1000 }'
  done | median
}

pg_dump_seconds() {  # whole pg_dump runs, connection included
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$pg_bin/pg_dump" -h "$tmp/socket" -p "$port" -U postgres --schema-only -f /dev/null "$1"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
  done | median
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

declare -A introspect cpu queries dump tables
for n in 200 2000; do
  generate "bench$n" "$n"
  read -r introspect[$n] cpu[$n] tables[$n] < <(introspect_seconds "bench$n")
  queries[$n]=$(queries_seconds "bench$n")
  dump[$n]=$(pg_dump_seconds "bench$n")
done

echo
echo "introspection of generated databases, median of $runs runs (seconds; client cpu = the"
echo "program's own processor time per call: reading rows, folding, writing the document)"
printf '  %-7s %-6s %-11s %-11s %-13s %-9s %-15s %s\n' tables read introspect "client cpu" "four queries" \
  pg_dump "÷ four queries" "÷ pg_dump"
for n in 200 2000; do
  printf '  %-7s %-6s %-11s %-11s %-13s %-9s %-15s %s\n' "$n" "${tables[$n]}" "${introspect[$n]}" "${cpu[$n]}" \
    "${queries[$n]}" "${dump[$n]}" "$(ratio "${introspect[$n]}" "${queries[$n]}")" \
    "$(ratio "${introspect[$n]}" "${dump[$n]}")"
done
echo "  growth from 200 to 2000 tables: $(ratio "${introspect[2000]}" "${introspect[200]}")x"
echo "  goals at 2000 tables: at most 1.3 x the four queries, at most 0.5 x pg_dump; growth at most 12x"
