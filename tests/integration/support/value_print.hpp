/*
 * Gives GoogleTest a PrintTo overload for xsql::Value, so a failed comparison shows each value as
 * a short tag followed by its content. The overload visits the alternative the value holds and
 * picks one branch at compile time for each type. A held type that none of the branches names
 * falls through to the last branch, which prints only the numeric kind.
 */
#pragma once
// Readable failure messages for tests that compare xsql::Value.

#include <ostream>

#include "xsql/value/value.hpp"

namespace lumo::xsql {

inline void PrintTo(const Value& v, std::ostream* os) {
    // Read before visiting, because the fallback branch has nothing else to print for a type it
    // does not know.
    const ValueKind kind = v.kind();
    v.visit([os, kind](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
            *os << "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
            *os << "text \"" << x << '"';
        } else if constexpr (std::is_same_v<T, Bytes>) {
            *os << "bytes[" << x.data.size() << "]";
        } else if constexpr (std::is_same_v<T, Decimal>) {
            *os << "decimal " << x.text;
        } else if constexpr (std::is_same_v<T, bool>) {
            *os << "bool " << (x ? "true" : "false");
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                             std::is_same_v<T, float> || std::is_same_v<T, double>) {
            *os << "number " << x;
        } else if constexpr (std::is_same_v<T, Timestamp>) {
            *os << "timestamp " << x.seconds << "s+" << x.nanos << "ns offset " << x.offsetSeconds;
        } else if constexpr (std::is_same_v<T, Unsupported>) {
            *os << "unsupported " << x.typeName;
        } else {
            *os << "value of kind " << static_cast<int>(kind);
        }
    });
}

}  // namespace lumo::xsql
