#pragma once
// Oracle's own encodings and type names, independent of the client library.

#include <cstddef>
#include <string>

#include "init/db/oracle/oci_api.hpp"
#include "xsql/value/value.hpp"

namespace lumo::init::db::oracle {

// The type name of a described column as Oracle's DDL writes it (NUMBER, FLOAT,
// VARCHAR2, NVARCHAR2, DATE, TIMESTAMP WITH TIME ZONE, CLOB, RAW …).
std::string typeName(oci::ub2 dataType, oci::sb2 precision, oci::sb1 scale, oci::ub1 charsetForm);

// The decimal text of a NUMBER in Oracle's internal format (an exponent byte and
// base-100 digits, with a terminator byte for negative values): "123", "-0.05",
// "1234.5". Throws core::Error on malformed input.
std::string decodeNumber(const unsigned char* bytes, size_t length);

// A DATE in Oracle's 7-byte format (century and year in excess-100, month, day, then
// hour, minute and second in excess-1), as a wall-clock timestamp.
xsql::Timestamp decodeDate(const unsigned char* bytes);

}  // namespace lumo::init::db::oracle
