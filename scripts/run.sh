#!/usr/bin/env bash
# Runs the server with its embedded default: a local PostgreSQL cluster in .local/pg
# (created on the first run, reused afterwards) holding the demo application.
# Port: LUMO_PORT (default 8080). Ctrl-C stops the server gracefully, then the cluster.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$PROJECT_ROOT"

bash scripts/setup.sh
configure_build build/release Release
ninja -C build/release lumo

PGDIR="$PROJECT_ROOT/.local/pg"
PGPORT="$(free_port)"
created=0
if [ ! -f "$PGDIR/data/PG_VERSION" ]; then
  echo "creating the local repository cluster in .local/pg"
  pg_init "$PGDIR"
  created=1
fi
pg_start "$PGDIR" "$PGPORT"
stop_cluster() { pg_stop "$PGDIR"; }
trap stop_cluster EXIT

ADMIN="host=127.0.0.1 port=$PGPORT user=postgres dbname=postgres"
if [ "$created" = 1 ] || ! psql "$ADMIN" -XtAc "select 1 from pg_database where datname='kvel'" | grep -q 1; then
  psql "$ADMIN" -X -q -v ON_ERROR_STOP=1 -c "create role lumo login password 'lumo'" 2>/dev/null || true
  psql "$ADMIN" -X -q -v ON_ERROR_STOP=1 -c "create database kvel owner lumo"
  psql "host=127.0.0.1 port=$PGPORT user=postgres dbname=kvel" -X -q -c "alter schema public owner to lumo"
  echo "loading the demo application"
  load_repository "host=127.0.0.1 port=$PGPORT user=lumo dbname=kvel"
fi

cat > config.json <<JSON
{
  "app": { "port": "${LUMO_PORT:-8080}" },
  "datasources": [],
  "KVEL": {
    "host": "127.0.0.1",
    "port": $PGPORT,
    "login": "lumo",
    "password": "lumo",
    "dbName": "kvel",
    "minCons": 1,
    "maxCons": 10
  }
}
JSON

echo "lumo listens on port ${LUMO_PORT:-8080}; Ctrl-C stops it"
# The server takes Ctrl-C itself and drains; this shell waits for it, then the EXIT
# trap stops the cluster.
trap ':' INT
set +e
./build/release/lumo
status=$?
set -e
exit "$status"
