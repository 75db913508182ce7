#pragma once
// Reading key=value connection texts ("host='x' port=5432 ...") and the pool's own
// keys in them.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::init::db::pg {

using ConnPairs = std::vector<std::pair<std::string, std::string>>;

// Splits a connection text into key/value pairs in their order. Values may be
// single-quoted with \' and \\ escapes. Throws core::Error on a malformed text.
ConnPairs parseConnString(std::string_view text);

// Reads a duration such as "10m", "1h30m", "4s", "250ms".
std::chrono::milliseconds parseDuration(std::string_view text);

}  // namespace lumo::init::db::pg
