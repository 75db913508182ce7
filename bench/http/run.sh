#!/usr/bin/env bash
# End-to-end load scenarios: wrk against the server and, as each one's floor, pgbench
# replaying the database statements the same request makes, with the same number of
# connections for the same time. Prints both rates and their ratio (server ÷ floor).
#
#   bash bench/http/run.sh [seconds] [connection counts...]     (default: 10 1 8 64)
#
# Scenarios:
#   unknown page   GET /lumo/showPage?page=1 without a session: its transaction and the
#                  application settings, then 404.
#   demo home      GET /lumo/showPage?page=210 of the demo application with a signed-in
#                  session. The floor replays the statements of one such request as the
#                  server's database log shows them (repository and data source, with
#                  their parameters in place); the two databases are replayed one after
#                  the other and the request's floor is 1 / (1/repository + 1/data source).
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
cd "$PROJECT_ROOT"

SECONDS_PER_RUN="${1:-10}"
shift || true
COUNTS=("$@")
if [ "${#COUNTS[@]}" -eq 0 ]; then COUNTS=(1 8 64); fi
MAX_CONNECTIONS=1
for c in "${COUNTS[@]}"; do if [ "$c" -gt "$MAX_CONNECTIONS" ]; then MAX_CONNECTIONS=$c; fi; done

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
pg_start "$WORK/pg" "$PGPORT" "-c max_connections=$(( 2 * MAX_CONNECTIONS + 40 ))"
ADMIN="host=127.0.0.1 port=$PGPORT user=postgres dbname=postgres"
psql "$ADMIN" -Xq -v ON_ERROR_STOP=1 -c "create role lumo login password 'lumo'" -c "create database kvel owner lumo" \
  -c "create database demo owner lumo"
load_repository "host=127.0.0.1 port=$PGPORT user=lumo dbname=kvel"
psql "host=127.0.0.1 port=$PGPORT user=postgres dbname=demo" -Xq -c "create extension pgcrypto" \
  -c "alter schema public owner to lumo"
load_demo_data "host=127.0.0.1 port=$PGPORT user=lumo dbname=demo"

HTTP_PORT="$(free_port)"
cat > "$WORK/config.json" <<JSON
{"app": {"address": "127.0.0.1", "port": "$HTTP_PORT", "workerThreads": $MAX_CONNECTIONS},
 "datasources": [{"name": "demo", "dbType": "postgresql", "host": "127.0.0.1", "port": $PGPORT, "login": "lumo",
                  "password": "lumo", "dbName": "demo", "minCons": 1, "maxCons": $MAX_CONNECTIONS}],
 "KVEL": {"host": "127.0.0.1", "port": $PGPORT, "login": "lumo", "password": "lumo", "dbName": "kvel",
          "minCons": 1, "maxCons": $MAX_CONNECTIONS}}
JSON
(cd "$WORK" && exec "$PROJECT_ROOT/build/release/lumo" 2>"$WORK/lumo.log") &
LUMO_PID=$!
wait_port "$HTTP_PORT"
BASE="http://127.0.0.1:$HTTP_PORT"

# A signed-in session of the demo user.
curl -s -c "$WORK/jar" -b "$WORK/jar" "$BASE/lumo/showPage?page=200" >/dev/null
curl -s -c "$WORK/jar" -b "$WORK/jar" -F PAGE=201 -F REQUEST=SIGN_IN -F P201_USERNAME=demo -F P201_PASSWORD=demo \
  "$BASE/lumo/processPage" >/dev/null
COOKIE="$(awk '$6 == "session" {print $7}' "$WORK/jar" | tail -1)"
HOME_URL="$BASE/lumo/showPage?page=210"
status="$(curl -s -o /dev/null -w '%{http_code}' -b "session=$COOKIE" "$HOME_URL")"
if [ "$status" != 200 ]; then echo "the demo home page answers $status" >&2; exit 1; fi

# The statements of one home page view, from the database's own log.
LOG="$WORK/pg/pg.log"
as_pg_owner psql "host=127.0.0.1 port=$PGPORT user=postgres dbname=postgres" -Xq \
  -c "alter system set log_statement = 'all'" -c "alter system set log_line_prefix = '%m [%p] %d '" \
  -c "select pg_reload_conf()" >/dev/null
sleep 1
from=$(stat -c %s "$LOG")
curl -s -o /dev/null -b "session=$COOKIE" "$HOME_URL"
sleep 1
to=$(stat -c %s "$LOG")
as_pg_owner psql "host=127.0.0.1 port=$PGPORT user=postgres dbname=postgres" -Xq \
  -c "alter system reset log_statement" -c "alter system reset log_line_prefix" -c "select pg_reload_conf()" >/dev/null
tail -c +"$((from + 1))" "$LOG" | head -c "$((to - from))" > "$WORK/request.log"
python3 "$PROJECT_ROOT/bench/http/replay_script.py" "$WORK/request.log" "$WORK"
# LUMO_BENCH_KEEP=<folder>: keep the replayed statements there for a look.
if [ -n "${LUMO_BENCH_KEEP:-}" ]; then mkdir -p "$LUMO_BENCH_KEEP" && cp "$WORK/kvel.sql" "$WORK/demo.sql" "$LUMO_BENCH_KEEP/"; fi
repo_statements=$(grep -c ';$' "$WORK/kvel.sql" || true)
data_statements=$(grep -c ';$' "$WORK/demo.sql" || true)

cat > "$WORK/unknown_page.sql" <<'SQL'
begin;
select s.key, nullif(trim(s.value),'') from app.t_settings s;
rollback;
SQL

threads() { echo $(( $1 < 2 ? 1 : 2 )); }
# wrk: requests/s, p50 and p99 latency.
server_run() {
  local c="$1" url="$2"
  shift 2
  wrk --latency -t"$(threads "$c")" -c"$c" -d"${SECONDS_PER_RUN}s" "$@" "$url" |
    awk '/Requests\/sec/ {r=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {print r, p50, p99}'
}
# pgbench: transactions/s of a script on a database.
floor_rate() {
  local c="$1" script="$2" db="$3"
  pgbench -n -c"$c" -j"$(threads "$c")" -T"$SECONDS_PER_RUN" -f "$script" \
    "host=127.0.0.1 port=$PGPORT user=lumo dbname=$db" 2>/dev/null | awk '/^tps/ {print $3; exit}'
}

echo "scenario unknown page (transaction + settings + 404), ${SECONDS_PER_RUN}s per run"
for c in "${COUNTS[@]}"; do
  read -r s p50 p99 <<<"$(server_run "$c" "$BASE/lumo/showPage?page=1")"
  f=$(floor_rate "$c" "$WORK/unknown_page.sql" kvel)
  awk -v c="$c" -v s="$s" -v f="$f" -v p50="$p50" -v p99="$p99" \
    'BEGIN { printf "  %2d connections: server %8.0f req/s (p50 %s, p99 %s), floor %8.0f tx/s, ratio %.2f\n", c, s, p50, p99, f, (f > 0 ? s / f : 0) }'
done

echo "scenario demo home page (signed in): $repo_statements repository and $data_statements data-source statements per view"
for c in "${COUNTS[@]}"; do
  read -r s p50 p99 <<<"$(server_run "$c" "$HOME_URL" -H "Cookie: session=$COOKIE")"
  fr=$(floor_rate "$c" "$WORK/kvel.sql" kvel)
  fd=$(floor_rate "$c" "$WORK/demo.sql" demo)
  awk -v c="$c" -v s="$s" -v fr="$fr" -v fd="$fd" -v p50="$p50" -v p99="$p99" \
    'BEGIN { f = (fr > 0 && fd > 0) ? 1 / (1 / fr + 1 / fd) : 0;
             printf "  %2d connections: server %8.0f req/s (p50 %s, p99 %s), floor %8.0f tx/s (repository %.0f, data source %.0f), ratio %.2f\n",
                    c, s, p50, p99, f, fr, fd, (f > 0 ? s / f : 0) }'
done
