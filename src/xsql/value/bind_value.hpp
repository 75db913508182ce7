#pragma once
// A value to bind to a statement placeholder.
//
// `oracle` and `mssql` statements refer to their values by name (`:P1_ITEM`,
// `@kvlpar0`), so each value carries the name without its prefix; the other
// dialects bind by position and leave the name empty.

#include <string>
#include <vector>

#include "xsql/value/value.hpp"

namespace lumo::xsql {

struct BindValue {
    std::string name;  // empty for a positional value
    Value value;

    bool named() const noexcept { return !name.empty(); }
    friend bool operator==(const BindValue&, const BindValue&) = default;
};

using BindValues = std::vector<BindValue>;

}  // namespace lumo::xsql
