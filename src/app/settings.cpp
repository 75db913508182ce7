/*
 * Reads application settings and the release version through the caller's transaction. The SQL
 * nullif(trim(...)) turns a blank value into null, so GetAppSettings keeps that key with nullopt
 * and GetAppSetting reports it as not present.
 */
#include "app/settings.hpp"

#include "core/error.hpp"

namespace lumo::app {

Settings GetAppSettings(init::db::xtx::Tx& tx) {
    auto r = tx.exec("select s.key, nullif(trim(s.value),'') from app.t_settings s");
    Settings out;
    for (int i = 0; i < r.rows(); ++i) out[std::string(r.text(i, 0))] = r.optText(i, 1);
    return out;
}

Setting GetAppSetting(const std::string& key, init::db::xtx::Tx& tx) {
    auto r = tx.exec("select nullif(trim(s.value),'') from app.t_settings s where s.key = $1", {key});
    if (r.rows() == 0 || r.isNull(0, 0)) return {};
    return {std::string(r.text(0, 0)), true};
}

std::string GetVersion(init::db::xtx::Tx& tx) {
    auto r = tx.exec("select r.version_number from ver.kvel_release r limit 1");
    if (r.rows() == 0) throw core::NoRowsError();
    // A row whose version is null yields an empty string, not an error.
    return r.optText(0, 0).value_or("");
}

}  // namespace lumo::app
