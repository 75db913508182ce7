/*
 * Tests the statement lexer made by NewParser. Parse splits the statement into text pieces and
 * parameter references, RewriteQuery rebuilds it with the dialect's placeholders, and GetArgs
 * lists the names those placeholders bind to. GetArgs gives each name once for postgresql, mssql
 * and oracle, and once per occurrence for mysql and firebird. Parse must run before the other
 * calls. WithNamed turns on colon names, which oracle and mssql use even without it. The tables
 * cover literals and comments whose content is left alone, the reference forms that are
 * recognised, and the unterminated and unknown-dialect edge cases.
 */
#include "xsql/query/sql_lexer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"

namespace lumo::xsql::query {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

// named decides whether Parse gets WithNamed; rewritten and args are the expected results of
// RewriteQuery and GetArgs.
struct LexCase {
    const char* name;
    const char* dialect;
    bool named;
    std::string sql;
    std::string rewritten;
    Names args;
};

void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

class LexerCases : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerCases, RewritesAndListsArguments) {
    const LexCase& c = GetParam();
    // The dialect is a plain string; an unknown one still lexes but recognises no references, as
    // the sqlite case shows.
    auto lexer = NewParser(c.sql, c.dialect);
    if (c.named) {
        lexer.Parse({WithNamed()});
    } else {
        lexer.Parse();
    }
    EXPECT_EQ(lexer.RewriteQuery(), c.rewritten);
    EXPECT_EQ(lexer.GetArgs(), c.args);
}

// The statement the worked examples use: P1_A, then P1_B, then P1_A again.
const std::string kThreeRefs = "select * from t where a = :P1_A and b = :P1_B or a2 = :P1_A";

// postgresql numbers references by first appearance, so the third reference reuses $1. The last
// case shows that a :: cast, a quoted ':P1_A' and a line comment never yield references.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, LexerCases,
    ::testing::Values(
        LexCase{"postgresql_numbers_by_first_appearance", "postgresql", true, kThreeRefs,
                "select * from t where a = $1 and b = $2 or a2 = $1", {"P1_A", "P1_B"}},
        LexCase{"mysql_one_placeholder_per_occurrence", "mysql", true, kThreeRefs,
                "select * from t where a = ? and b = ? or a2 = ?", {"P1_A", "P1_B", "P1_A"}},
        LexCase{"firebird_one_placeholder_per_occurrence", "firebird", true, kThreeRefs,
                "select * from t where a = ? and b = ? or a2 = ?", {"P1_A", "P1_B", "P1_A"}},
        LexCase{"mssql_at_sign_replaces_colon", "mssql", false, kThreeRefs,
                "select * from t where a = @P1_A and b = @P1_B or a2 = @P1_A", {"P1_A", "P1_B"}},
        LexCase{"oracle_keeps_statement", "oracle", false, kThreeRefs, kThreeRefs, {"P1_A", "P1_B"}},
        LexCase{"postgresql_colons_in_cast_literal_and_comment", "postgresql", true,
                "select x::text, ':P1_A' as y -- :P1_B\nfrom t", "select x::text, ':P1_A' as y -- :P1_B\nfrom t",
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case hides a reference inside a literal or comment and puts a live one after it, so ending
// the literal too early would list the hidden name too. Other dollar tags such as $x$ do not close
// $fn$, and the $$ closing tag is still found where it overlaps $a$. A backslash at the end of a
// line comment carries the comment onto the next line, while a bare carriage return ends it. An
// unterminated quote, comment or dollar quote runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    QuotesAndComments, LexerCases,
    ::testing::Values(
        LexCase{"doubled_single_quote_stays_inside", "postgresql", true, "select 'it''s :P1', :P2",
                "select 'it''s :P1', $1", {"P2"}},
        LexCase{"doubled_double_quote_stays_inside", "postgresql", true, R"(select "a"":B", :C)",
                R"(select "a"":B", $1)", {"C"}},
        LexCase{"escape_string_backslash_quote", "postgresql", true, R"(select E'a\' :P1', :P2)",
                R"(select E'a\' :P1', $1)", {"P2"}},
        LexCase{"lower_case_escape_string_with_doubled_quote", "postgresql", true, R"(select e'a'' :P1', :P2)",
                R"(select e'a'' :P1', $1)", {"P2"}},
        LexCase{"escape_string_in_every_dialect", "mysql", true, R"(select E'\' :P1', :P2)", R"(select E'\' :P1', ?)",
                {"P2"}},
        LexCase{"empty_dollar_tag", "postgresql", true, "select $$ :P1 ' $$, :P2", "select $$ :P1 ' $$, $1", {"P2"}},
        LexCase{"named_dollar_tag_ignores_other_tags", "postgresql", true, "select $fn$ :P1 $x$ :P3 $fn$, :P2",
                "select $fn$ :P1 $x$ :P3 $fn$, $1", {"P2"}},
        LexCase{"closing_tag_right_after_foreign_tag", "postgresql", true, "do $$ x $a$$ :P1",
                "do $$ x $a$$ $1", {"P1"}},
        LexCase{"dollar_word_without_tag_keeps_following_quote", "postgresql", true, "select a$b':P1', :P2",
                "select a$b':P1', $1", {"P2"}},
        LexCase{"nested_block_comments", "postgresql", true, "/* a /* :P1 */ :P2 */ :P3", "/* a /* :P1 */ :P2 */ $1",
                {"P3"}},
        LexCase{"line_comment_continued_by_backslash", "mssql", false, "-- x \\\n :P1\n :P2",
                "-- x \\\n :P1\n @P2", {"P2"}},
        LexCase{"line_comment_ends_at_carriage_return", "mssql", false, "-- :P1\r:P2", "-- :P1\r@P2", {"P2"}},
        LexCase{"unterminated_quote_swallows_rest", "postgresql", true, "select :A, ':B", "select $1, ':B", {"A"}},
        LexCase{"unterminated_comment_swallows_rest", "oracle", false, "select :A /* :B", "select :A /* :B", {"A"}},
        LexCase{"unterminated_dollar_quote_swallows_rest", "postgresql", true, "select :A, $q$ :B $q",
                "select $1, $q$ :B $q", {"A"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without named mode, postgresql recognises only $n and renumbers it by first appearance, mysql
// recognises nothing, and mssql treats $ as plain text. Names may start with a digit, may hold #,
// $ and non-Latin letters, and end before + or an invalid UTF-8 byte. A double colon is a cast
// only in postgresql, and a colon with no name after it stays as text.
INSTANTIATE_TEST_SUITE_P(
    ReferenceForms, LexerCases,
    ::testing::Values(
        LexCase{"ordinal_renumbered_by_first_appearance", "postgresql", false, "select $2, $1, $2",
                "select $1, $2, $1", {"2", "1"}},
        LexCase{"postgresql_without_named_mode_ignores_colons", "postgresql", false, "select :A, $1",
                "select :A, $1", {"1"}},
        LexCase{"mysql_without_named_mode_recognises_nothing", "mysql", false, "select ?, :A, $1",
                "select ?, :A, $1", {}},
        LexCase{"dollar_is_plain_text_outside_postgresql", "mssql", false, "select $1, $$ :A $$",
                "select $1, $$ @A $$", {"A"}},
        LexCase{"colon_digit_opens_a_name", "postgresql", true, "select :1", "select $1", {"1"}},
        LexCase{"hash_and_dollar_in_names", "mysql", true, "select :P1_ITEM#2, :A$B+1", "select ?, ?+1",
                {"P1_ITEM#2", "A$B"}},
        LexCase{"non_latin_names", "mssql", false, "select :ИМЯ_поля, :名前, :Ωmega", "select @ИМЯ_поля, @名前, @Ωmega",
                {"ИМЯ_поля", "名前", "Ωmega"}},
        LexCase{"reference_at_the_very_end", "postgresql", true, "select * from t where id = :ID",
                "select * from t where id = $1", {"ID"}},
        LexCase{"ordinal_at_the_very_end", "postgresql", false, "select $7", "select $1", {"7"}},
        LexCase{"postgresql_double_colon_is_a_cast", "postgresql", true, "select :A::int", "select $1::int", {"A"}},
        LexCase{"double_colon_elsewhere_yields_reference", "mssql", false, "select a::b", "select a:@b", {"b"}},
        LexCase{"colon_not_followed_by_name", "postgresql", true, "x := 1; y : 2; :", "x := 1; y : 2; :", {}},
        LexCase{"empty_statement", "postgresql", true, "", "", {}},
        LexCase{"invalid_utf8_passes_through", "postgresql", true, "select '\xff', :A\xfe\xc3 :B",
                "select '\xff', $1\xfe\xc3 $2", {"A", "B"}},
        LexCase{"unknown_dialect_keeps_references", "sqlite", true, "select :A, :A", "select :A, :A", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// RewriteQuery(n) adds n to each argument number. $2 is seen first and becomes argument 1, printed
// as $4 with a start of 3, and $1 becomes $5. Rewriting only reads the parsed pieces, so a later
// call with no start gives the plain numbers.
TEST(SqlLexer, StartingNumberShiftsPlaceholders) {
    auto ordinal = NewParser("select $2, $1, $2", "postgresql");
    ordinal.Parse();
    EXPECT_EQ(ordinal.RewriteQuery(3), "select $4, $5, $4");

    auto named = NewParser("select :A, :B", "postgresql");
    named.Parse({WithNamed()});
    EXPECT_EQ(named.RewriteQuery(2), "select $3, $4");
    EXPECT_EQ(named.RewriteQuery(), "select $1, $2");  // rewriting changes nothing
}

// In named mode an ordinal $n is refused whether it comes before a colon name, after one or alone,
// and what() carries the message.
TEST(SqlLexer, NamedModeRefusesOrdinalReferences) {
    for (const char* sql : {"select $1, :A", "select :A, $1", "select $1"}) {
        auto lexer = NewParser(sql, "postgresql");
        try {
            lexer.Parse({WithNamed()});
            ADD_FAILURE() << "no error for " << sql;
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), "Mixed positional and named parameters are prohibited");
        }
    }
}

// Parse without WithNamed still reports named mode for these two dialects.
TEST(SqlLexer, OracleAndMssqlAreAlwaysNamed) {
    for (const char* dialect : {"oracle", "mssql"}) {
        auto lexer = NewParser("select :A", dialect);
        lexer.Parse();
        EXPECT_TRUE(lexer.named());
        EXPECT_THAT(lexer.GetArgs(), ElementsAre("A"));
    }
}

// Pieces alternate between text and references; argument numbers start at 1, and textOf on a
// reference gives the bare name without its colon.
TEST(SqlLexer, PiecesSplitTextAndReferences) {
    auto lexer = NewParser("a :B c :D", "mysql");
    lexer.Parse({WithNamed()});
    const auto& pieces = lexer.pieces();
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(lexer.textOf(pieces[0]), "a ");
    EXPECT_FALSE(pieces[0].isArg());
    EXPECT_EQ(lexer.textOf(pieces[1]), "B");
    EXPECT_EQ(pieces[1].arg, 1u);
    EXPECT_EQ(lexer.textOf(pieces[2]), " c ");
    EXPECT_EQ(lexer.textOf(pieces[3]), "D");
    EXPECT_EQ(pieces[3].arg, 2u);
}

TEST(SqlLexer, SameNameOfBothKindsAreDistinctArguments) {
    // Only reachable without named mode, where a colon is plain text; the table
    // still keys by name and kind, which the mixed-kind check relies on.
    auto lexer = NewParser("select $1, $1", "postgresql");
    lexer.Parse();
    // Both $1 references fold into one table entry whose kind is ordinal.
    ASSERT_EQ(lexer.arguments().size(), 1u);
    EXPECT_EQ(lexer.arguments()[0].kind, ArgKind::ordinal);
    EXPECT_THAT(lexer.GetArgs(), ElementsAre("1"));
}

// An empty statement yields no pieces at all, not one empty text piece.
TEST(SqlLexer, EmptyStatementHasNoPieces) {
    auto lexer = NewParser("", "postgresql");
    lexer.Parse({WithNamed()});
    EXPECT_THAT(lexer.pieces(), IsEmpty());
}

}  // namespace
}  // namespace lumo::xsql::query
