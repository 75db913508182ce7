#pragma once
// PostgreSQL type ids as data-source results report them, and what a column
// description says about them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::init::db::pgds {

namespace oid {
inline constexpr unsigned kBool = 16;
inline constexpr unsigned kBytea = 17;
inline constexpr unsigned kChar = 18;
inline constexpr unsigned kName = 19;
inline constexpr unsigned kInt8 = 20;
inline constexpr unsigned kInt2 = 21;
inline constexpr unsigned kInt4 = 23;
inline constexpr unsigned kText = 25;
inline constexpr unsigned kOid = 26;
inline constexpr unsigned kJson = 114;
inline constexpr unsigned kFloat4 = 700;
inline constexpr unsigned kFloat8 = 701;
inline constexpr unsigned kBpchar = 1042;
inline constexpr unsigned kVarchar = 1043;
inline constexpr unsigned kDate = 1082;
inline constexpr unsigned kTimestamp = 1114;
inline constexpr unsigned kTimestamptz = 1184;
inline constexpr unsigned kInterval = 1186;
inline constexpr unsigned kNumeric = 1700;
inline constexpr unsigned kUuid = 2950;
inline constexpr unsigned kJsonb = 3802;
}  // namespace oid

// The upper-case name of a built-in type ("INT4", "TIMESTAMPTZ", "_TEXT" for arrays);
// empty for a type this table does not know (the server is asked then).
std::string_view builtinTypeName(unsigned typeOid);

// True for the built-in array types.
bool isArrayType(unsigned typeOid);

// What a type modifier says: the declared length of varchar(n) and char(n), and the
// precision and scale of numeric(p, s). A numeric declared without them reports
// precision and scale 0, so every exact number still reads as one.
struct TypeSize {
    std::optional<int64_t> length;
    std::optional<int64_t> precision;
    std::optional<int64_t> scale;
};
TypeSize typeSize(unsigned typeOid, int typeModifier);

}  // namespace lumo::init::db::pgds
