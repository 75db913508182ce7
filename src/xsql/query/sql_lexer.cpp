/*
 * Scans a statement once with a state machine: `Parse` calls `step` until `done`, and each state
 * reads UTF-8 characters through `next` and `peek` and returns the state that follows. Text
 * accumulates from `start_` and becomes a byte-range piece when a reference begins. Each reference
 * becomes a piece numbered after its deduplicated argument. `GetArgs` and `RewriteQuery` only read
 * these pieces, so they reflect the last `Parse`.
 */
#include "xsql/query/sql_lexer.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/error.hpp"

namespace lumo::xsql::query {

namespace {

// Lies above the largest code point, so no decoded character can be mistaken for the end.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t rune;
    std::size_t width;
};

bool isContinuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) noexcept {
    return b >= lo && b <= hi;
}

// Decodes the character at s[i]. A byte that does not start a valid UTF-8 sequence
// is one replacement character of width 1, so every byte is still passed over and
// reaches the rewritten text unchanged.
Decoded decodeUtf8(std::string_view s, std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    // A position past the end reads as 0, which is no continuation byte, so a sequence cut off at
    // the end of the text decodes as one replacement character instead of reading beyond it.
    auto at = [&](std::size_t k) -> unsigned char {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    // C0 and C1 are left out because they could only encode ASCII again; `é` as C3 A9 gives (0x03
    // << 6) | 0x29 = 0xE9 with width 2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!isContinuation(at(1))) return {kReplacement, 1};
        return {static_cast<char32_t>((b0 & 0x1F) << 6 | (at(1) & 0x3F)), 2};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (!isContinuation(at(1), lo, hi) || !isContinuation(at(2))) return {kReplacement, 1};
        return {static_cast<char32_t>((b0 & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F)), 3};
    }
    // F0 needs a second byte of at least 0x90 and F4 one of at most 0x8F; lead bytes F5 to FF fall
    // through to the final replacement.
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (!isContinuation(at(1), lo, hi) || !isContinuation(at(2)) || !isContinuation(at(3))) {
            return {kReplacement, 1};
        }
        return {static_cast<char32_t>((b0 & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F)),
                4};
    }
    return {kReplacement, 1};
}

bool isDigit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

// Any Unicode letter (general category L), whatever the script.
bool isLetter(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return c != kEof && u_isalpha(static_cast<UChar32>(c));
}

bool isTagChar(char32_t c) noexcept { return isLetter(c) || isDigit(c) || c == '_'; }

// Reference names also take `#` and `$`, so `:A$B` is one name, A$B; dollar-quote tags use only
// the narrower tag characters.
bool isNameChar(char32_t c) noexcept { return isTagChar(c) || c == '#' || c == '$'; }

char referencePrefix(ArgKind kind) noexcept { return kind == ArgKind::named ? ':' : '$'; }

}  // namespace

// The option runs before `Parse` forces named mode for oracle and mssql, so on those dialects it
// changes nothing.
ParseOption WithNamed() {
    return [](SqlLexer& lexer) { lexer.setNamed(true); };
}

SqlLexer::SqlLexer(std::string statement, Dialect dialect)
    : src_(std::move(statement)), dialect_(std::move(dialect)), kind_(dialectKind(dialect_)) {}

SqlLexer NewParser(std::string statement, Dialect dialect) { return SqlLexer(std::move(statement), std::move(dialect)); }

SqlLexer& SqlLexer::Parse(std::initializer_list<ParseOption> options) {
    reset();
    for (const auto& option : options) option(*this);
    if (kind_ == DialectKind::oracle || kind_ == DialectKind::mssql) named_ = true;

    State state = State::raw;
    while (state != State::done) state = step(state);

    // Ordinal references arise only on postgresql, so only postgresql with named mode switched on
    // can throw here, and only after the whole statement has been scanned.
    const bool anyOrdinal =
        std::any_of(args_.begin(), args_.end(), [](const Argument& a) { return a.kind == ArgKind::ordinal; });
    if (named_ && anyOrdinal) throw core::Error("Mixed positional and named parameters are prohibited");
    return *this;
}

void SqlLexer::reset() {
    start_ = pos_ = width_ = 0;
    nested_ = 0;
    parts_.clear();
    args_.clear();
    tag_.clear();
}

SqlLexer::State SqlLexer::step(State state) {
    switch (state) {
        case State::raw: return rawState();
        case State::singleQuote: return quoteState('\'');
        case State::doubleQuote: return quoteState('"');
        case State::escapeString: return escapeStringState();
        case State::lineComment: return oneLineCommentState();
        case State::blockComment: return multilineCommentState();
        case State::dollarQuote: return dollarQuoteState();
        case State::namedArg: return argState(ArgKind::named);
        case State::ordinalArg: return argState(ArgKind::ordinal);
        case State::done: break;
    }
    return State::done;
}

char32_t SqlLexer::next() noexcept {
    if (pos_ >= src_.size()) {
        width_ = 0;
        return kEof;
    }
    const Decoded d = decodeUtf8(src_, pos_);
    width_ = d.width;
    pos_ += d.width;
    return d.rune;
}

char32_t SqlLexer::peek() const noexcept { return pos_ < src_.size() ? decodeUtf8(src_, pos_).rune : kEof; }

void SqlLexer::emitText(std::size_t end) {
    // An empty range is skipped, so two references with nothing between them leave no empty text
    // piece.
    if (end > start_) parts_.push_back(Piece{start_, end, 0});
}

SqlLexer::State SqlLexer::finish() {
    // Whatever remains from `start_` becomes text, including the body of an unterminated quote or
    // comment.
    emitText(src_.size());
    start_ = pos_ = src_.size();
    return State::done;
}

// Quotes and comments only switch state; `start_` stays put, so their characters join the
// surrounding text piece and only references cut it.
SqlLexer::State SqlLexer::rawState() {
    for (;;) {
        const char32_t c = next();
        switch (c) {
            case kEof: return finish();
            case '"': return State::doubleQuote;
            case '\'': return State::singleQuote;
            // An `E` or `e` directly before a quote opens a backslash-escaped literal on every
            // dialect, whatever character precedes the letter.
            case 'E':
            case 'e':
                if (peek() == '\'') {
                    next();
                    return State::escapeString;
                }
                break;
            case '-':
                if (peek() == '-') {
                    next();
                    return State::lineComment;
                }
                break;
            case '/':
                if (peek() == '*') {
                    next();
                    return State::blockComment;
                }
                break;
            case '$': {
                if (kind_ != DialectKind::postgresql) break;
                const char32_t after = peek();
                // For `id = $2` the text `id = ` is stored, `start_` moves past the `$`, and the
                // piece that follows covers just `2`.
                if (isDigit(after)) {
                    emitText(pos_ - 1);
                    start_ = pos_;
                    return State::ordinalArg;
                }
                // A `$` followed by a letter, `_` or another `$` may open a dollar quote; `tag_`
                // keeps the tag with both dollars (`$fn$` or `$$`), and if no closing `$` follows,
                // the characters stay plain text.
                if (isLetter(after) || after == '_' || after == '$') {
                    const std::size_t tagStart = pos_ - 1;
                    if (readDollarQuoteTag()) {
                        tag_.assign(src_, tagStart, pos_ - tagStart);
                        return State::dollarQuote;
                    }
                }
                break;
            }
            case ':': {
                if (!named_) break;
                const char32_t after = peek();
                // A digit may start a name here, so `:1` is the named reference 1.
                if (isLetter(after) || after == '_' || isDigit(after)) {
                    emitText(pos_ - 1);
                    start_ = pos_;
                    return State::namedArg;
                }
                // A `::` cast is never a bind variable. Only postgresql has it; elsewhere
                // the second colon is looked at again like any other.
                if (kind_ == DialectKind::postgresql && after == ':') next();
                break;
            }
            default: break;
        }
    }
}

// Called just after a `$`. On success `pos_` stands after the tag's closing `$`.
// Without a tag the character that ended the word is given back: it may open a
// quote, a comment or a reference that must not be missed (`a$b'x:y'`).
bool SqlLexer::readDollarQuoteTag() {
    for (;;) {
        const char32_t c = next();
        if (c == '$') return true;
        if (isTagChar(c)) continue;
        if (c != kEof) backup();
        return false;
    }
}

// Serves both quote characters; `'it''s'` stays one literal because the doubled quote is consumed
// here and scanning goes on.
SqlLexer::State SqlLexer::quoteState(char32_t quote) {
    for (;;) {
        const char32_t c = next();
        if (c == kEof) return finish();
        if (c != quote) continue;
        if (peek() != quote) return State::raw;
        next();  // a doubled quote stands for itself
    }
}

SqlLexer::State SqlLexer::escapeStringState() {
    for (;;) {
        const char32_t c = next();
        if (c == kEof) return finish();
        // The character after a backslash is skipped whatever it is, so in `E'a\'b'` the middle
        // quote does not close the literal.
        if (c == '\\') {
            next();
            continue;
        }
        if (c != '\'') continue;
        if (peek() != '\'') return State::raw;
        next();
    }
}

SqlLexer::State SqlLexer::oneLineCommentState() {
    for (;;) {
        const char32_t c = next();
        if (c == kEof) return finish();
        if (c == '\n' || c == '\r') return State::raw;
        if (c == '\\') next();  // an escaped line end continues the comment
    }
}

SqlLexer::State SqlLexer::multilineCommentState() {
    for (;;) {
        const char32_t c = next();
        if (c == kEof) return finish();
        if (c == '/' && peek() == '*') {
            next();
            ++nested_;
        } else if (c == '*' && peek() == '/') {
            next();
            if (nested_ == 0) return State::raw;
            --nested_;
        }
    }
}

SqlLexer::State SqlLexer::dollarQuoteState() {
    for (;;) {
        const char32_t c = next();
        if (c == kEof) return finish();
        if (c != '$') continue;
        const std::size_t tagStart = pos_ - 1;
        if (!readDollarQuoteTag()) continue;
        // Only a tag equal byte for byte to the opening one, dollars included, ends the body, so
        // `$b$` inside `$a$ ... $a$` is content.
        if (src_.compare(tagStart, pos_ - tagStart, tag_) == 0) return State::raw;
        // The closing `$` of a foreign tag may open the real closing tag: `$a$$` ends `$$`.
        --pos_;
    }
}

// For `:P1_ITEM,` the name piece covers `P1_ITEM`; the comma is given back so the raw state reads
// it, and the next text piece begins right after the name.
SqlLexer::State SqlLexer::argState(ArgKind kind) {
    for (;;) {
        const char32_t c = next();
        if (isNameChar(c)) continue;
        if (c != kEof) backup();
        addArg(kind, start_, pos_);
        start_ = pos_;
        return c == kEof ? finish() : State::raw;
    }
}

void SqlLexer::addArg(ArgKind kind, std::size_t begin, std::size_t end) {
    if (end <= begin) return;
    const std::string_view name = std::string_view(src_).substr(begin, end - begin);
    // Arguments are matched on kind and exact name, so a repeated `:A` reuses its number while
    // `:a` gets a new one; numbers start at 1 because 0 marks text in a piece.
    auto found = std::find_if(args_.begin(), args_.end(),
                              [&](const Argument& a) { return a.kind == kind && a.name == name; });
    if (found == args_.end()) {
        args_.push_back(Argument{std::string(name), kind});
        found = args_.end() - 1;
    }
    parts_.push_back(Piece{begin, end, static_cast<std::size_t>(found - args_.begin()) + 1});
}

std::vector<std::string> SqlLexer::GetArgs() const {
    std::vector<std::string> names;
    switch (kind_) {
        case DialectKind::postgresql:
        case DialectKind::oracle:
        case DialectKind::mssql:
            // Names come from the pieces rather than `args_`, so deduplication here compares name
            // text only, whatever the reference kind.
            for (const Piece& p : parts_) {
                if (!p.isArg()) continue;
                const std::string_view name = textOf(p);
                if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
            }
            break;
        case DialectKind::mysql:
        case DialectKind::firebird:
            for (const Piece& p : parts_) {
                if (p.isArg()) names.emplace_back(textOf(p));
            }
            break;
        case DialectKind::unsupported: break;
    }
    return names;
}

std::string SqlLexer::RewriteQuery(int startNumber) const {
    // oracle binds `:name` natively, so its statement is returned unchanged.
    if (kind_ == DialectKind::oracle) return src_;
    std::string out;
    out.reserve(src_.size() + 8);
    for (const Piece& p : parts_) {
        if (!p.isArg()) {
            out.append(textOf(p));
            continue;
        }
        switch (kind_) {
            case DialectKind::postgresql:
                out.push_back('$');
                // Numbers follow first appearance plus `startNumber`: with 2, `:A ... :B ... :A`
                // becomes `$3 ... $4 ... $3`; with 0, ordinal references are renumbered too, so
                // `$5 ... $2` becomes `$1 ... $2`.
                out.append(std::to_string(static_cast<long long>(p.arg) + startNumber));
                break;
            case DialectKind::mssql:
                out.push_back('@');
                out.append(textOf(p));
                break;
            case DialectKind::mysql:
            case DialectKind::firebird: out.push_back('?'); break;
            // Argument numbers start at 1, hence the `- 1` below; oracle never gets here because
            // of the early return.
            case DialectKind::oracle:
            case DialectKind::unsupported:
                // No native form: keep the reference as it was written.
                out.push_back(referencePrefix(args_[p.arg - 1].kind));
                out.append(textOf(p));
                break;
        }
    }
    return out;
}

}  // namespace lumo::xsql::query
