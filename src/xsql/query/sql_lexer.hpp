#pragma once
// Finds the bind variables of an application statement and rewrites them into the
// dialect's native placeholders.
//
// The lexer knows just enough of each dialect's quoting and comment rules to tell a
// reference (`:P1_ITEM`, or `$1` on postgresql) from the same characters inside a
// literal, a quoted name, a comment or a dollar-quoted body. It never fails on a
// broken statement: an unterminated quote or comment simply swallows the rest, and
// the database reports the statement.
//
//     auto lexer = NewParser(sql, dialect);
//     lexer.Parse({WithNamed()});
//     std::string code = lexer.RewriteQuery();
//     std::vector<std::string> names = lexer.GetArgs();

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "xsql/value/dialect.hpp"

namespace lumo::xsql::query {

// How a reference was written: `:name` (named) or `$n` (ordinal, postgresql only).
enum class ArgKind : std::uint8_t { named = 1, ordinal = 2 };

// One distinct reference of a statement; its number is its position in
// `SqlLexer::arguments()` plus one (order of first appearance).
struct Argument {
    std::string name;  // without the leading `:` or `$`
    ArgKind kind;
};

// A stretch of the statement: verbatim text, or a reference to argument `arg`.
struct Piece {
    std::size_t begin = 0;  // byte range of the text, or of the reference's name
    std::size_t end = 0;
    std::size_t arg = 0;  // 0 for text; otherwise the argument's number

    bool isArg() const noexcept { return arg != 0; }
};

class SqlLexer;
using ParseOption = std::function<void(SqlLexer&)>;

// Recognises `:name` references; always on for `oracle` and `mssql`.
ParseOption WithNamed();

class SqlLexer {
public:
    SqlLexer(std::string statement, Dialect dialect);

    // Scans the statement. Throws core::Error "Mixed positional and named parameters
    // are prohibited" when named mode meets a `$n` reference.
    SqlLexer& Parse(std::initializer_list<ParseOption> options = {});

    // Names of the references in statement order: once each for postgresql, oracle
    // and mssql; every occurrence for mysql and firebird (one per `?`).
    std::vector<std::string> GetArgs() const;

    // The statement with its references in native form. `startNumber` shifts the
    // postgresql numbers so the statement can follow `startNumber` other arguments.
    std::string RewriteQuery(int startNumber = 0) const;

    void setNamed(bool named) noexcept { named_ = named; }
    bool named() const noexcept { return named_; }
    const std::string& statement() const noexcept { return src_; }
    const Dialect& dialect() const noexcept { return dialect_; }
    const std::vector<Piece>& pieces() const noexcept { return parts_; }
    const std::vector<Argument>& arguments() const noexcept { return args_; }
    std::string_view textOf(const Piece& piece) const noexcept {
        return std::string_view(src_).substr(piece.begin, piece.end - piece.begin);
    }

private:
    enum class State {
        raw,
        singleQuote,
        doubleQuote,
        escapeString,
        lineComment,
        blockComment,
        dollarQuote,
        namedArg,
        ordinalArg,
        done,
    };

    State step(State state);
    State rawState();
    State quoteState(char32_t quote);
    State escapeStringState();
    State oneLineCommentState();
    State multilineCommentState();
    State dollarQuoteState();
    State argState(ArgKind kind);
    State finish();

    bool readDollarQuoteTag();
    char32_t next() noexcept;
    char32_t peek() const noexcept;
    void backup() noexcept { pos_ -= width_; }
    void emitText(std::size_t end);
    void addArg(ArgKind kind, std::size_t begin, std::size_t end);
    void reset();

    std::string src_;
    Dialect dialect_;
    DialectKind kind_;
    std::size_t start_ = 0;
    std::size_t pos_ = 0;
    std::size_t width_ = 0;  // bytes of the last character read, for `backup`
    int nested_ = 0;
    std::vector<Piece> parts_;
    std::string tag_;
    bool named_ = false;
    std::vector<Argument> args_;
};

// A fresh lexer for one statement.
SqlLexer NewParser(std::string statement, Dialect dialect);

}  // namespace lumo::xsql::query
