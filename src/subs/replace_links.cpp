/*
 * Rewrites a text's internal links through PrepareURL. replaceLinks finds the links, decides by
 * mode which ones qualify, and builds a key for each. In quoted modes the key is the link with its
 * quotes; in HREF it is the bare link. Replacements prepares each distinct key once and later
 * replaces every occurrence of the keys, in the order the keys were found.
 */
#include "subs/replace_links.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include "subs/links.hpp"
#include "subs/prepare_url.hpp"

namespace lumo::subs {

namespace {

struct Replacement {
    std::string key;
    std::string text;
};

class Replacements {
public:
    bool has(const std::string& key) const { return keys_.count(key) != 0; }
    void add(std::string key, std::string text) {
        keys_.insert(key);
        list_.push_back({std::move(key), std::move(text)});
    }

    // Every occurrence of each key, one key after the other.
    std::string applyTo(std::string text) const {
        // Each key works on the result of the previous ones, so text inserted by an earlier
        // replacement can be matched by a later key.
        for (const auto& r : list_) text = replaceAll(text, r.key, r.text);
        return text;
    }

private:
    static std::string replaceAll(const std::string& text, std::string_view key, std::string_view by) {
        std::string out;
        size_t from = 0;
        // Each search resumes after the previous occurrence, so replaced text is not searched
        // again by the same key.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
            out.append(text, from, at - from);
            out.append(by);
            from = at + key.size();
        }
        out.append(text, from, std::string::npos);
        return out;
    }
    std::vector<Replacement> list_;  // in the order the links were found
    std::unordered_set<std::string> keys_;
};

// The quote (with an optional "/#") that stands right before a link, in the order in
// which they are tried.
constexpr std::string_view kQuotePrefixes[] = {"\"/#", "'/#", "\"", "'", "`", "`/#"};

void collectQuoted(std::string_view text, const Link& link, std::string_view salt, const PageProtection& pages,
                   Replacements& out) {
    std::string_view before = text.substr(0, link.begin);
    for (std::string_view prefix : kQuotePrefixes) {
        // The first prefix that ends `before` wins, so "\"/#" is tried before a bare '"'. The key
        // is closed with the opening quote, so only links with the same quote on both sides are
        // replaced.
        if (before.size() < prefix.size() || before.substr(before.size() - prefix.size()) != prefix) continue;
        std::string_view url = text.substr(link.begin, link.end - link.begin);
        const char quote = prefix.front();
        std::string key = std::string(prefix) + std::string(url) + quote;
        if (!out.has(key)) out.add(key, std::string(prefix) + PrepareURL(url, link.kind, salt, pages) + quote);
        return;
    }
}

// The key of a link in a link target, or nothing when the link does not qualify.
std::optional<std::string_view> hrefKey(std::string_view text, const Link& link) {
    std::string_view url = text.substr(link.begin, link.end - link.begin);
    // A link that spans the whole target is its own key.
    if (url.size() == text.size()) return text;
    // In a "javascript…" target only a link right after a quote qualifies, e.g.
    // javascript:go('/content/5?a=1'). The key is the bare link, so the quotes stay in place.
    if (text.substr(0, 10) == "javascript") {
        if (link.begin == 0) return std::nullopt;
        const char before = text[link.begin - 1];
        if (before == '"' || before == '\'' || before == '`') return url;
        return std::nullopt;
    }
    // Otherwise a link qualifies only when the whole target starts with "/#"; the key is the link
    // without that prefix.
    if (text.substr(0, 2) == "/#") return url;
    return std::nullopt;
}

}  // namespace

std::string replaceLinks(std::string_view text, Mode mode, std::string_view salt, const PageProtection& pages) {
    // HTML, JS and CSS look for quoted links; HREF treats the text as one link target; every other
    // mode returns the text unchanged.
    const bool quoted = mode == Mode::HTML || mode == Mode::JS || mode == Mode::CSS;
    if (!quoted && mode != Mode::HREF) return std::string(text);
    const auto links = findLinks(text);
    if (links.empty()) return std::string(text);
    Replacements replacements;
    for (const Link& link : links) {
        if (quoted) {
            collectQuoted(text, link, salt, pages, replacements);
            continue;
        }
        auto key = hrefKey(text, link);
        // The first link that does not qualify ends the scan, and later links stay as they are.
        if (!key) break;
        std::string keyText(*key);
        if (!replacements.has(keyText)) replacements.add(keyText, PrepareURL(keyText, link.kind, salt, pages));
    }
    return replacements.applyTo(std::string(text));
}

std::string replaceLinks(request::RequestContext& ctx, std::string_view text, Mode mode) {
    return replaceLinks(text, mode, ctx.session().Salt, requestPages(ctx));
}

}  // namespace lumo::subs
