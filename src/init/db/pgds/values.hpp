#pragma once
// PostgreSQL values ↔ xsql::Value, for data sources.
//
// Results arrive in the text format. Each column becomes the value kind that keeps its
// meaning: integers, floating point, booleans, exact decimals (their text), points in
// time, UUIDs, byte strings; intervals, arrays and JSON keep the server's text; any
// other type (enums, domains over text, network types …) is its text, so nothing a
// developer selects reads "Unrecognized type". Timestamps are read in the ISO date
// style, the server's default; a text in another style stays a text.

#include <optional>
#include <string>
#include <string_view>

#include "xsql/value/value.hpp"

namespace lumo::init::db::pgds {

// The value of a non-null column of type `oid` whose text is `text`.
xsql::Value valueFromText(unsigned oid, std::string_view text);

// The text a value is bound as (parameters travel untyped; the server infers their
// type from the statement). Null gives nullopt.
std::optional<std::string> paramText(const xsql::Value& v);

// Parses an ISO date or timestamp ("2024-03-07", "2024-03-07 10:30:00.25+03:00",
// "… BC"); nullopt for anything else ("infinity").
std::optional<xsql::Timestamp> parseIsoTimestamp(std::string_view text);

}  // namespace lumo::init::db::pgds
