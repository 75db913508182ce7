/*
 * Converts any database value into display text with one lambda over the value's variant, choosing
 * the branch for each alternative at compile time.
 */
#include "utils/to_string.hpp"

#include <type_traits>

#include "utils/decimal_text.hpp"
#include "utils/float_format.hpp"
#include "utils/time_format.hpp"
#include "utils/uuid.hpp"
#include "utils/value_json.hpp"

namespace lumo::utils {

std::string ToString(const xsql::Value& v) {
    return v.visit([](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
            return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
            return x;
        } else if constexpr (std::is_same_v<T, xsql::Bytes>) {
            // Bytes go out raw, not encoded, so the result may hold any byte.
            return x.data;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
            return std::to_string(x);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            return FormatFixed2(static_cast<double>(x));
        } else if constexpr (std::is_same_v<T, xsql::Decimal>) {
            return PlainDecimalText(x.text);
        } else if constexpr (std::is_same_v<T, bool>) {
            return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, xsql::Timestamp>) {
            // Only the date survives, so two timestamps on the same day give the same text.
            return FormatDate(x);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const xsql::ValueMap>>) {
            std::string out;
            AppendMapJson(out, *x);
            return out;
        } else if constexpr (std::is_same_v<T, xsql::Uuid>) {
            return EncodeUUID(x.bytes);
        } else if constexpr (std::is_same_v<T, xsql::Unsupported>) {
            return "Unrecognized type";
        } else {
            // Any alternative not named in an earlier branch must be one of these three
            // text-carrying types or compilation fails, so a new alternative cannot fall through
            // unhandled.
            static_assert(std::is_same_v<T, xsql::JsonText> || std::is_same_v<T, xsql::Interval> ||
                          std::is_same_v<T, xsql::ArrayText>);
            return x.text;
        }
    });
}

}  // namespace lumo::utils
