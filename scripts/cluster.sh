# Sourced, not run. A PostgreSQL cluster of our own: cluster_start DATA_DIR SOCKET_DIR PORT [SERVER
# OPTIONS], cluster_stop; cluster_private for one that keeps data, cluster_throwaway for tests.
# initdb refuses to run as root, so as root the cluster belongs to the postgres system user.
pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

cluster_start() {
  cluster_data=$1 cluster_socket=$2 cluster_port=$3
  shift 3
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
    -o "-k $cluster_socket -p $cluster_port -c listen_addresses=127.0.0.1 $*" start >/dev/null
}

# cluster_private DATA_DIR SOCKET_DIR PORT: a cluster that keeps what it is given (fsync stays on)
# and that only its owner reaches: local connections are trusted, so the socket folder and the
# socket are closed to every other account.
cluster_private() {
  mkdir -p "$2"
  chmod 700 "$2"
  cluster_start "$1" "$2" "$3" -c unix_socket_permissions=0700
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
  # Nothing in it outlives the run, so it need not survive a power cut.
  cluster_start "$cluster_dir/data" "$cluster_dir/socket" "$(free_port)" -c fsync=off
}

# A free TCP port on loopback, from the kernel.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
