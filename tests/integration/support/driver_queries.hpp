#pragma once
// Small readers for tests that talk to a driver connection directly.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "init/db/sql/driver.hpp"

namespace lumo::testing {

// Every row of a result, then the result is closed.
inline std::vector<std::vector<xsql::Value>> readAll(xsql::Rows& rows) {
    std::vector<std::vector<xsql::Value>> out;
    while (rows.next()) out.push_back(rows.values());
    rows.close();
    return out;
}

// The one value a query returns; anything else is an error naming the query.
inline xsql::Value single(init::db::sql::Connection& c, const std::string& sql, const xsql::BindValues& args = {}) {
    auto rows = c.query(sql, args);
    auto all = readAll(*rows);
    if (all.size() != 1 || all[0].size() != 1) throw core::Error("expected one value from: " + sql);
    return all[0][0];
}

}  // namespace lumo::testing
