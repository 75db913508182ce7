// Fuzzes the parsers that read what a browser sends with its session: Cookie headers,
// protected-page query texts and sealed values. The first byte picks the parser.
// Properties: nothing crashes; a sealed value decodes only to what was sealed; a
// query signed by the checker's own rule always passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/error.hpp"
#include "cs/checksum.hpp"
#include "cs/link_signature.hpp"
#include "http/cookie.hpp"
#include "service/session_check.hpp"

namespace {

const std::string kKey = "fuzzing-key-of-32-bytes-length!!";

void cookies(const std::string& input) {
    for (const auto& [name, value] : lumo::http::parseCookies(input)) {
        if (name.empty() || name.find_first_of(";= \t") != std::string::npos) std::abort();
        if (value.find(';') != std::string::npos) std::abort();
    }
}

void protectedQuery(const std::string& input) {
    for (auto mode : {lumo::service::ProtectionMode::SHOW, lumo::service::ProtectionMode::DOWNLOAD}) {
        try {
            lumo::service::checkProtectedPage(input, mode, "1", kKey);
        } catch (const lumo::core::Error&) {
        }
    }
    // The same parameters signed the way links are signed pass the check.
    lumo::cs::QueryPairs pairs{{"a", input}};
    std::string sum = lumo::cs::hexEncode(lumo::cs::Compute(lumo::cs::protectedLinkText(std::string("1"), pairs), kKey));
    std::string query = "page=1&a=";
    for (unsigned char c : input) {
        static const char hex[] = "0123456789ABCDEF";
        query += '%';
        query += hex[c >> 4];
        query += hex[c & 15];
    }
    lumo::service::checkProtectedPage(query + "&cs=" + sum, lumo::service::ProtectionMode::SHOW, "1", kKey);
}

void sealed(const std::string& input) {
    try {
        lumo::cs::DecodeWithChecksum(input, kKey);
    } catch (const lumo::core::Error&) {
    }
    if (lumo::cs::DecodeWithChecksum(lumo::cs::EncodeWithChecksum(input, kKey), kKey) != input) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: cookies(input); break;
        case 1: protectedQuery(input); break;
        default: sealed(input); break;
    }
    return 0;
}
