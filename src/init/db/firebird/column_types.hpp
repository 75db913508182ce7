#pragma once
// How Firebird's message metadata (SQL type code, subtype, scale, byte length,
// character set) reads as a column description and as values.

#include <cstdint>
#include <optional>
#include <string>

namespace lumo::init::db::firebird {

// The type name as Firebird's own DDL writes it: INTEGER, BIGINT, NUMERIC,
// DOUBLE PRECISION, VARCHAR, TIMESTAMP, BLOB …; the nullability bit is ignored.
std::string typeName(unsigned sqlType, int subType, int scale);

// Scaled integers are exact decimals (NUMERIC/DECIMAL, or any scale below zero).
bool isExactDecimal(unsigned sqlType, int subType, int scale);

// "12.50" for (1250, -2): the digits of a scaled integer with the point placed by the
// scale; a scale of 0 or more writes an integer (with trailing zeros for scale > 0).
std::string scaledToDecimal(int64_t value, int scale);

// Bytes per character of a Firebird character set id (UTF8 4, UNICODE_FSS 3, …).
unsigned bytesPerChar(unsigned charSet);

// The character length of a CHAR/VARCHAR column of `bytes` bytes; nullopt for other
// types.
std::optional<int64_t> characterLength(unsigned sqlType, unsigned bytes, unsigned charSet);

// The precision an exact decimal can hold, by its storage (SMALLINT 4, INTEGER 9,
// BIGINT 18): the message metadata does not carry the declared precision.
std::optional<int64_t> decimalPrecision(unsigned sqlType);

}  // namespace lumo::init::db::firebird
