#pragma once
// Application settings (app.t_settings) and the platform version (ver.kvel_release).
// A value is read trimmed; a value that is empty after trimming is absent.

#include <map>
#include <optional>
#include <string>

#include "init/db/xtx/tx.hpp"

namespace lumo::app {

using Settings = std::map<std::string, std::optional<std::string>>;

struct Setting {
    std::string value;
    bool present = false;
};

Settings GetAppSettings(init::db::xtx::Tx& tx);
// A key without a row, or with a blank value, is not present; that is no error.
Setting GetAppSetting(const std::string& key, init::db::xtx::Tx& tx);
// The version number; no row is an error ("no rows in result set").
std::string GetVersion(init::db::xtx::Tx& tx);

}  // namespace lumo::app
