/*
 * Writes a database value as JSON straight into a caller's string by dispatching on the value's
 * variant. Maps recurse through AppendMapJson and AppendValueJson, so nested maps come out as
 * nested objects. Byte strings use a local Base64 encoder that writes its own quotes.
 */
#include "utils/value_json.hpp"

#include <cmath>
#include <string_view>
#include <type_traits>

#include "core/json_writer.hpp"
#include "utils/decimal_text.hpp"
#include "utils/float_format.hpp"
#include "utils/time_format.hpp"
#include "utils/uuid.hpp"

namespace lumo::utils {

namespace {

void appendBase64(std::string& out, std::string_view data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.push_back('"');
    std::size_t i = 0;
    // Each full group of three bytes forms 24 bits, written as four characters of six bits each,
    // highest first; the unsigned char casts keep bytes of 0x80 and above from sign-extending.
    for (; i + 3 <= data.size(); i += 3) {
        const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 0x3F]);
    }
    // One or two leftover bytes still fill a group of four: one byte gives two characters and
    // "==", two bytes give three and "=", so 4 input bytes give 8 characters.
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
        out.push_back(kAlphabet[(n >> 18) & 0x3F]);
        out.push_back(kAlphabet[(n >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    out.push_back('"');
}

}  // namespace

void AppendMapJson(std::string& out, const xsql::ValueMap& map) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : map) {
        // A comma goes before every entry but the first; an empty map gives "{}".
        if (!first) out.push_back(',');
        first = false;
        core::appendJsonString(out, key);
        out.push_back(':');
        AppendValueJson(out, value);
    }
    out.push_back('}');
}

void AppendValueJson(std::string& out, const xsql::Value& v) {
    v.visit([&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, xsql::Unsupported>) {
            out += "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
            core::appendJsonString(out, x);
        } else if constexpr (std::is_same_v<T, xsql::Bytes>) {
            appendBase64(out, x.data);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
            out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, float>) {
            out += std::isfinite(x) ? FormatJsonFloat32(x) : "null";
        } else if constexpr (std::is_same_v<T, double>) {
            out += std::isfinite(x) ? core::formatJsonNumber(x) : "null";
        } else if constexpr (std::is_same_v<T, xsql::Decimal>) {
            const std::string text = PlainDecimalText(x.text);
            // An exact decimal stays an unquoted number only when its plain text passes the JSON
            // number check; any other text is still kept, as a string.
            if (IsJsonNumber(text)) {
                out += text;
            } else {
                core::appendJsonString(out, text);
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, xsql::Timestamp>) {
            core::appendJsonString(out, FormatRFC3339Nano(x));
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const xsql::ValueMap>>) {
            AppendMapJson(out, *x);
        } else if constexpr (std::is_same_v<T, xsql::JsonText>) {
            // The JSON text is inserted unquoted and unchecked, so the output is only valid JSON
            // when the stored text is.
            out += x.text;
        } else if constexpr (std::is_same_v<T, xsql::Uuid>) {
            core::appendJsonString(out, EncodeUUID(x.bytes));
        } else {
            static_assert(std::is_same_v<T, xsql::Interval> || std::is_same_v<T, xsql::ArrayText>);
            core::appendJsonString(out, x.text);
        }
    });
}

}  // namespace lumo::utils
