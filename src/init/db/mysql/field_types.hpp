#pragma once
// What a result column of the MySQL protocol is, from its field description (the
// numbers of the client library's field type, flags and character set).

#include <optional>
#include <string>

#include "init/db/sql/driver.hpp"

namespace lumo::init::db::mysql {

// How a column's values are read and what they become.
enum class ColumnKind { Null, Integer, Float, Double, Decimal, TimePoint, Text, Bytes, Json };

ColumnKind columnKind(int fieldType, unsigned charsetNumber);

// The database type name in upper case, as the table region's type rules expect:
// "INT", "UNSIGNED BIGINT", "DECIMAL", "VARCHAR", "TEXT", "BLOB", "DATETIME", "YEAR" …
std::string databaseTypeName(int fieldType, unsigned flags, unsigned charsetNumber);

}  // namespace lumo::init::db::mysql
