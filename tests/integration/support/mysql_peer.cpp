/*
 * Reads the MariaDB peer from LUMO_TEST_MYSQL, a key=value text parsed like a libpq connection
 * string. It turns that peer into config settings for a data source of type mysql. Keys missing
 * from the text become empty strings through the map's operator[].
 */
#include <cstdlib>
#include <map>

#include "init/db/pg/conninfo.hpp"
#include "peers.hpp"

namespace lumo::testing {

std::optional<MysqlPeer> mysqlPeer() {
    const char* v = std::getenv("LUMO_TEST_MYSQL");
    if (v == nullptr || *v == '\0') return std::nullopt;
    std::map<std::string, std::string> p;
    for (auto& [k, val] : init::db::pg::parseConnString(v)) p[k] = val;
    MysqlPeer peer;
    peer.host = p["host"];
    peer.port = p["port"];
    peer.user = p["user"];
    peer.password = p["password"];
    peer.database = p["dbname"];
    peer.nativeUser = p["native_user"];
    peer.nativePassword = p["native_password"];
    return peer;
}

init::config::DBSettings MysqlPeer::settings() const {
    init::config::DBSettings s;
    s.name = "mysql_ds";
    s.dbType = "mysql";
    s.host = host;
    // The port stays text and is wrapped as a JSON text scalar, as config.json would carry it.
    s.port = init::config::JsonScalar::ofText(port);
    s.login = user;
    s.password = password;
    s.dbName = database;
    s.minCons = 1;
    s.maxCons = 4;
    return s;
}

}  // namespace lumo::testing
