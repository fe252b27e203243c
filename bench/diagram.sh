#!/usr/bin/env bash
# Prints the figures of the diagram benchmark (bench/diagram.mjs): first drawing, drag and zoom
# frame times, the frames of 200 edits and of undoing them, and a search that zooms to a table,
# on 10,000 tables and 12,000 relationships in headless Chromium, against their goals
# (QUARN_BENCH_TABLES=2000 for the smaller design).
# Builds the server into ${QUARN_BUILD:-build} and starts a throwaway cluster for the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/browser-deps.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target quarn -j"$(nproc)" >/dev/null

. "$root/scripts/cluster.sh"
cluster_throwaway quarn-bench-diagram
tmp=$cluster_dir port=$cluster_port
QUARN_TEST_PGHOST="$tmp/socket" QUARN_TEST_PGPORT="$port" QUARN_TEST_PGUSER=postgres \
  QUARN_BIN="$build/quarn" QUARN_TEST_OUTPUT="$tmp/output" node "$root/bench/diagram.mjs"
