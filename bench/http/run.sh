#!/usr/bin/env bash
# End-to-end load scenario: wrk against the server and, as its floor, pgbench replaying
# the repository statements the same request makes, with the same number of
# connections for the same time. Prints both rates and their ratio (server ÷ floor).
#
#   bash bench/http/run.sh [seconds] [connections]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
cd "$PROJECT_ROOT"

SECONDS_PER_RUN="${1:-10}"
CONNECTIONS="${2:-8}"

bash scripts/setup.sh
configure_build build/release Release
ninja -C build/release lumo >/dev/null

WORK="$(mktemp -d)"
chmod 755 "$WORK"
LUMO_PID=""
cleanup() {
  if [ -n "$LUMO_PID" ]; then kill "$LUMO_PID" 2>/dev/null || true; wait "$LUMO_PID" 2>/dev/null || true; fi
  pg_stop "$WORK/pg"
  rm -rf "$WORK"
}
trap cleanup EXIT

PGPORT="$(free_port)"
pg_init "$WORK/pg"
pg_start "$WORK/pg" "$PGPORT" "-c max_connections=100"
ADMIN="host=127.0.0.1 port=$PGPORT user=postgres dbname=postgres"
psql "$ADMIN" -Xq -v ON_ERROR_STOP=1 -c "create role lumo login password 'lumo'" -c "create database kvel owner lumo"
load_repository "host=127.0.0.1 port=$PGPORT user=lumo dbname=kvel"

HTTP_PORT="$(free_port)"
cat > "$WORK/config.json" <<JSON
{"app": {"address": "127.0.0.1", "port": "$HTTP_PORT", "workerThreads": $CONNECTIONS},
 "datasources": [],
 "KVEL": {"host": "127.0.0.1", "port": $PGPORT, "login": "lumo", "password": "lumo", "dbName": "kvel",
          "minCons": $CONNECTIONS, "maxCons": $CONNECTIONS}}
JSON
(cd "$WORK" && exec "$PROJECT_ROOT/build/release/lumo" 2>"$WORK/lumo.log") &
LUMO_PID=$!
wait_port "$HTTP_PORT"

# Scenario: a page view as far as the server answers it today (its transaction and the
# application settings). Floor: the same statements straight to the repository.
cat > "$WORK/show_page.sql" <<'SQL'
begin;
select s.key, nullif(trim(s.value),'') from app.t_settings s;
rollback;
SQL

# Requests per second of wrk and transactions per second of pgbench, for a number of
# connections.
server_rate() {
  wrk -t"$(( $1 < 2 ? 1 : 2 ))" -c"$1" -d"${SECONDS_PER_RUN}s" "http://127.0.0.1:$HTTP_PORT/lumo/showPage?page=1" | awk '/Requests\/sec/ {print $2}'
}
floor_rate() {
  pgbench -n -M prepared -c"$1" -j"$(( $1 < 2 ? 1 : 2 ))" -T"$SECONDS_PER_RUN" -f "$WORK/show_page.sql" \
    "host=127.0.0.1 port=$PGPORT user=lumo dbname=kvel" 2>/dev/null | awk '/^tps/ {print $3; exit}'
}

echo "scenario showPage (transaction + settings), ${SECONDS_PER_RUN}s per run"
for c in 1 "$CONNECTIONS"; do
  s=$(server_rate "$c")
  f=$(floor_rate "$c")
  awk -v c="$c" -v s="$s" -v f="$f" \
    'BEGIN { printf "  %2d connections: server %9.0f req/s, floor %9.0f tx/s, ratio %.2f\n", c, s, f, (f > 0 ? s / f : 0) }'
done
