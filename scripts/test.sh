#!/usr/bin/env bash
# Builds everything and runs every test against real peers started on free loopback
# ports. Exits non-zero on any failure. Under CI=true warnings are errors and a test
# whose peer is missing fails instead of skipping.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/../tests/peers/mariadb.sh"
source "$(dirname "$0")/../tests/peers/firebird.sh"
cd "$PROJECT_ROOT"

bash scripts/setup.sh

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
start=$(date +%s)

echo "== include check (each library declares the libraries it includes)"
python3 scripts/check_includes.py src

echo "== build (g++, Release)"
configure_build build/release Release -DLUMO_WERROR=$werror
ninja -C build/release

echo "== build (clang, address and undefined-behaviour sanitizers, unit tests)"
CC=clang CXX=clang++ configure_build build/asan Debug -DLUMO_SANITIZE=ON -DLUMO_UNIT_ONLY=ON -DLUMO_WERROR=$werror
ninja -C build/asan unit_tests
echo "build took $(( $(date +%s) - start ))s"

# Test peers.
PEER_DIR="$(mktemp -d)"
chmod 755 "$PEER_DIR"  # the database owner must reach its folder inside
cleanup() {
  pg_stop "$PEER_DIR/pg"
  mariadb_stop "$PEER_DIR/mariadb"
  firebird_stop "$PEER_DIR/firebird"
  rm -rf "$PEER_DIR"
}
trap cleanup EXIT

echo "== peers"
PGPORT="$(free_port)"
pg_init "$PEER_DIR/pg"
pg_start "$PEER_DIR/pg" "$PGPORT" "-c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200"
ADMIN="host=127.0.0.1 port=$PGPORT user=postgres dbname=postgres"
psql "$ADMIN" -X -q -v ON_ERROR_STOP=1 -c "create role lumo login superuser password 'lumo'" \
  -c "create database lumo_template owner lumo"
load_repository "host=127.0.0.1 port=$PGPORT user=lumo dbname=lumo_template"
export LUMO_TEST_PG="host=127.0.0.1 port=$PGPORT user=lumo password=lumo dbname=postgres"
export LUMO_TEST_PG_TEMPLATE=lumo_template
echo "PostgreSQL on port $PGPORT"
mariadb_start "$PEER_DIR/mariadb"
echo "MariaDB: $LUMO_TEST_MYSQL" | sed 's/password=[^ ]*/password=***/g'
firebird_start "$PEER_DIR/firebird"
echo "Firebird: $LUMO_TEST_FIREBIRD" | sed 's/password=[^ ]*/password=***/g'

status=0
echo "== tests (Release)"
ctest --test-dir build/release --output-on-failure -j2 || status=1
echo "== unit tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j2 -L unit || status=1

echo "test command took $(( $(date +%s) - start ))s"
exit "$status"
