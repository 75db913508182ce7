#!/usr/bin/env bash
# Runs the server with its embedded default: a local PostgreSQL cluster in .local/pg
# (created on the first run, reused afterwards) holding the repository with the demo
# application and, in the database "demo", the staff directory it works on.
# Port: LUMO_PORT (default 8080). Address: LUMO_ADDRESS (default 127.0.0.1: the demo
# account has a published password, so other machines reach it only when asked for).
# Ctrl-C stops the server gracefully, then the cluster.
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
has_database() { psql "$ADMIN" -XtAc "select 1 from pg_database where datname='$1'" | grep -q 1; }
if [ "$created" = 1 ] || ! has_database kvel; then
  psql "$ADMIN" -X -q -v ON_ERROR_STOP=1 -c "create role lumo login password 'lumo'" 2>/dev/null || true
  psql "$ADMIN" -X -q -v ON_ERROR_STOP=1 -c "create database kvel owner lumo"
  psql "host=127.0.0.1 port=$PGPORT user=postgres dbname=kvel" -X -q -c "alter schema public owner to lumo"
  echo "loading the demo application"
  load_repository "host=127.0.0.1 port=$PGPORT user=lumo dbname=kvel"
fi
if ! psql "host=127.0.0.1 port=$PGPORT user=lumo dbname=kvel" -XtAc "select 1 from page.t_pages where page_num = 200" | grep -q 1; then
  echo "the repository in .local/pg holds an older demo; remove .local/pg (with the server stopped) to load this one" >&2
fi
if ! has_database demo; then
  psql "$ADMIN" -X -q -v ON_ERROR_STOP=1 -c "create database demo owner lumo"
  # pgcrypto is created by the cluster owner; everything else belongs to lumo.
  psql "host=127.0.0.1 port=$PGPORT user=postgres dbname=demo" -X -q -v ON_ERROR_STOP=1 \
    -c "create extension if not exists pgcrypto" -c "alter schema public owner to lumo"
  echo "loading the staff directory of the demo"
  load_demo_data "host=127.0.0.1 port=$PGPORT user=lumo dbname=demo"
fi

ADDRESS="${LUMO_ADDRESS:-127.0.0.1}"
PORT="${LUMO_PORT:-8080}"
cat > config.json <<JSON
{
  "app": { "address": "$ADDRESS", "port": "$PORT", "webFolder": "web" },
  "datasources": [
    { "name": "demo", "dbType": "postgresql", "host": "127.0.0.1", "port": $PGPORT,
      "login": "lumo", "password": "lumo", "dbName": "demo", "minCons": 10, "maxCons": 10 }
  ],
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

shown_address="$ADDRESS"
case "$shown_address" in *:*) shown_address="[$shown_address]" ;; esac
echo "lumo listens on http://$shown_address:$PORT/ (the application; its JSON: /lumo/showPage?page=200); Ctrl-C stops it"
echo "demo sign-in: user demo, password demo (or viewer / viewer, who may not change salaries)"
# The server takes Ctrl-C itself and drains; this shell waits for it, then the EXIT
# trap stops the cluster.
trap ':' INT
set +e
./build/release/lumo
status=$?
set -e
exit "$status"
