/*
 * Converts libpq text-form result cells into typed values. NULL becomes nullopt or an empty value,
 * integers parse strictly with from_chars, and booleans compare against PostgreSQL's "t".
 * conditionAt reads five consecutive columns through text and textArray. arrayParam goes the other
 * way, building an array literal for a statement parameter.
 */
#include "rowread/rowread.hpp"

#include <charconv>

#include "core/error.hpp"
#include "init/ds/text_array.hpp"

namespace lumo::rowread {

namespace {

// This is PostgreSQL's type OID for boolean.
constexpr unsigned kBoolOid = 16;

template <class T>
std::optional<T> integer(const Result& r, int row, int col) {
    if (r.isNull(row, col)) return std::nullopt;
    const std::string_view t = r.text(row, col);
    T v{};
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must parse. For example "12a", "" and " 5" throw, and so does "3000000000"
    // read as int32, because it is out of range.
    if (ec != std::errc() || end != t.data() + t.size()) {
        throw core::Error("column " + std::string(r.columnName(col)) + ": not an integer: \"" + std::string(t) + "\"");
    }
    return v;
}

}  // namespace

std::optional<std::string> text(const Result& r, int row, int col) { return r.optText(row, col); }

std::string textOrEmpty(const Result& r, int row, int col) {
    return r.isNull(row, col) ? std::string() : std::string(r.text(row, col));
}

std::optional<int64_t> int64(const Result& r, int row, int col) { return integer<int64_t>(r, row, col); }
std::optional<int32_t> int32(const Result& r, int row, int col) { return integer<int32_t>(r, row, col); }

std::optional<bool> boolean(const Result& r, int row, int col) {
    if (r.isNull(row, col)) return std::nullopt;
    // Only "t" reads as true; any other non-NULL text reads as false.
    return r.text(row, col) == "t";
}

std::vector<std::string> textArray(const Result& r, int row, int col) {
    if (r.isNull(row, col)) return {};
    return init::ds::parseTextArray(r.text(row, col));
}

bool isBooleanColumn(const Result& r, int col) { return r.typeOid(col) == kBoolOid; }

// Reads columns first through first+4. For example, first = 7 uses columns 7 to 11.
condition::Condition conditionAt(const Result& r, int row, int first, std::optional<bool> namedBinds) {
    return condition::Condition{
        .Type = text(r, row, first),
        .First = text(r, row, first + 1),
        .FirstInput = textArray(r, row, first + 2),
        .Second = text(r, row, first + 3),
        .SecondInput = textArray(r, row, first + 4),
        .NamedBinds = namedBinds,
    };
}

// Empty items give "{}". Each element is quoted, so commas or braces inside it stay part of the
// text.
std::string arrayParam(const std::vector<std::string>& items) {
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('"');
        for (char c : items[i]) {
            // Quotes and backslashes get a backslash before them: the item a"b is written as
            // "a\"b".
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out + "}";
}

}  // namespace lumo::rowread
