#pragma once
// Text forms of a timestamp, always in the value's own zone.

#include <string>

#include "xsql/value/value.hpp"

namespace lumo::utils {

// "07.03.2024": two-digit day and month, four-digit year; the time of day is dropped.
std::string FormatDate(const xsql::Timestamp& ts);

// "2024-03-07T10:30:00.5+03:00": RFC 3339 with as many fraction digits as needed and
// "Z" for UTC; the form timestamps take inside JSON.
std::string FormatRFC3339Nano(const xsql::Timestamp& ts);

}  // namespace lumo::utils
