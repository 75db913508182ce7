/*
 * Maps a result column's field type number, flags and character set number, as the client library
 * reports them, to two things: the kind that decides how its values are bound and converted, and
 * the upper-case type name reported for it. Both functions use the binary character set number to
 * tell byte strings from texts. Both have a fallback for types they do not list: columnKind falls
 * back to Text or Bytes, and databaseTypeName to an empty name.
 */
#include "init/db/mysql/field_types.hpp"

#include <mysql.h>

namespace lumo::init::db::mysql {

namespace {

// The character set number of binary strings.
constexpr unsigned kBinaryCharset = 63;

// With UNSIGNED_FLAG set, INT becomes "UNSIGNED INT"; otherwise the name is returned unchanged.
std::string integerName(const char* name, unsigned flags) {
    return (flags & UNSIGNED_FLAG) ? std::string("UNSIGNED ") + name : std::string(name);
}

}  // namespace

ColumnKind columnKind(int fieldType, unsigned charsetNumber) {
    switch (static_cast<enum_field_types>(fieldType)) {
        case MYSQL_TYPE_NULL: return ColumnKind::Null;
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        // YEAR is read as an integer, so 2024 arrives as the number 2024.
        case MYSQL_TYPE_YEAR: return ColumnKind::Integer;
        case MYSQL_TYPE_FLOAT: return ColumnKind::Float;
        case MYSQL_TYPE_DOUBLE: return ColumnKind::Double;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return ColumnKind::Decimal;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIMESTAMP2: return ColumnKind::TimePoint;
        case MYSQL_TYPE_BIT:
        // BIT and GEOMETRY values are raw bytes whatever their character set.
        case MYSQL_TYPE_GEOMETRY: return ColumnKind::Bytes;
        case MYSQL_TYPE_JSON: return ColumnKind::Json;
        // Types not listed, among them the string, blob, ENUM, SET and TIME types, are texts
        // unless their character set is binary.
        default: return charsetNumber == kBinaryCharset ? ColumnKind::Bytes : ColumnKind::Text;
    }
}

std::string databaseTypeName(int fieldType, unsigned flags, unsigned charsetNumber) {
    const bool binary = charsetNumber == kBinaryCharset;
    switch (static_cast<enum_field_types>(fieldType)) {
        case MYSQL_TYPE_BIT: return "BIT";
        // The blob field types serve both TEXT and BLOB columns; only the binary character set
        // makes them BLOBs.
        case MYSQL_TYPE_TINY_BLOB: return binary ? "TINYBLOB" : "TINYTEXT";
        case MYSQL_TYPE_MEDIUM_BLOB: return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
        case MYSQL_TYPE_LONG_BLOB: return binary ? "LONGBLOB" : "LONGTEXT";
        case MYSQL_TYPE_BLOB: return binary ? "BLOB" : "TEXT";
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: return "DATE";
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_DATETIME2: return "DATETIME";
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIMESTAMP2: return "TIMESTAMP";
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TIME2: return "TIME";
        case MYSQL_TYPE_YEAR: return "YEAR";
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
        case MYSQL_TYPE_FLOAT: return "FLOAT";
        case MYSQL_TYPE_DOUBLE: return "DOUBLE";
        case MYSQL_TYPE_TINY: return integerName("TINYINT", flags);
        case MYSQL_TYPE_SHORT: return integerName("SMALLINT", flags);
        case MYSQL_TYPE_INT24: return integerName("MEDIUMINT", flags);
        case MYSQL_TYPE_LONG: return integerName("INT", flags);
        case MYSQL_TYPE_LONGLONG: return integerName("BIGINT", flags);
        case MYSQL_TYPE_ENUM: return "ENUM";
        case MYSQL_TYPE_SET: return "SET";
        case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
        case MYSQL_TYPE_JSON: return "JSON";
        case MYSQL_TYPE_NULL: return "NULL";
        case MYSQL_TYPE_STRING:
            // ENUM and SET columns travel as strings marked by a flag.
            if (flags & ENUM_FLAG) return "ENUM";
            if (flags & SET_FLAG) return "SET";
            // CHAR and BINARY share one field type and differ only in their character set.
            return binary ? "BINARY" : "CHAR";
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING: return binary ? "VARBINARY" : "VARCHAR";
        // A type not listed here gets an empty name.
        default: return "";
    }
}

}  // namespace lumo::init::db::mysql
