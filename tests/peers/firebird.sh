# A throwaway Firebird 3 SuperServer for the integration tests. Source it; do not run it.
#
#   firebird_start DIR   starts a private instance in DIR (created if missing) on a free
#                        loopback port, with SYSDBA/masterkey and an empty UTF8 database
#                        DIR/data/app.fdb; exports LUMO_TEST_FIREBIRD as a key=value text
#                        ("host=… port=… dbname=… user=… password=…").
#   firebird_stop DIR    stops that instance by its PID and removes DIR.
#
# Debian ships no usable security database for a private instance, so one is built from
# the packaged security.sql. FIREBIRD points the server (and the isql calls made here)
# at the private configuration; the tests' client needs none of it.

# shellcheck source=../../scripts/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"

FIREBIRD_LIB_DIR="${FIREBIRD_LIB_DIR:-/usr/lib/x86_64-linux-gnu/firebird/3.0}"

# Runs a command with the private instance's environment.
_firebird_env() {
  local dir="$1"
  shift
  FIREBIRD="$dir" FIREBIRD_MSG="$dir" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" "$@"
}

firebird_start() {
  local dir="$1" port
  port="$(free_port)"
  mkdir -p "$dir"/{lock,tmp,data}
  ln -sf "$FIREBIRD_LIB_DIR/firebird.msg" "$dir/"
  ln -sfn "$FIREBIRD_LIB_DIR/plugins" "$dir/plugins"
  ln -sfn "$FIREBIRD_LIB_DIR/intl" "$dir/intl"
  ln -sfn "$FIREBIRD_LIB_DIR/UDF" "$dir/UDF"
  cp /etc/firebird/3.0/plugins.conf "$dir/"
  cat >"$dir/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
AuthServer = Srp
AuthClient = Srp
UserManager = Srp
WireCrypt = Enabled
ServerMode = Super
DatabaseAccess = Full
EOF
  echo "security.db = $dir/security3.fdb" >"$dir/databases.conf"
  printf "create database '%s' user 'SYSDBA';\ninput '/usr/share/firebird/3.0/security.sql';\ncommit;\nexit;\n" \
    "$dir/security3.fdb" >"$dir/mksec.sql"
  # No server yet: both run embedded.
  _firebird_env "$dir" isql-fb -q -i "$dir/mksec.sql" >"$dir/mksec.log" 2>&1 || {
    cat "$dir/mksec.log" >&2
    return 1
  }
  echo "create user SYSDBA password 'masterkey' using plugin Srp; commit; exit;" |
    _firebird_env "$dir" isql-fb -q -user SYSDBA "$dir/security3.fdb" >>"$dir/mksec.log" 2>&1 || {
    cat "$dir/mksec.log" >&2
    return 1
  }

  # SuperServer stays in the foreground. Started as a plain command (not through the
  # function above) so that $! is the server itself and not a subshell around it.
  FIREBIRD="$dir" FIREBIRD_MSG="$dir" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" \
    /usr/sbin/firebird >"$dir/server.log" 2>&1 &
  echo $! >"$dir/firebird.pid"
  if ! wait_port "$port"; then
    echo "firebird did not open port $port" >&2
    cat "$dir/server.log" >&2
    firebird_stop "$dir"
    return 1
  fi
  echo "create database '127.0.0.1/$port:$dir/data/app.fdb' user 'SYSDBA' password 'masterkey' default character set UTF8; exit;" |
    _firebird_env "$dir" isql-fb -q >>"$dir/mksec.log" 2>&1 || {
    cat "$dir/mksec.log" >&2
    firebird_stop "$dir"
    return 1
  }
  export LUMO_TEST_FIREBIRD="host=127.0.0.1 port=$port dbname=$dir/data/app.fdb user=SYSDBA password=masterkey"
  echo "Firebird on port $port"
}

firebird_stop() {
  local dir="$1" pid state
  if [ -f "$dir/firebird.pid" ]; then
    pid="$(cat "$dir/firebird.pid")"
    kill "$pid" 2>/dev/null || true
    # The caller may not be its parent, so poll; an exited server that nobody has
    # reaped yet shows as a zombie.
    for _ in $(seq 1 100); do
      state="$(ps -o stat= -p "$pid" 2>/dev/null || true)"
      if [ -z "$state" ] || [ "${state:0:1}" = "Z" ]; then break; fi
      sleep 0.1
    done
    if [ -n "$(ps -o stat= -p "$pid" 2>/dev/null | grep -v '^Z' || true)" ]; then kill -9 "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
