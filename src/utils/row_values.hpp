#pragma once
// Generic readers for results whose columns are not known in advance.

#include <vector>

#include "xsql/value/rows.hpp"
#include "xsql/value/value.hpp"

namespace lumo::utils {

// The current row (the caller has advanced `rows`), one value per column.
std::vector<xsql::Value> RowValues(xsql::Rows& rows);

// Every remaining row as a table from column name (as the client reports it) to
// value. Byte strings become texts; other values stay as the client returned them.
// When two columns share a name the later one wins. `rows` is closed in every case,
// also when reading fails.
std::vector<xsql::ValueMap> RowsToMaps(xsql::Rows& rows);

}  // namespace lumo::utils
