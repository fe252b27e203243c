#!/usr/bin/env bash
# Fuzzes the request-head and cookie parsers, then the Access import's CSV reader, with
# libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer) for a bounded time each:
# scripts/fuzz.sh [seconds], default 60.
# Builds into ${QUARN_FUZZ_BUILD:-build-fuzz}; the seed corpus in tests/fuzz is copied, not grown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${QUARN_FUZZ_BUILD:-$root/build-fuzz}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQUARN_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_http fuzz_csv -j"$(nproc)"

corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
cp -n "$root"/tests/fuzz/corpus/* "$corpus"/
cd "$build"
"$build/tests/fuzz/fuzz_http" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -dict="$root/tests/fuzz/http.dict" -print_final_stats=1 "$corpus"

# The CSV reader and name helpers of the Access import, for the same time.
csv_corpus="$build/fuzz-corpus-csv"
mkdir -p "$csv_corpus"
cp -n "$root"/tests/fuzz/corpus-csv/* "$csv_corpus"/
"$build/tests/fuzz/fuzz_csv" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 "$csv_corpus"
