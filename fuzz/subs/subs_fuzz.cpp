// Substitution, link rewriting and query reading on arbitrary input.
//
// Input: one byte choosing the mode, then NUL-separated fields: the template, a
// session value (P1_X), a column value (C), and a link. Properties besides "no crash":
// - HTML and HTML_ATTR: inserted values add no '<', '>' or quote to the text;
// - JS: inserted values add no quote, back-quote, '$' (which opens "${" in a template
//   literal), '<' or '>';
// - HREF: a result whose scheme runs code had that scheme written in the template, and
//   then inserted values add no quote, back-quote or '$' to its script;
// - a query read, rebuilt and read again gives the same pairs;
// - a link signed for a protected page passes the handlers' check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/url.hpp"
#include "service/session_check.hpp"
#include "subs/link_scheme.hpp"
#include "subs/prepare_url.hpp"
#include "subs/query.hpp"
#include "subs/substitute.hpp"
#include "subs/url_reference.hpp"

namespace {

using namespace lumo;

constexpr std::string_view kKey = "fuzz-key-0123456789abcdef";

std::vector<std::string_view> fields(std::string_view in, size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        auto nul = in.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(in.substr(0, nul));
        in = in.substr(nul + 1);
    }
    out.push_back(in);
    out.resize(count);
    return out;
}

size_t countOf(std::string_view s, char c) {
    size_t n = 0;
    for (char x : s) n += x == c;
    return n;
}

void require(bool ok) {
    if (!ok) std::abort();
}

void requireSameCounts(std::string_view tmpl, std::string_view out, std::string_view chars) {
    for (char c : chars) require(countOf(tmpl, c) == countOf(out, c));
}

// Pages: a page number of digits only exists; an even one is protected.
struct Pages {
    std::string lastPage;
    bool lastProtected = false;
    subs::PageProtection lookup() {
        return [this](const std::string& num) -> std::optional<bool> {
            if (num.empty() || num.size() > 9 || num.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            lastPage = num;
            lastProtected = (num.back() - '0') % 2 == 0;
            return lastProtected;
        };
    }
};

void checkSubstitution(subs::Mode mode, std::string_view tmpl, std::string_view value, std::string_view column) {
    session::Session s;
    s.Salt = std::string(kKey);
    s.Put("P1_X", std::string(value));
    const utils::TextMap row = {{"C", std::string(column)}};
    Pages pages;
    const std::string out = subs::SubstituteRow(tmpl, subs::columnsByName(row), mode, s, pages.lookup());
    subs::Substitute(tmpl, mode, s, pages.lookup());
    subs::replaceSubstitution(tmpl, subs::columnsByName(row), mode, subs::kanbanPlaceholders());
    switch (mode) {
        case subs::Mode::HTML:
        case subs::Mode::HTML_ATTR: requireSameCounts(tmpl, out, "<>\"'"); break;
        case subs::Mode::JS: requireSameCounts(tmpl, out, "<>\"'`$"); break;
        case subs::Mode::HREF:
            if (auto scheme = subs::linkScheme(out); scheme && subs::isActiveScheme(*scheme)) {
                require(subs::linkScheme(tmpl) == scheme);
                requireSameCounts(tmpl, out, "\"'`$");
            }
            break;
        default: break;
    }
}

void checkQuery(std::string_view raw) {
    const auto pairs = subs::parseQuery(raw);
    std::string rebuilt;
    for (const auto& [n, v] : pairs) {
        if (!rebuilt.empty()) rebuilt.push_back('&');
        rebuilt += core::url::queryEscape(n) + "=" + core::url::queryEscape(v);
    }
    require(subs::parseQuery(rebuilt) == pairs);
    subs::unescapeIgnore(raw);
}

void checkSignedLink(std::string_view url) {
    for (auto kind : {subs::LinkKind::LINK, subs::LinkKind::DOWNLOAD}) {
        Pages pages;
        const std::string out = subs::PrepareURL(url, kind, kKey, pages.lookup());
        if (!pages.lastProtected || out.find("cs=") == std::string::npos) continue;
        auto ref = subs::UrlReference::parse(out);
        require(ref.has_value());
        const auto mode =
            kind == subs::LinkKind::LINK ? service::ProtectionMode::SHOW : service::ProtectionMode::DOWNLOAD;
        try {
            service::checkProtectedPage(ref->rawQuery, mode, pages.lastPage, kKey);
        } catch (const core::Error&) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const subs::Mode kModes[] = {subs::Mode::RAW, subs::Mode::HTML, subs::Mode::HTML_ATTR,
                                        subs::Mode::HREF, subs::Mode::JS,   subs::Mode::CSS};
    const subs::Mode mode = kModes[data[0] % 6];
    auto f = fields(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 4);
    checkSubstitution(mode, f[0], f[1], f[2]);
    checkQuery(f[3]);
    checkSignedLink(f[3]);
    return 0;
}
