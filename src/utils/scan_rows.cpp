/*
 * Converts driver values into typed row fields. Each ScanField overload takes the value as an
 * rvalue and either stores it or throws core::Error. Values that are not already of the wanted
 * kind go through scanText, which turns any supported value into text, and are then parsed.
 * LowerColumnName lowercases column names one code point at a time with ICU. ScanErrorPrefix
 * builds the column part of the error message.
 */
#include "utils/scan_rows.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <limits>
#include <type_traits>

#include "utils/decimal_text.hpp"
#include "utils/float_format.hpp"
#include "utils/time_format.hpp"
#include "utils/uuid.hpp"
#include "utils/value_json.hpp"

namespace lumo::utils {

namespace {

// Names used in error messages; an unsupported value reports its own typeName.
std::string kindName(const xsql::Value& v) {
    switch (v.kind()) {
        case xsql::ValueKind::null: return "NULL";
        case xsql::ValueKind::text: return "text";
        case xsql::ValueKind::bytes: return "bytes";
        case xsql::ValueKind::int64: return "int64";
        case xsql::ValueKind::uint64: return "uint64";
        case xsql::ValueKind::float32: return "float32";
        case xsql::ValueKind::float64: return "float64";
        case xsql::ValueKind::decimal: return "decimal";
        case xsql::ValueKind::boolean: return "bool";
        case xsql::ValueKind::timestamp: return "timestamp";
        case xsql::ValueKind::map: return "map";
        case xsql::ValueKind::json: return "json";
        case xsql::ValueKind::uuid: return "uuid";
        case xsql::ValueKind::interval: return "interval";
        case xsql::ValueKind::array: return "array";
        case xsql::ValueKind::unsupported: return v.get<xsql::Unsupported>()->typeName;
    }
    return "unknown";
}

// NULL gets its own message, separate from the one used for other kinds.
[[noreturn]] void refuse(const xsql::Value& v, std::string_view target) {
    if (v.isNull()) throw core::Error("converting NULL to " + std::string(target) + " is unsupported");
    throw core::Error("unsupported Scan, storing a " + kindName(v) + " value into a " + std::string(target));
}

[[noreturn]] void refuseText(std::string_view text, std::string_view target, std::string_view reason) {
    throw core::Error("converting \"" + std::string(text) + "\" to " + std::string(target) + ": " +
                      std::string(reason));
}

// The text a value reads as when a text field asks for it. Numbers take their
// shortest form here: the two-decimal display rule is for display only.
std::string scanText(xsql::Value&& v, std::string_view target) {
    return v.visit([&](auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // refuse is noreturn, so this branch needs no return value.
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, xsql::Unsupported>) {
            refuse(v, target);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return x;
        } else if constexpr (std::is_same_v<T, xsql::Bytes>) {
            return x.data;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
            return std::to_string(x);
        } else if constexpr (std::is_same_v<T, float>) {
            return FormatShortest(x, true);
        } else if constexpr (std::is_same_v<T, double>) {
            return FormatShortest(x);
        } else if constexpr (std::is_same_v<T, bool>) {
            return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, xsql::Decimal>) {
            // Decimals become plain text, so "1.5E+3" reads as "1500".
            return PlainDecimalText(x.text);
        } else if constexpr (std::is_same_v<T, xsql::Timestamp>) {
            return FormatRFC3339Nano(x);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const xsql::ValueMap>>) {
            std::string out;
            AppendMapJson(out, *x);
            return out;
        } else if constexpr (std::is_same_v<T, xsql::Uuid>) {
            return EncodeUUID(x.bytes);
        } else {
            return x.text;
        }
    });
}

std::int64_t parseInt64(const std::string& text) {
    std::int64_t out = 0;
    const char* end = text.data() + text.size();
    // A leading '+' is skipped before from_chars. "12abc" is refused as invalid syntax because ptr
    // stops short of the end. A twenty-digit number is refused as out of range.
    auto [ptr, ec] = std::from_chars(text.data() + (!text.empty() && text[0] == '+' ? 1 : 0), end, out);
    if (ec == std::errc::result_out_of_range) refuseText(text, "int64", "value out of range");
    if (ec != std::errc() || ptr != end || text.empty()) refuseText(text, "int64", "invalid syntax");
    return out;
}

}  // namespace

void ScanField(std::string& field, xsql::Value&& v) {
    if (auto* text = v.get<std::string>()) {
        field = std::move(*text);
        return;
    }
    field = scanText(std::move(v), "string");
}

// A uint64 above the int64 maximum is refused, and so are booleans. Floats are parsed from their
// shortest text: 3.0 reads as "3" and is accepted, while 2.5 reads as "2.5" and is refused as
// invalid syntax.
void ScanField(std::int64_t& field, xsql::Value&& v) {
    if (const auto* i = v.get<std::int64_t>()) {
        field = *i;
    } else if (const auto* u = v.get<std::uint64_t>()) {
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            refuseText(std::to_string(*u), "int64", "value out of range");
        }
        field = static_cast<std::int64_t>(*u);
    } else if (v.isNull() || v.kind() == xsql::ValueKind::boolean) {
        refuse(v, "int64");
    } else {
        field = parseInt64(scanText(std::move(v), "int64"));
    }
}

void ScanField(std::int32_t& field, xsql::Value&& v) {
    std::int64_t wide = 0;
    // NULL is checked here so that the message names int32 and not int64.
    if (v.isNull()) refuse(v, "int32");
    ScanField(wide, std::move(v));
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        refuseText(std::to_string(wide), "int32", "value out of range");
    }
    field = static_cast<std::int32_t>(wide);
}

void ScanField(double& field, xsql::Value&& v) {
    if (const auto* d = v.get<double>()) {
        field = *d;
    } else if (const auto* f = v.get<float>()) {
        field = *f;
    } else if (const auto* i = v.get<std::int64_t>()) {
        field = static_cast<double>(*i);
    } else if (const auto* u = v.get<std::uint64_t>()) {
        field = static_cast<double>(*u);
    } else if (v.isNull() || v.kind() == xsql::ValueKind::boolean) {
        refuse(v, "float64");
    } else {
        // Decimals and texts go through their text form: a decimal "1.5E+3" becomes "1500" and
        // then 1500.0.
        const std::string text = scanText(std::move(v), "float64");
        const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(begin, end, field);
        if (ec != std::errc() || ptr != end) refuseText(text, "float64", "invalid syntax");
    }
}

void ScanField(bool& field, xsql::Value&& v) {
    if (const auto* b = v.get<bool>()) {
        field = *b;
        return;
    }
    // Only the integers 0 and 1 map to a bool. Any other integer falls through to the kind check
    // and is refused.
    if (const auto* i = v.get<std::int64_t>(); i != nullptr && (*i == 0 || *i == 1)) {
        field = *i == 1;
        return;
    }
    // Only text and bytes are parsed, and only against the six spellings for each value listed
    // below.
    if (v.kind() != xsql::ValueKind::text && v.kind() != xsql::ValueKind::bytes) refuse(v, "bool");
    const std::string text = scanText(std::move(v), "bool");
    for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == yes) {
            field = true;
            return;
        }
    }
    for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == no) {
            field = false;
            return;
        }
    }
    refuseText(text, "bool", "invalid syntax");
}

void ScanField(xsql::Timestamp& field, xsql::Value&& v) {
    const auto* ts = v.get<xsql::Timestamp>();
    // Only timestamp values are accepted; a timestamp written as text is refused.
    if (ts == nullptr) refuse(v, "timestamp");
    field = *ts;
}

void ScanField(xsql::Value& field, xsql::Value&& v) { field = std::move(v); }

// U8_NEXT makes c negative for an ill-formed sequence, and those bytes are copied unchanged.
// u_tolower maps one code point to one, so "ÄB" becomes "äb". The buffer holds the U8_MAX_LENGTH
// bytes a single code point can need.
std::string LowerColumnName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        char buf[U8_MAX_LENGTH];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), n, u_tolower(c));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// The column name is quoted with '"' and '\' escaped. Index 2 with name a"b gives: Scan error on
// column index 2, name "a\"b".
std::string ScanErrorPrefix(std::size_t index, std::string_view column) {
    std::string quoted;
    for (char c : column) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return "Scan error on column index " + std::to_string(index) + ", name \"" + quoted + "\"";
}

}  // namespace lumo::utils
