// Fuzzes the bind-variable lexer with any statement in any dialect.
//
// Input: the first byte chooses the dialect (low four bits modulo 6: postgresql,
// oracle, mssql, mysql, firebird, an unknown one) and named mode (bit 0x40), so
// '@' is postgresql in named mode and '3' is mysql without it; the rest is the
// statement.
//
// Checked for every input (abort on violation):
// - the pieces, references written back in their original form, give the input;
// - the rewritten text is the text pieces with one native placeholder per
//   reference, and the argument list matches those placeholders;
// - only postgresql in named mode with a `$n` reference is refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "xsql/query/sql_lexer.hpp"

namespace {

using lumo::xsql::query::ArgKind;
using lumo::xsql::query::Piece;
using lumo::xsql::query::SqlLexer;

#define LEXER_CHECK(cond)                                                   \
    do {                                                                    \
        if (!(cond)) {                                                      \
            std::fprintf(stderr, "sql_lexer_fuzz: check failed: %s\n", #cond); \
            std::abort();                                                   \
        }                                                                   \
    } while (0)

const char* const kDialects[] = {"postgresql", "oracle", "mssql", "mysql", "firebird", "sqlite"};

// Written out by hand: `"x" + std::string` trips a false -Wrestrict of GCC 12 at -O3.
std::string concat(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
}

char prefixOf(const SqlLexer& lexer, const Piece& p) {
    return lexer.arguments()[p.arg - 1].kind == ArgKind::named ? ':' : '$';
}

void checkPiecesGiveTheStatement(const SqlLexer& lexer) {
    std::string rebuilt;
    for (const Piece& p : lexer.pieces()) {
        LEXER_CHECK(p.end > p.begin);
        if (p.isArg()) {
            LEXER_CHECK(p.arg <= lexer.arguments().size());
            LEXER_CHECK(lexer.arguments()[p.arg - 1].name == lexer.textOf(p));
            rebuilt.push_back(prefixOf(lexer, p));
        }
        rebuilt.append(lexer.textOf(p));
    }
    LEXER_CHECK(rebuilt == lexer.statement());
}

// Reads the placeholder that stands at `pos` of the rewritten text for reference `p`.
std::string takePlaceholder(const SqlLexer& lexer, const Piece& p, std::string_view text, std::size_t& pos) {
    const std::string_view dialect = lexer.dialect();
    std::size_t len = 0;
    if (dialect == "postgresql") {
        LEXER_CHECK(pos < text.size() && text[pos] == '$');
        len = 1;
        while (pos + len < text.size() && text[pos + len] >= '0' && text[pos + len] <= '9') ++len;
        LEXER_CHECK(len > 1);
    } else if (dialect == "mssql") {
        len = 1 + lexer.textOf(p).size();
        LEXER_CHECK(text.substr(pos, len) == concat("@", lexer.textOf(p)));
    } else if (dialect == "mysql" || dialect == "firebird") {
        len = 1;
        LEXER_CHECK(text.substr(pos, 1) == "?");
    } else {
        len = 1 + lexer.textOf(p).size();
        LEXER_CHECK(text.substr(pos, len) == concat(std::string(1, prefixOf(lexer, p)), lexer.textOf(p)));
    }
    std::string placeholder(text.substr(pos, len));
    pos += len;
    return placeholder;
}

void checkPlaceholdersMatchArguments(const SqlLexer& lexer) {
    const std::string rewritten = lexer.RewriteQuery();
    const std::vector<std::string> args = lexer.GetArgs();
    const std::string_view dialect = lexer.dialect();
    if (dialect == "oracle") LEXER_CHECK(rewritten == lexer.statement());

    std::size_t pos = 0;
    std::vector<std::string> occurrences;  // reference names in statement order
    std::vector<std::string> distinct;
    std::vector<std::string> placeholders;
    for (const Piece& p : lexer.pieces()) {
        if (!p.isArg()) {
            if (dialect != "oracle") LEXER_CHECK(rewritten.compare(pos, p.end - p.begin, lexer.textOf(p)) == 0);
            pos += p.end - p.begin;
            continue;
        }
        const std::string name(lexer.textOf(p));
        occurrences.push_back(name);
        if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) distinct.push_back(name);
        if (dialect == "oracle") {
            pos += 1 + name.size();
            continue;
        }
        placeholders.push_back(takePlaceholder(lexer, p, rewritten, pos));
    }
    LEXER_CHECK(pos == rewritten.size());

    if (dialect == "mysql" || dialect == "firebird") {
        LEXER_CHECK(args == occurrences);
    } else if (dialect == "postgresql" || dialect == "oracle" || dialect == "mssql") {
        LEXER_CHECK(args == distinct);
    } else {
        LEXER_CHECK(args.empty());
    }
    if (dialect == "postgresql") {
        // One number per distinct reference, numbered 1, 2, 3 … by first appearance.
        std::set<std::string> seen;
        for (const std::string& ph : placeholders) {
            if (seen.insert(ph).second) LEXER_CHECK(ph == concat("$", std::to_string(seen.size())));
        }
        LEXER_CHECK(seen.size() == args.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string dialect = kDialects[(data[0] & 0x0F) % 6];
    const bool named = (data[0] & 0x40) != 0;
    SqlLexer lexer = lumo::xsql::query::NewParser(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), dialect);

    bool refused = false;
    try {
        if (named) {
            lexer.Parse({lumo::xsql::query::WithNamed()});
        } else {
            lexer.Parse();
        }
    } catch (const lumo::core::Error& e) {
        refused = true;
        LEXER_CHECK(std::string_view(e.what()) == "Mixed positional and named parameters are prohibited");
    }

    bool anyOrdinal = false;
    for (const auto& a : lexer.arguments()) anyOrdinal = anyOrdinal || a.kind == ArgKind::ordinal;
    LEXER_CHECK(refused == (lexer.named() && anyOrdinal));
    LEXER_CHECK(!anyOrdinal || dialect == "postgresql");

    checkPiecesGiveTheStatement(lexer);
    if (!refused) checkPlaceholdersMatchArguments(lexer);
    return 0;
}
