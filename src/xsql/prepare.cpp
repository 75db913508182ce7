/*
 * Turns a stored statement into executable code and bind values, choosing the path by dialect.
 * oracle and mssql always go through the lexer in named mode and bind by name, with one value per
 * distinct `:name`. postgresql, mysql and firebird are lexed only when the stored switch asks for
 * `:name` references; otherwise they keep their native placeholders and the stored value names.
 */
#include "xsql/prepare.hpp"

#include "core/error.hpp"
#include "utils/prepare_params.hpp"
#include "xsql/query/sql_lexer.hpp"

namespace lumo::xsql {

namespace {

const std::string* lookup(const utils::TextMap& values, const std::string& name) {
    auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
}

// mssql binds NULL for an unset value. oracle binds the empty text, which the
// database reads as NULL anyway.
BindValues namedArgs(const std::vector<std::string>& names, const utils::TextMap& values, bool emptyAsNull) {
    BindValues args;
    args.reserve(names.size());
    for (const std::string& name : names) {
        const std::string* text = lookup(values, name);
        // An absent name and a name mapped to the empty text take the same branch below.
        if (text != nullptr && !text->empty()) {
            args.push_back(BindValue{name, Value(*text)});
        } else {
            args.push_back(BindValue{name, emptyAsNull ? Value() : Value(std::string())});
        }
    }
    return args;
}

PreparedQuery prepareNamed(std::string_view code, std::string_view dialect, const utils::TextMap& values) {
    auto lexer = query::NewParser(std::string(code), Dialect(dialect));
    lexer.Parse();
    PreparedQuery q;
    q.input = lexer.GetArgs();
    const bool oracle = dialectKind(dialect) == DialectKind::oracle;
    // For mssql each `:X` becomes `@X`, and a name used twice is one bind value, so `a = :X or b =
    // :X` yields a single value named X.
    q.code = oracle ? std::string(code) : lexer.RewriteQuery();
    q.args = namedArgs(q.input, values, !oracle);
    return q;
}

PreparedQuery preparePositional(std::string_view code, const std::vector<std::string>& input,
                                std::string_view dialect, bool namedBinds, const utils::TextMap& values) {
    PreparedQuery q;
    // With the switch on, the stored `input` is ignored and the names come from the statement: on
    // postgresql `:A, :B, :A` becomes `$1, $2, $1` with input {A, B}, and on mysql it becomes `?,
    // ?, ?` with {A, B, A}.
    if (namedBinds) {
        auto lexer = query::NewParser(std::string(code), Dialect(dialect));
        lexer.Parse({query::WithNamed()});
        q.code = lexer.RewriteQuery();
        q.input = lexer.GetArgs();
    } else {
        q.code = std::string(code);
        q.input = input;
    }
    q.args = utils::PrepareParams(q.input, values);
    return q;
}

}  // namespace

PreparedQuery Prepare(std::string_view code, const std::vector<std::string>& input, std::string_view dialect,
                      bool namedBinds, const utils::TextMap& values) {
    switch (dialectKind(dialect)) {
        case DialectKind::oracle:
        case DialectKind::mssql: return prepareNamed(code, dialect, values);
        case DialectKind::postgresql:
        case DialectKind::mysql:
        case DialectKind::firebird: return preparePositional(code, input, dialect, namedBinds, values);
        case DialectKind::unsupported: break;
    }
    throw core::Error("unsupported dialect: " + std::string(dialect));
}

}  // namespace lumo::xsql
