# Sourced, not run. A private PostgreSQL cluster: cluster_start DATA_DIR SOCKET_DIR PORT, cluster_stop.
# initdb refuses to run as root, so as root the cluster belongs to the postgres system user.
pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

cluster_start() {
  cluster_data=$1 cluster_socket=$2 cluster_port=$3
  mkdir -p "$cluster_socket"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$cluster_socket"; fi
  if [ ! -f "$cluster_data/PG_VERSION" ]; then
    mkdir -p "$cluster_data"
    if [ "$(id -u)" -eq 0 ]; then chown postgres "$cluster_data"; fi
    chmod 700 "$cluster_data"
    as_owner "$pg_bin/initdb" -D "$cluster_data" -U postgres --auth-local=trust \
      --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
  fi
  as_owner "$pg_bin/pg_ctl" -D "$cluster_data" -l "$cluster_data/server.log" -w -t 60 \
    -o "-k $cluster_socket -p $cluster_port -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
}

cluster_stop() {
  [ -n "${cluster_data:-}" ] || return 0
  as_owner "$pg_bin/pg_ctl" -D "$cluster_data" -m fast -w stop >/dev/null 2>&1 || true
}

# cluster_throwaway NAME: a cluster in a new folder /tmp/NAME.XXXXXX on a free port, stopped and
# removed on exit. Sets cluster_dir (the socket is $cluster_dir/socket) and cluster_port.
cluster_throwaway() {
  cluster_dir=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$cluster_dir"
  trap 'cluster_stop; rm -rf "$cluster_dir"' EXIT
  cluster_start "$cluster_dir/data" "$cluster_dir/socket" "$(free_port)"
}

# A free TCP port on loopback, from the kernel.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
