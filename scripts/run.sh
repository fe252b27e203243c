#!/usr/bin/env bash
# Runs Quarnel on this machine: installs what is missing, builds, starts a private PostgreSQL
# cluster in .local/ (kept between runs), creates the server's database and a first sign-in,
# and starts quarn on 127.0.0.1:8096. Works as a normal user; only package installs use sudo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
QUARN_BUILD=${QUARN_BUILD:-$root/build} "$root/scripts/build.sh"
quarn=${QUARN_BUILD:-$root/build}/quarn

local_dir=$root/.local
mkdir -p "$local_dir"
chmod 755 "$local_dir"
. "$root/scripts/cluster.sh"
pg_port=${QUARN_PG_PORT:-5499}
web_port=${QUARN_WEB_PORT:-8096}
cluster_private "$local_dir/pgdata" "$local_dir/socket" "$pg_port"
trap cluster_stop EXIT

psql_admin() { psql -X -q -h "$local_dir/socket" -p "$pg_port" -U postgres "$@"; }
if [ -z "$(psql_admin -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = 'quarnel'")" ]; then
  psql_admin -d postgres -c "CREATE DATABASE quarnel"
fi

config=$local_dir/quarnel.ini
cat > "$config" <<INI
[database]
host=$local_dir/socket
port=$pg_port
name=quarnel
user=postgres

[web]
port=$web_port
secure_cookie=false
INI

# The first sign-in's password is made once and kept readable only by this user.
user_name=${USER:-admin}
user_name=$(printf '%s' "$user_name" | tr -c 'A-Za-z0-9._-' '_' | cut -c1-64)
password_file=$local_dir/password
if [ ! -s "$password_file" ]; then
  (umask 077; head -c 18 /dev/urandom | base64 | tr '+/' '-_' > "$password_file")
  "$quarn" -c "$config" --add-user "$user_name" < "$password_file" >/dev/null
fi
chmod 600 "$password_file"

if [ -x "$root/scripts/sample.sh" ]; then
  "$root/scripts/sample.sh" "$local_dir/socket" "$pg_port" "$config" "$user_name"
fi

echo
echo "Quarnel is at http://127.0.0.1:$web_port/"
echo "Sign in as: $user_name"
echo "Password:   $(cat "$password_file")"
echo "(Ctrl-C stops the server and its database cluster.)"
echo
"$quarn" -c "$config"
