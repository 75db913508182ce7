/*
 * Reads result rows whose columns are not known in advance. RowsToMaps reads the column names
 * once, turns each row into a map with byte values turned into text values, and closes rows
 * through CloseGuard. The guard runs also when an exception leaves the loop.
 */
#include "utils/row_values.hpp"

#include <algorithm>
#include <string>

namespace lumo::utils {

namespace {

class CloseGuard {
public:
    explicit CloseGuard(xsql::Rows& rows) : rows_(rows) {}
    ~CloseGuard() { rows_.close(); }
    CloseGuard(const CloseGuard&) = delete;
    CloseGuard& operator=(const CloseGuard&) = delete;

private:
    xsql::Rows& rows_;
};

xsql::Value textOfBytes(xsql::Value v) {
    // The bytes' data is moved into a text value; every other kind is passed through untouched.
    if (auto* bytes = v.get<xsql::Bytes>()) return xsql::Value(std::move(bytes->data));
    return v;
}

}  // namespace

std::vector<xsql::Value> RowValues(xsql::Rows& rows) { return rows.values(); }

std::vector<xsql::ValueMap> RowsToMaps(xsql::Rows& rows) {
    CloseGuard guard(rows);
    const std::vector<std::string> columns = rows.columns();
    std::vector<xsql::ValueMap> maps;
    while (rows.next()) {
        std::vector<xsql::Value> values = rows.values();
        xsql::ValueMap row;
        // If a row has more or fewer values than there are column names, only the shared count is
        // stored and the extra values are dropped.
        const std::size_t n = std::min(columns.size(), values.size());
        for (std::size_t i = 0; i < n; ++i) row.insert_or_assign(columns[i], textOfBytes(std::move(values[i])));
        maps.push_back(std::move(row));
    }
    return maps;
}

}  // namespace lumo::utils
