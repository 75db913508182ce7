# shellcheck shell=bash
# MariaDB test peer for the `mysql` dialect. Source it; do not run it.
#
#   mariadb_start DIR   a throwaway server in DIR on a free 127.0.0.1 port, with the
#                       database appdb, the ed25519 account app/apppw and the
#                       native-password account app_native/apppw (which the server's
#                       client must refuse). Exports LUMO_TEST_MYSQL as a key=value text:
#                       host=… port=… user=app password=apppw dbname=appdb
#                       native_user=app_native native_password=apppw
#   mariadb_stop DIR    stops that server by its PID and waits until it has gone.
#
# Needs mariadb-server (the ed25519 plugin lives there) and mariadb-client.

# shellcheck source=scripts/lib/common.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/lib/common.sh"

mariadb_start() {
  local dir="$1" port user ready _
  mkdir -p "$dir"
  port="$(free_port)"
  # mariadbd refuses to run as root unless told so explicitly.
  user="$(id -un)"
  if ! mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; then
    cat "$dir/install.log" >&2
    return 1
  fi
  mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" --port="$port" \
    --bind-address=127.0.0.1 --skip-name-resolve --user="$user" --pid-file="$dir/mysqld.pid" \
    --log-error="$dir/error.log" --innodb-buffer-pool-size=32M --character-set-server=utf8mb4 \
    >/dev/null 2>&1 &
  echo $! >"$dir/peer.pid"

  ready=0
  for _ in $(seq 1 120); do
    if mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot -e 'select 1' >/dev/null 2>&1; then
      ready=1
      break
    fi
    if ! kill -0 "$(cat "$dir/peer.pid")" 2>/dev/null; then break; fi
    sleep 0.5
  done
  if [ "$ready" -ne 1 ]; then
    echo "MariaDB did not start:" >&2
    cat "$dir/error.log" >&2
    return 1
  fi

  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot <<'SQL'
INSTALL SONAME 'auth_ed25519';
CREATE DATABASE appdb CHARACTER SET utf8mb4;
CREATE USER 'app'@'127.0.0.1' IDENTIFIED VIA ed25519 USING PASSWORD('apppw');
CREATE USER 'app_native'@'127.0.0.1' IDENTIFIED BY 'apppw';
GRANT ALL ON appdb.* TO 'app'@'127.0.0.1';
GRANT ALL ON appdb.* TO 'app_native'@'127.0.0.1';
CREATE FUNCTION appdb.REGEXP_LIKE(s LONGTEXT, p LONGTEXT) RETURNS BOOLEAN DETERMINISTIC RETURN s REGEXP p;
SQL

  export LUMO_TEST_MYSQL="host=127.0.0.1 port=$port user=app password=apppw dbname=appdb native_user=app_native native_password=apppw"
}

mariadb_stop() {
  local dir="$1" pid _
  [ -f "$dir/peer.pid" ] || return 0
  pid="$(cat "$dir/peer.pid")"
  if kill "$pid" 2>/dev/null; then
    # The server may not be a child of this shell, so poll instead of `wait`.
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$dir/peer.pid"
}
