#include "subs/expand.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "core/url.hpp"
#include "subs/escape.hpp"
#include "subs/link_scheme.hpp"
#include "subs/references.hpp"
#include "subs/url_attribute.hpp"

namespace lumo::subs {

namespace {

enum class Source { SESSION, COLUMN };

struct Insertion {
    size_t begin;
    size_t end;
    Source source;
    std::string value;  // unescaped
};

// Session values are read once per name.
class SessionValues {
public:
    explicit SessionValues(const session::Session& session) : session_(session) {}
    const std::string& get(std::string_view name) {
        auto it = cache_.find(name);
        if (it == cache_.end()) it = cache_.emplace(std::string(name), session_.Get(name)).first;
        return it->second;
    }

private:
    const session::Session& session_;
    std::map<std::string, std::string, std::less<>> cache_;
};

// References and placeholders never overlap: a reference holds no '#', a placeholder
// no '&' or '.'. Both lists are sorted, so a merge orders them.
std::vector<Insertion> findInsertions(std::string_view tmpl, const Insertions& with) {
    std::vector<Insertion> refs, cols;
    if (with.session != nullptr) {
        SessionValues values(*with.session);
        for (const auto& r : findReferences(tmpl)) {
            refs.push_back({r.begin, r.end, Source::SESSION, values.get(r.name)});
        }
    }
    if (with.row != nullptr && with.pattern != nullptr && *with.row) {
        for (const auto& p : with.pattern->find(tmpl)) {
            if (auto v = (*with.row)(p.column)) cols.push_back({p.begin, p.end, Source::COLUMN, std::move(*v)});
        }
    }
    std::vector<Insertion> all;
    all.reserve(refs.size() + cols.size());
    std::merge(std::make_move_iterator(refs.begin()), std::make_move_iterator(refs.end()),
               std::make_move_iterator(cols.begin()), std::make_move_iterator(cols.end()), std::back_inserter(all),
               [](const Insertion& a, const Insertion& b) { return a.begin < b.begin; });
    return all;
}

std::string escapeForScriptLink(std::string_view value) {
    std::string out;
    for (char c : escapeJsString(value)) {
        if (c == '%') out += "\\u0025";
        else out.push_back(c);
    }
    return out;
}

// How values are escaped in a link target.
class HrefPlaces {
public:
    explicit HrefPlaces(std::optional<std::string> developerScheme) : developerScheme_(std::move(developerScheme)) {}

    void afterLiteral(std::string_view literal) {
        if (literal.find('?') != std::string_view::npos) inQuery_ = true;
    }
    std::string escape(const Insertion& ins) const {
        if (developerScheme_ && isActiveScheme(*developerScheme_)) return escapeForScriptLink(ins.value);
        if (ins.source == Source::SESSION || inQuery_) return core::url::queryEscape(ins.value);
        return ins.value;
    }
    // A target whose code-running scheme was not written by the developer.
    bool mustNeutralise(std::string_view result) const {
        if (developerScheme_) return false;
        auto scheme = linkScheme(result);
        return scheme && isActiveScheme(*scheme);
    }

private:
    std::optional<std::string> developerScheme_;
    bool inQuery_ = false;
};

// The characters a browser skips when it reads a link's scheme.
bool skippedInScheme(unsigned char c) { return c <= 0x20; }

// An HTML template hands insertion `at` to the browser as the start of a link whose
// scheme runs code, and the inserted value is what makes it so: the link is then read
// from the value, the template text after it up to the end of the attribute value and
// the values inserted there, character references decoded as the browser does.
bool insertsActiveLink(std::string_view tmpl, const std::vector<Insertion>& insertions, size_t at) {
    const Insertion& ins = insertions[at];
    const auto quote = urlAttributeStart(tmpl.substr(0, ins.begin));
    if (!quote) return false;
    // A value of blanks only leaves the scheme to the developer's text.
    if (std::all_of(ins.value.begin(), ins.value.end(), [](char c) { return skippedInScheme(static_cast<unsigned char>(c)); }))
        return false;
    std::string link = ins.value;
    size_t from = ins.end;
    for (size_t next = at + 1;; ++next) {
        const size_t literalEnd = next < insertions.size() ? insertions[next].begin : tmpl.size();
        const std::string_view literal = tmpl.substr(from, literalEnd - from);
        const size_t close =
            *quote != '\0' ? literal.find(*quote) : literal.find_first_of(std::string_view(" \t\n\r\f>", 6));
        link += decodeAttributeText(literal.substr(0, close));
        if (close != std::string_view::npos || next >= insertions.size()) break;
        link += insertions[next].value;
        from = insertions[next].end;
    }
    const auto scheme = linkScheme(link);
    return scheme && isActiveScheme(*scheme);
}

}  // namespace

std::string expandTemplate(std::string_view tmpl, Mode mode, const Insertions& with) {
    const auto insertions = findInsertions(tmpl, with);
    if (insertions.empty()) return std::string(tmpl);
    HrefPlaces href(linkScheme(tmpl.substr(0, insertions.front().begin)));
    std::string out;
    out.reserve(tmpl.size());
    const bool html = mode == Mode::HTML || mode == Mode::HTML_ATTR;
    size_t from = 0;
    for (size_t i = 0; i < insertions.size(); ++i) {
        const Insertion& ins = insertions[i];
        std::string_view literal = tmpl.substr(from, ins.begin - from);
        out.append(literal);
        href.afterLiteral(literal);
        if (mode == Mode::HREF) out += href.escape(ins);
        else if (html && insertsActiveLink(tmpl, insertions, i)) out += kNeutralLink;
        else out += escapeValue(mode, ins.value);
        from = ins.end;
    }
    out.append(tmpl.substr(from));
    if (mode == Mode::HREF && href.mustNeutralise(out)) return std::string(kNeutralLink);
    return out;
}

}  // namespace lumo::subs
