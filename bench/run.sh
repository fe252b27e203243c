#!/usr/bin/env bash
# Prints the benchmark figures with their ratios:
#  - sign-in password verification (310,000 iterations) against OpenSSL's PBKDF2 called
#    directly and against Qt's password digestor;
#  - requests per second of a real quarn on loopback, one request per connection, measured
#    with wrk: GET /login and GET /api/me with a valid session cookie;
#  - copying the 300,000 rows of big.mdb's Measurements with copyAccessRows against
#    mdb-export to a file plus psql's \copy of that file;
#  - how long a signed-in request waits while the server imports big.mdb, against the same
#    request with no import running;
#  - the server's peak memory while it takes a 400 MiB upload, against the file's size, and
#    what a forged session cookie gets for the same upload;
#  - the server's memory with 2,000 idle connections open against it, and a request answered
#    meanwhile.
# Usage: bench/run.sh [seconds per wrk run, default 10]. Builds into ${QUARN_BUILD:-build}.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
build=${QUARN_BUILD:-$root/build}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target bench_password bench_access quarn -j"$(nproc)" >/dev/null

echo
"$build/bench/bench_password"

# A throwaway cluster and a real server with one sign-in.
. "$root/scripts/cluster.sh"
tmp=$(mktemp -d /tmp/quarn-bench.XXXXXX)
chmod 755 "$tmp"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  cluster_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
pg_port=$(free_port)
cluster_start "$tmp/data" "$tmp/socket" "$pg_port" -c fsync=off
as_owner "$pg_bin/createdb" -h "$tmp/socket" -p "$pg_port" -U postgres quarn_bench
web_port=$(free_port)
cat > "$tmp/quarn.ini" <<INI
[database]
host=$tmp/socket
port=$pg_port
name=quarn_bench
user=postgres
[web]
port=$web_port
secure_cookie=false
INI
password="bench-password-$RANDOM$RANDOM"
printf '%s\n' "$password" | "$build/quarn" -c "$tmp/quarn.ini" --add-user bench >/dev/null 2>"$tmp/add-user.log"
"$build/quarn" -c "$tmp/quarn.ini" >"$tmp/quarn.log" 2>&1 &
server_pid=$!
base="http://127.0.0.1:$web_port"
for _ in $(seq 100); do curl -fs -o /dev/null "$base/login" && break; sleep 0.1; done

cookie=$(curl -fs -D - -o /dev/null -H 'x-quarn: 1' -H 'content-type: application/json' \
  --data "{\"username\":\"bench\",\"password\":\"$password\"}" "$base/api/login" \
  | tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: \(quarn_session=[^;]*\).*/\1/p')
if [ -z "$cookie" ] || ! curl -fs -o /dev/null -H "Cookie: $cookie" "$base/api/me"; then
  echo "could not sign in to the benchmark server; its log:" >&2
  cat "$tmp/quarn.log" >&2
  exit 1
fi

# wrk keeps connections open unless told otherwise; the server closes each one after its
# answer anyway, and "Connection: close" makes wrk reconnect for every request on purpose.
connections=8
measure() {  # prints "<requests/s> <non-2xx/3xx answers> <socket errors>"
  local out
  out=$(wrk -t1 -c"$connections" -d"${seconds}s" -H 'Connection: close' "$@")
  printf '%s %s %s\n' "$(awk '/^Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '/Non-2xx or 3xx responses/ {print $NF}' <<<"$out" | grep . || echo 0)" \
    "$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out" | grep . || echo 0)"
}
read -r login_rps login_bad login_err < <(measure "$base/login")
read -r me_rps me_bad me_err < <(measure -H "Cookie: $cookie" "$base/api/me")

echo
echo "requests per second, one request per connection (wrk, 1 thread, $connections connections, ${seconds} s each)"
printf '  %-34s %9.0f req/s  ratio 1.000  non-2xx: %s  socket errors: %s\n' "GET /login" \
  "$login_rps" "$login_bad" "$login_err"
printf '  %-34s %9.0f req/s  ratio %.3f  non-2xx: %s  socket errors: %s\n' "GET /api/me (valid cookie)" \
  "$me_rps" "$(awk -v a="$me_rps" -v b="$login_rps" 'BEGIN {print a / b}')" "$me_bad" "$me_err"
echo "  goal: GET /api/me at least 0.5 x GET /login (sessions are kept in memory after their first use)"

echo
"$build/bench/bench_access" "$tmp/socket" "$pg_port" quarn_bench

as_owner "$pg_bin/createdb" -h "$tmp/socket" -p "$pg_port" -U postgres quarn_import
echo
node "$root/bench/import-answers.mjs" "$base" "$cookie" "$tmp/socket" "$pg_port" quarn_import \
  "$root/tests/fixtures/access/big.mdb"

kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$server_pid/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# A file that starts like an Access database and is 400 MiB long; reading it as one fails,
# after the whole body has been taken and stored.
upload_mib=400
printf '\000\001\000\000Standard Jet DB\000' > "$tmp/big.mdb"
truncate -s "${upload_mib}M" "$tmp/big.mdb"
upload() {  # prints the status
  curl -s -o /dev/null -w '%{http_code}' -X POST -T "$tmp/big.mdb" -H 'x-quarn: 1' \
    -H 'content-type: application/octet-stream' -H 'x-file-name: big.mdb' -H "Cookie: $1" \
    "$base/api/import/upload"
}
forged_status=$(upload "quarn_session=forged")
echo 5 > "/proc/$server_pid/clear_refs"  # the peak counts from here
before_kib=$(kib VmRSS)
upload_status=$(upload "$cookie")
peak_kib=$(kib VmHWM)
echo
echo "upload of ${upload_mib} MiB (answer $upload_status; with a forged session cookie: $forged_status)"
printf '  %-34s %9s MiB\n' "server memory before" "$(mib "$before_kib")"
printf '  %-34s %9s MiB  ratio to the file %.3f\n' "server peak while uploading" "$(mib "$peak_kib")" \
  "$(awk -v p="$peak_kib" -v f="$upload_mib" 'BEGIN {print p / 1024 / f}')"
rm -f "$tmp/big.mdb"

# Idle connections: the server keeps at most its cap and drops the oldest idle ones beyond it.
idle=2000
before_kib=$(kib VmRSS)
node "$root/bench/idle.mjs" "$web_port" "$idle" 4000 > "$tmp/idle.out" &
idle_pid=$!
sleep 2
during_kib=$(kib VmRSS)
held=$(find "/proc/$server_pid/fd" -lname 'socket:*' | wc -l)
login_status=$(curl -s -o /dev/null -m 10 -w '%{http_code} in %{time_total} s' "$base/login" || true)
wait "$idle_pid"
echo
echo "$idle idle connections (closed by the server within 4 s: $(cat "$tmp/idle.out"); GET /login meanwhile: $login_status)"
printf '  %-34s %9s MiB\n' "server memory before" "$(mib "$before_kib")"
printf '  %-34s %9s MiB  sockets open in the server: %s\n' "server memory with them open" "$(mib "$during_kib")" "$held"
