#pragma once
// UTF-8 ↔ UTF-16 for the wide-character ODBC calls.
//
// The narrow ODBC calls pass text in whatever code page the driver manager assumes,
// which loses non-ASCII characters on some drivers; the wide calls are UTF-16
// everywhere (SQLWCHAR is two bytes with unixODBC), so all text goes through them.

#include <string>
#include <string_view>

namespace lumo::init::db::odbc {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view utf16);

}  // namespace lumo::init::db::odbc
