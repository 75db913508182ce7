#pragma once
// Tokens of a JMESPath expression, as the lexer hands them to the parser.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "jmespath/json.hpp"

namespace lumo::jmespath::detail {

enum class TokenType {
    End,
    UnquotedIdentifier,
    QuotedIdentifier,
    Number,
    Literal,  // `json` and 'raw string'
    Dot,
    Star,
    Flatten,  // []
    Filter,   // [?
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    LParen,
    RParen,
    Comma,
    Colon,
    Pipe,
    Or,
    And,
    Not,
    ExpressionRef,  // &
    Current,        // @
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
};

struct Token {
    TokenType type = TokenType::End;
    size_t position = 0;  // byte offset in the expression
    std::string text;     // identifier name (quoted ones decoded)
    int64_t number = 0;
    std::optional<Json> literal;  // Literal
};

// A short human name for messages ("']'", "identifier", "end of expression").
std::string describe(const Token& token);

}  // namespace lumo::jmespath::detail
