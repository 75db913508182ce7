/*
 * Turns expression text into a vector of Tokens. run first checks that the whole text is UTF-8,
 * then alternates skipping blanks and reading one token chosen by its first character, and ends
 * with an End token. Each token records its starting byte position for error messages. Quoted
 * identifiers and backtick literals are decoded through tryParseJson; raw strings only lose the
 * backslash before a quote. describe names a token for the parser's messages.
 */
#include "jmespath/lexer.hpp"

#include <algorithm>
#include <charconv>

#include "jmespath/document.hpp"
#include "jmespath/error.hpp"

namespace lumo::jmespath::detail {

namespace {

// Identifiers are ASCII only: a letter or underscore first, digits allowed after.
bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8Length(std::string_view text, size_t i) {
    // byte() reads past the end as 0, which is never a continuation byte, so a sequence cut off by
    // the end of the text gives 0.
    auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    auto continuation = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(k) >= low && byte(k) <= high;
    };
    unsigned b = byte(0);
    if (b < 0x80) return 1;
    // C0 and C1 are left out because they would only encode ASCII in two bytes.
    if (b >= 0xC2 && b <= 0xDF) return continuation(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        unsigned low = b == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        unsigned high = b == 0xED ? 0x9F : 0xBF;  // no surrogates
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    // Lead bytes F5 and above are rejected by falling through to 0.
    if (b >= 0xF0 && b <= 0xF4) {
        unsigned low = b == 0xF0 ? 0x90 : 0x80;
        unsigned high = b == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

[[noreturn]] void fail(size_t position, std::string_view what) {
    // position is a byte offset into the expression text.
    throw Error(ErrorKind::Syntax, std::string(what) + " at position " + std::to_string(position));
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    std::vector<Token> run() {
        requireUtf8();
        std::vector<Token> tokens;
        // Most tokens take two characters or more; long literals are few tokens.
        tokens.reserve(std::min<size_t>(text_.size() / 2 + 2, 4096));
        while (skipBlanks()) tokens.push_back(next());
        // The End token lets the parser read current() and lookahead() without bounds checks.
        tokens.push_back(Token{TokenType::End, pos_, {}, 0, {}});
        return tokens;
    }

private:
    // Raw strings take their bytes as they are; checking the whole text up front
    // keeps malformed text out of every string an expression can produce.
    void requireUtf8() const {
        for (size_t i = 0; i < text_.size();) {
            size_t n = utf8Length(text_, i);
            if (n == 0) fail(i, "invalid UTF-8");
            i += n;
        }
    }

    // Moves past white space; false at the end of the text.
    bool skipBlanks() {
        while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
        return pos_ < text_.size();
    }

    // Past the end this gives '\0', which matches no second character in oneOrTwo and no token
    // start.
    char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

    Token simple(TokenType type, size_t length) {
        Token t{type, pos_, {}, 0, {}};
        pos_ += length;
        return t;
    }

    // A one-character token, or the two-character one when `second` follows.
    Token oneOrTwo(TokenType single, char second, TokenType pair) {
        return peek(1) == second ? simple(pair, 2) : simple(single, 1);
    }

    Token next() {
        char c = peek();
        if (isIdentifierStart(c)) return identifier();
        // A leading '-' always starts a number, so "-a" is a syntax error rather than two tokens.
        if (isDigit(c) || c == '-') return number();
        switch (c) {
            case '.': return simple(TokenType::Dot, 1);
            case '*': return simple(TokenType::Star, 1);
            case ']': return simple(TokenType::RBracket, 1);
            case '{': return simple(TokenType::LBrace, 1);
            case '}': return simple(TokenType::RBrace, 1);
            case '(': return simple(TokenType::LParen, 1);
            case ')': return simple(TokenType::RParen, 1);
            case ',': return simple(TokenType::Comma, 1);
            case ':': return simple(TokenType::Colon, 1);
            case '@': return simple(TokenType::Current, 1);
            case '[': return bracket();
            case '|': return oneOrTwo(TokenType::Pipe, '|', TokenType::Or);
            case '&': return oneOrTwo(TokenType::ExpressionRef, '&', TokenType::And);
            case '!': return oneOrTwo(TokenType::Not, '=', TokenType::Ne);
            case '<': return oneOrTwo(TokenType::Lt, '=', TokenType::Le);
            case '>': return oneOrTwo(TokenType::Gt, '=', TokenType::Ge);
            case '=':
                // fail does not return, so this case never falls through to the quoted identifier.
                if (peek(1) == '=') return simple(TokenType::Eq, 2);
                fail(pos_, "'=' is not an operator (use '==')");
            case '"': return quotedIdentifier();
            case '\'': return rawString();
            case '`': return jsonLiteral();
            default: break;
        }
        fail(pos_, "unexpected character");
    }

    Token bracket() {
        // "[]" and "[?" are single tokens, so "[ ]" with a blank in between reads as '[' then ']'.
        if (peek(1) == ']') return simple(TokenType::Flatten, 2);
        if (peek(1) == '?') return simple(TokenType::Filter, 2);
        return simple(TokenType::LBracket, 1);
    }

    Token identifier() {
        size_t start = pos_;
        while (pos_ < text_.size() && isIdentifierPart(text_[pos_])) ++pos_;
        return Token{TokenType::UnquotedIdentifier, start, std::string(text_.substr(start, pos_ - start)), 0, {}};
    }

    // Only integers: digits stop at a '.', which then lexes as a Dot. from_chars rejects values
    // outside the range of Token::number with a syntax error.
    Token number() {
        size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (!isDigit(peek())) fail(start, "'-' must be followed by a digit");
        while (isDigit(peek())) ++pos_;
        Token t{TokenType::Number, start, {}, 0, {}};
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        auto [end, ec] = std::from_chars(first, last, t.number);
        if (ec != std::errc() || end != last) fail(start, "number out of range");
        return t;
    }

    // The text between `quote` at pos_ and the next unescaped `quote`; a backslash
    // always takes the following character with it. pos_ ends after the closing quote.
    std::string_view delimited(char quote, std::string_view what) {
        // start marks the opening quote; a backslash just before the end steps pos_ past the text,
        // which the following check reports as unterminated.
        size_t start = pos_++;
        while (pos_ < text_.size() && text_[pos_] != quote) pos_ += text_[pos_] == '\\' ? 2 : 1;
        if (pos_ >= text_.size()) fail(start, "unterminated " + std::string(what));
        ++pos_;
        // The body excludes both quotes: for 'ab' it is ab.
        return text_.substr(start + 1, pos_ - start - 2);
    }

    // Drops the backslash of "\<quote>"; every other escape stays as written.
    static std::string unescapeQuote(std::string_view body, char quote) {
        // Example: it\'s becomes it's, while \n keeps both characters.
        std::string out;
        out.reserve(body.size());
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == quote) ++i;
            out.push_back(body[i]);
        }
        return out;
    }

    Token quotedIdentifier() {
        size_t start = pos_;
        delimited('"', "quoted identifier");
        std::string problem;
        // The whole quoted text, quotes included, is parsed as a JSON string, so JSON escapes
        // apply to the name.
        auto decoded = tryParseJson(text_.substr(start, pos_ - start), problem);
        if (!decoded) fail(start, "invalid quoted identifier (" + problem + ")");
        return Token{TokenType::QuotedIdentifier, start, decoded->get<std::string>(), 0, {}};
    }

    Token rawString() {
        size_t start = pos_;
        std::string_view body = delimited('\'', "raw string");
        // A raw string becomes a Literal holding a JSON string, not an identifier.
        return Token{TokenType::Literal, start, {}, 0, Json(unescapeQuote(body, '\''))};
    }

    Token jsonLiteral() {
        size_t start = pos_;
        // \` is unescaped before parsing, so a backtick can appear inside a JSON literal's
        // strings.
        std::string json = unescapeQuote(delimited('`', "literal"), '`');
        std::string problem;
        auto value = tryParseJson(json, problem);
        if (!value) fail(start, "invalid JSON literal (" + problem + ")");
        return Token{TokenType::Literal, start, {}, 0, std::move(*value)};
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

// Used by the parser to name the token in "unexpected ..." errors.
std::string describe(const Token& token) {
    switch (token.type) {
        case TokenType::End: return "end of expression";
        case TokenType::UnquotedIdentifier: return "identifier '" + token.text + "'";
        case TokenType::QuotedIdentifier: return "quoted identifier";
        case TokenType::Number: return "number " + std::to_string(token.number);
        case TokenType::Literal: return "literal";
        case TokenType::Dot: return "'.'";
        case TokenType::Star: return "'*'";
        case TokenType::Flatten: return "'[]'";
        case TokenType::Filter: return "'[?'";
        case TokenType::LBracket: return "'['";
        case TokenType::RBracket: return "']'";
        case TokenType::LBrace: return "'{'";
        case TokenType::RBrace: return "'}'";
        case TokenType::LParen: return "'('";
        case TokenType::RParen: return "')'";
        case TokenType::Comma: return "','";
        case TokenType::Colon: return "':'";
        case TokenType::Pipe: return "'|'";
        case TokenType::Or: return "'||'";
        case TokenType::And: return "'&&'";
        case TokenType::Not: return "'!'";
        case TokenType::ExpressionRef: return "'&'";
        case TokenType::Current: return "'@'";
        case TokenType::Eq: return "'=='";
        case TokenType::Ne: return "'!='";
        case TokenType::Lt: return "'<'";
        case TokenType::Le: return "'<='";
        case TokenType::Gt: return "'>'";
        case TokenType::Ge: return "'>='";
    }
    // Reached only for a type value not listed in the switch.
    return "token";
}

// The Lexer works on a view of `expression`; tokens own copies of their text, so the result
// outlives the call's input.
std::vector<Token> tokenize(std::string_view expression) { return Lexer(expression).run(); }

}  // namespace lumo::jmespath::detail
