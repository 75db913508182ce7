# Shared shell helpers of the run and test scripts. Source it; do not run it.

PROJECT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PGBIN="${PGBIN:-/usr/lib/postgresql/15/bin}"

free_port() {
  python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1]);s.close()'
}

wait_port() {
  for _ in $(seq 1 150); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# Runs a command as the owner of the PostgreSQL cluster (postgres refuses root).
as_pg_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# pg_init DIR: a new cluster in DIR/data, trusted on loopback only.
pg_init() {
  local dir="$1"
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$dir"; fi
  as_pg_owner "$PGBIN/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 >/dev/null
  as_pg_owner mkdir -p "$dir/run"
}

# pg_start DIR PORT [extra postgres options]: starts the cluster in its own session,
# so that a Ctrl-C meant for the server does not reach the database as well.
pg_start() {
  local dir="$1" port="$2"
  shift 2
  as_pg_owner setsid "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/pg.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/run $*" start >/dev/null
}

pg_stop() {
  local dir="$1"
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_pg_owner "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
  fi
}

# load_repository CONNINFO: runs the repository's SQL files in order, each in one transaction.
load_repository() {
  local conninfo="$1" f
  for f in "$PROJECT_ROOT"/repository/*.sql; do
    psql "$conninfo" -q -v ON_ERROR_STOP=1 -X -1 -f "$f" >/dev/null
  done
}

# load_demo_data CONNINFO: the tables and rows of the demo's own database, in file order.
load_demo_data() {
  local conninfo="$1" f
  for f in "$PROJECT_ROOT"/repository/demo_data/*.sql; do
    psql "$conninfo" -q -v ON_ERROR_STOP=1 -X -1 -f "$f" >/dev/null
  done
}

# configure_build DIR TYPE [cmake args]: configures a Ninja build folder.
configure_build() {
  local dir="$1" type="$2"
  shift 2
  cmake -S "$PROJECT_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}
