#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, starts a throwaway PostgreSQL cluster,
# runs CTest and stops the cluster whatever happens. Extra arguments go to ctest (e.g. -R http).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/browser-deps.sh"
build=${QUARN_BUILD:-$root/build}
QUARN_BUILD=$build "$root/scripts/build.sh" ${QUARN_CMAKE_ARGS:-}

. "$root/scripts/cluster.sh"
cluster_throwaway quarn-test

export QUARN_TEST_PGHOST="$cluster_dir/socket" QUARN_TEST_PGPORT="$cluster_port" QUARN_TEST_PGUSER=postgres
cd "$build"
ctest --output-on-failure -j"${QUARN_TEST_JOBS:-2}" "$@"
