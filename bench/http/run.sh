#!/usr/bin/env bash
# End-to-end load scenarios: wrk against the server and, as each one's floor, pgbench
# replaying the database statements the same request makes, with the same number of
# connections for the same time. Prints both rates and their ratio (server ÷ floor).
#
#   bash bench/http/run.sh [seconds] [connection counts...]     (default: 10 1 8 64)
#
# Scenarios:
#   unknown page   GET /lumo/showPage?page=1 without a session: its transaction, the
#                  application settings and the page lookups, then 404.
#   demo home      GET /lumo/showPage?page=210 of the demo application, every connection
#                  with a signed-in session of its own.
#   soak           SOAK_CONNECTIONS (1000) keep-alive connections held idle for SOAK_SECONDS
#                  (60) while 8 connections load the demo home page; the server's resident
#                  memory before, during and after. SOAK_SECONDS=0 leaves it out.
# The floor of a scenario replays the statements of one such request as the server's
# database log shows them (repository and data source, with their parameters in
# place); the two databases are replayed one after the other and the request's floor
# is 1 / (1/repository + 1/data source).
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
# The server keeps its repository and data-source pools open while pgbench connects.
pg_start "$WORK/pg" "$PGPORT" "-c max_connections=$(( 3 * MAX_CONNECTIONS + 40 ))"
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
                  "password": "lumo", "dbName": "demo", "minCons": $MAX_CONNECTIONS, "maxCons": $MAX_CONNECTIONS}],
 "KVEL": {"host": "127.0.0.1", "port": $PGPORT, "login": "lumo", "password": "lumo", "dbName": "kvel",
          "minCons": $MAX_CONNECTIONS, "maxCons": $MAX_CONNECTIONS}}
JSON
(cd "$WORK" && exec "$PROJECT_ROOT/build/release/lumo" 2>"$WORK/lumo.log") &
LUMO_PID=$!
wait_port "$HTTP_PORT"
BASE="http://127.0.0.1:$HTTP_PORT"

# Signed-in sessions of the demo user, one per connection of the largest run.
sign_in() {
  local jar="$WORK/jar.$1"
  curl -s -c "$jar" -b "$jar" "$BASE/lumo/showPage?page=200" >/dev/null
  curl -s -c "$jar" -b "$jar" -F PAGE=201 -F REQUEST=SIGN_IN -F P201_USERNAME=demo -F P201_PASSWORD=demo \
    "$BASE/lumo/processPage" >/dev/null
  awk '$6 == "session" {print $7}' "$jar" | tail -1
}
for i in $(seq 1 "$MAX_CONNECTIONS"); do sign_in "$i"; done > "$WORK/sessions"
COOKIE="$(head -1 "$WORK/sessions")"
HOME_URL="$BASE/lumo/showPage?page=210"
status="$(curl -s -o /dev/null -w '%{http_code}' -b "session=$COOKIE" "$HOME_URL")"
if [ "$status" != 200 ]; then echo "the demo home page answers $status" >&2; exit 1; fi

# The statements one request makes, from the database's own log, as pgbench scripts:
# capture <name> <url> [cookie] → $WORK/<name>/kvel.sql and, when it uses one, demo.sql.
LOG="$WORK/pg/pg.log"
set_statement_log() {
  as_pg_owner psql "host=127.0.0.1 port=$PGPORT user=postgres dbname=postgres" -Xq "$@" -c "select pg_reload_conf()" >/dev/null
}
capture() {
  local name="$1" url="$2" cookie="${3:-}" from to
  mkdir -p "$WORK/$name"
  curl -s -o /dev/null ${cookie:+-b "session=$cookie"} "$url"  # a warm connection, as under load
  set_statement_log -c "alter system set log_statement = 'all'" -c "alter system set log_line_prefix = '%m [%p] %d '"
  sleep 1
  from=$(stat -c %s "$LOG")
  curl -s -o /dev/null ${cookie:+-b "session=$cookie"} "$url"
  sleep 1
  to=$(stat -c %s "$LOG")
  set_statement_log -c "alter system reset log_statement" -c "alter system reset log_line_prefix"
  tail -c +"$((from + 1))" "$LOG" | head -c "$((to - from))" > "$WORK/$name/request.log"
  python3 "$PROJECT_ROOT/bench/http/replay_script.py" "$WORK/$name/request.log" "$WORK/$name"
  touch "$WORK/$name/kvel.sql" "$WORK/$name/demo.sql"
  # LUMO_BENCH_KEEP=<folder>: keep the replayed statements there for a look.
  if [ -n "${LUMO_BENCH_KEEP:-}" ]; then mkdir -p "$LUMO_BENCH_KEEP/$name" && cp "$WORK/$name"/*.sql "$LUMO_BENCH_KEEP/$name/"; fi
}
statements() { grep -c ';$' "$1" || true; }
capture unknown "$BASE/lumo/showPage?page=1"
capture home "$HOME_URL" "$COOKIE"

threads() { echo $(( $1 < 2 ? 1 : 2 )); }
# wrk: requests/s, p50 and p99 latency.
# Each measured run follows a short unmeasured one with the same connections, so that
# the server's pools hold warm database connections, as pgbench's count leaves out its
# connection set-up.
server_run() {
  local c="$1" url="$2"
  shift 2
  wrk -t"$(threads "$c")" -c"$c" -d2s "$@" "$url" >/dev/null
  wrk --latency -t"$(threads "$c")" -c"$c" -d"${SECONDS_PER_RUN}s" "$@" "$url" |
    awk '/Requests\/sec/ {r=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {print r, p50, p99}'
}
# pgbench: transactions/s of a script on a database.
floor_rate() {
  local c="$1" script="$2" db="$3"
  if ! pgbench -n -c"$c" -j"$(threads "$c")" -T"$SECONDS_PER_RUN" -f "$script" \
      "host=127.0.0.1 port=$PGPORT user=lumo dbname=$db" > "$WORK/pgbench.out" 2>&1; then
    echo "pgbench failed:" >&2
    tail -5 "$WORK/pgbench.out" >&2
    echo 0
    return
  fi
  awk '/^tps/ {print $3; exit}' "$WORK/pgbench.out"
}

echo "scenario unknown page (no session, 404): $(statements "$WORK/unknown/kvel.sql") repository statements per request, ${SECONDS_PER_RUN}s per run"
for c in "${COUNTS[@]}"; do
  read -r s p50 p99 <<<"$(server_run "$c" "$BASE/lumo/showPage?page=1")"
  f=$(floor_rate "$c" "$WORK/unknown/kvel.sql" kvel)
  awk -v c="$c" -v s="$s" -v f="$f" -v p50="$p50" -v p99="$p99" \
    'BEGIN { printf "  %2d connections: server %8.0f req/s (p50 %s, p99 %s), floor %8.0f tx/s, ratio %.2f\n", c, s, p50, p99, f, (f > 0 ? s / f : 0) }'
done

# The home page with a session per connection: one wrk thread per connection.
home_run() {
  local c="$1" seconds="$2"
  wrk -t"$c" -c"$c" -d2s -s "$PROJECT_ROOT/bench/http/own_session.lua" "$HOME_URL" -- "$WORK/sessions" >/dev/null
  wrk --latency -t"$c" -c"$c" -d"${seconds}s" -s "$PROJECT_ROOT/bench/http/own_session.lua" "$HOME_URL" -- "$WORK/sessions"
}
summary() { awk '/Requests\/sec/ {r=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {print r, p50, p99}'; }

echo "scenario demo home page (signed in): $(statements "$WORK/home/kvel.sql") repository and $(statements "$WORK/home/demo.sql") data-source statements per view"
for c in "${COUNTS[@]}"; do
  read -r s p50 p99 <<<"$(home_run "$c" "$SECONDS_PER_RUN" | summary)"
  fr=$(floor_rate "$c" "$WORK/home/kvel.sql" kvel)
  fd=$(floor_rate "$c" "$WORK/home/demo.sql" demo)
  awk -v c="$c" -v s="$s" -v fr="$fr" -v fd="$fd" -v p50="$p50" -v p99="$p99" \
    'BEGIN { f = (fr > 0 && fd > 0) ? 1 / (1 / fr + 1 / fd) : 0;
             printf "  %2d connections: server %8.0f req/s (p50 %s, p99 %s), floor %8.0f tx/s (repository %.0f, data source %.0f), ratio %.2f\n",
                    c, s, p50, p99, f, fr, fd, (f > 0 ? s / f : 0) }'
done

SOAK_SECONDS="${SOAK_SECONDS:-60}"
SOAK_CONNECTIONS="${SOAK_CONNECTIONS:-1000}"
if [ "$SOAK_SECONDS" -gt 0 ]; then
  if [ "$MAX_CONNECTIONS" -lt 8 ]; then for i in $(seq "$((MAX_CONNECTIONS + 1))" 8); do sign_in "$i"; done >> "$WORK/sessions"; fi
  rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$LUMO_PID/status"; }
  echo "scenario soak: $SOAK_CONNECTIONS idle keep-alive connections for ${SOAK_SECONDS}s while 8 load the home page"
  echo "  resident memory before: $(rss)"
  python3 "$PROJECT_ROOT/bench/http/hold_connections.py" "$HTTP_PORT" "$SOAK_CONNECTIONS" "$SOAK_SECONDS" \
    "/lumo/showPage?page=200" > "$WORK/hold.out" &
  HOLD_PID=$!
  # The load starts once every idle connection is open.
  for _ in $(seq 1 600); do grep -q '^opened' "$WORK/hold.out" 2>/dev/null && break; sleep 0.1; done
  sed 's/^/  /' "$WORK/hold.out"
  home_run 8 "$((SOAK_SECONDS - 5))" > "$WORK/soak.wrk"
  echo "  resident memory with the connections open: $(rss)"
  wait "$HOLD_PID"
  sed -n '2,$s/^/  /p' "$WORK/hold.out"
  read -r s p50 p99 <<<"$(summary < "$WORK/soak.wrk")"
  errors=$(awk '/Non-2xx|Socket errors/ {print}' "$WORK/soak.wrk")
  echo "  load: $s req/s (p50 $p50, p99 $p99); errors: ${errors:-none}"
  sleep 5
  echo "  resident memory after: $(rss)"
fi
