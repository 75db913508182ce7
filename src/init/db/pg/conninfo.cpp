/*
 * Two small parsers for the PostgreSQL pool's connection text: parseConnString splits a
 * libpq-style key=value text into ordered pairs, and parseDuration adds up number-and-unit pieces
 * into milliseconds.
 */
#include "init/db/pg/conninfo.hpp"

#include <cctype>

#include "core/error.hpp"

namespace lumo::init::db::pg {

using core::Error;

// Keys end at '=' or a blank, and blanks around '=' are allowed. Example: "host = 'a b' port=5432"
// gives (host, "a b") and (port, "5432"). Repeated keys are kept, in order.
ConnPairs parseConnString(std::string_view text) {
    ConnPairs out;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    while (true) {
        skipBlanks();
        if (i >= text.size()) break;
        size_t keyStart = i;
        while (i < text.size() && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::string key(text.substr(keyStart, i - keyStart));
        skipBlanks();
        if (i >= text.size() || text[i] != '=')
            throw Error("cannot parse connection text: missing \"=\" after \"" + key + "\"");
        ++i;
        skipBlanks();
        std::string value;
        // Inside quotes, a backslash takes the next character literally, so "'it\'s'" gives it's.
        // A missing closing quote throws.
        if (i < text.size() && text[i] == '\'') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '\\' && i < text.size()) {
                    value.push_back(text[i++]);
                } else if (c == '\'') {
                    closed = true;
                    break;
                } else {
                    value.push_back(c);
                }
            }
            if (!closed) throw Error("cannot parse connection text: unterminated quoted value of \"" + key + "\"");
        } else {
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value.push_back(text[i++]);
            }
        }
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// Each piece is digits or dots followed by a unit of h, m, s or ms. A number without a unit
// throws. Example: "1h30m" is 3600000 + 1800000 = 5400000 ms, and "1.5s" is 1500 ms. The total is
// cut down to whole milliseconds.
std::chrono::milliseconds parseDuration(std::string_view text) {
    if (text.empty()) throw Error("invalid duration \"\"");
    double totalMs = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t numStart = i;
        while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
        if (numStart == i) throw Error("invalid duration \"" + std::string(text) + "\"");
        double n = std::stod(std::string(text.substr(numStart, i - numStart)));
        size_t unitStart = i;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        std::string_view unit = text.substr(unitStart, i - unitStart);
        double factor;
        if (unit == "h") factor = 3600e3;
        else if (unit == "m") factor = 60e3;
        else if (unit == "s") factor = 1e3;
        else if (unit == "ms") factor = 1;
        else throw Error("invalid duration \"" + std::string(text) + "\"");
        totalMs += n * factor;
    }
    return std::chrono::milliseconds(static_cast<long long>(totalMs));
}

}  // namespace lumo::init::db::pg
