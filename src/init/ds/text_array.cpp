/*
 * Parses PostgreSQL's text form of a one-dimensional array into its element strings with one
 * left-to-right scan over the text between the braces. Any text it cannot read throws core::Error
 * through malformed.
 */
#include "init/ds/text_array.hpp"

#include "core/error.hpp"

namespace lumo::init::ds {

namespace {

[[noreturn]] void malformed(std::string_view text) {
    throw core::Error("malformed array literal: \"" + std::string(text) + "\"");
}

}  // namespace

std::vector<std::string> parseTextArray(std::string_view text) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') malformed(text);
    std::vector<std::string> out;
    const std::string_view body = text.substr(1, text.size() - 2);
    // "{}" is the empty array; without this return it would read as one empty element.
    if (body.empty()) return out;
    size_t i = 0;
    while (true) {
        std::string element;
        if (i < body.size() && body[i] == '"') {
            ++i;
            while (i < body.size() && body[i] != '"') {
                // A backslash keeps the character after it, so "a\"b" in quotes reads as a"b. A
                // backslash that is the last character of the body is kept as it is.
                if (body[i] == '\\' && i + 1 < body.size()) ++i;
                element.push_back(body[i++]);
            }
            if (i >= body.size()) malformed(text);
            ++i;  // closing quote
        } else {
            size_t end = body.find(',', i);
            std::string_view raw = body.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
            if (raw.find('"') != std::string_view::npos) malformed(text);
            // Unquoted elements are taken verbatim up to the next comma, spaces included; only the
            // exact word NULL becomes empty text.
            if (raw != "NULL") element = std::string(raw);
            i += raw.size();
        }
        out.push_back(std::move(element));
        if (i == body.size()) return out;
        if (body[i] != ',') malformed(text);
        ++i;
    }
}

}  // namespace lumo::init::ds
