/*
 * Tests the query wrapper, which nests a source statement as a subquery under an alias. It adds a
 * projection, joins, conditions, sorting, pagination and row locking, and Build returns the text
 * and the bind values. Pagination depends on the dialect. The default is LIMIT/OFFSET. oracle and
 * mssql use a row_number() window filtered on kvel$rownum, and firebird uses ROWS. Var appends a
 * bound value after the source's values and returns the dialect's placeholder. Wrap nests the
 * wrapper in a new one that keeps its dialect and shares one bind list.
 */
#include "xsql/query/wrapper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace lumo::xsql::query {
namespace {

using ::testing::ElementsAre;

const std::string kSource = "select * from t";
// What every case below renders before its ordering and pagination.
const std::string kBase = "select * from (\nselect * from t\n) src WHERE a=1";

// The oracle form leaves the outer derived table without an alias, while mssqlPage adds b; that is
// the only difference between the two helpers.
std::string oraclePage(const std::string& over, const std::string& filter) {
    return "select * from (select a.*, row_number() over(" + over + ") kvel$rownum from (" + kBase + ") a) " + filter;
}

std::string mssqlPage(const std::string& over, const std::string& filter) {
    return "select * from (select a.*, row_number() over(" + over + ") kvel$rownum from (" + kBase + ") a) b " +
           filter;
}

// A zero limit or offset leaves that clause out, as the *_none cases show.
struct PageCase {
    const char* name;
    const char* dialect;
    std::int64_t limit;
    std::int64_t offset;
    bool sorted;
    std::string expected;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class Pagination : public ::testing::TestWithParam<PageCase> {};

TEST_P(Pagination, RendersDialectForm) {
    const PageCase& c = GetParam();
    // The last argument is the source's existing bind values, none here.
    auto w = NewWithDialect(kSource, "src", c.dialect, {});
    w->Select("*").Where("a=1").Limit(c.limit).Offset(c.offset);
    if (c.sorted) w->Sort({"name DESC", "id"});
    EXPECT_EQ(w->Build().text, c.expected);
}

const std::string kOrder = " ORDER BY name DESC,id";

// An offset of 20 means rows from 21 on. oracle and mssql filter kvel$rownum >= 21, or between 21
// and 20 + 11 with a limit of 11, and firebird writes ROWS 21 to 31. With no sort the window
// orders by NULL for oracle and by (SELECT NULL) for mssql. An unknown dialect falls back to LIMIT
// and OFFSET.
INSTANTIATE_TEST_SUITE_P(
    Unsorted, Pagination,
    ::testing::Values(
        PageCase{"postgresql_none", "postgresql", 0, 0, false, kBase},
        PageCase{"postgresql_limit", "postgresql", 11, 0, false, kBase + " LIMIT 11"},
        PageCase{"postgresql_offset", "postgresql", 0, 20, false, kBase + " OFFSET 20"},
        PageCase{"postgresql_both", "postgresql", 11, 20, false, kBase + " LIMIT 11 OFFSET 20"},
        PageCase{"mysql_both", "mysql", 11, 20, false, kBase + " LIMIT 11 OFFSET 20"},
        PageCase{"unknown_dialect_uses_limit", "db2", 11, 20, false, kBase + " LIMIT 11 OFFSET 20"},
        PageCase{"oracle_none", "oracle", 0, 0, false, kBase},
        PageCase{"oracle_limit", "oracle", 11, 0, false, oraclePage("ORDER BY NULL", "where kvel$rownum <= 11")},
        PageCase{"oracle_offset", "oracle", 0, 20, false, oraclePage("ORDER BY NULL", "where kvel$rownum >= 21")},
        PageCase{"oracle_both", "oracle", 11, 20, false,
                 oraclePage("ORDER BY NULL", "where kvel$rownum between 21 and 20 + 11")},
        PageCase{"mssql_none", "mssql", 0, 0, false, kBase},
        PageCase{"mssql_limit", "mssql", 11, 0, false, mssqlPage("ORDER BY (SELECT NULL)", "where kvel$rownum <= 11")},
        PageCase{"mssql_offset", "mssql", 0, 20, false,
                 mssqlPage("ORDER BY (SELECT NULL)", "where kvel$rownum >= 21")},
        PageCase{"mssql_both", "mssql", 11, 20, false,
                 mssqlPage("ORDER BY (SELECT NULL)", "where kvel$rownum between 21 and 20 + 11")},
        PageCase{"firebird_none", "firebird", 0, 0, false, kBase},
        PageCase{"firebird_limit", "firebird", 11, 0, false, kBase + " ROWS 11"},
        PageCase{"firebird_offset_still_skips", "firebird", 0, 20, false, kBase + " OFFSET 20 ROWS"},
        PageCase{"firebird_both", "firebird", 11, 20, false, kBase + " ROWS 21 to 31"}),
    [](const auto& info) { return std::string(info.param.name); });

// When paged, oracle and mssql put the sort inside over() and the outer query orders by
// kvel$rownum. Unpaged queries and the other dialects add ORDER BY after WHERE, and firebird puts
// ROWS after it.
INSTANTIATE_TEST_SUITE_P(
    Sorted, Pagination,
    ::testing::Values(
        PageCase{"postgresql_unpaged", "postgresql", 0, 0, true, kBase + kOrder},
        PageCase{"postgresql_paged", "postgresql", 11, 20, true, kBase + kOrder + " LIMIT 11 OFFSET 20"},
        PageCase{"oracle_unpaged", "oracle", 0, 0, true, kBase + kOrder},
        PageCase{"oracle_pages_the_sorted_rows", "oracle", 11, 20, true,
                 oraclePage("ORDER BY name DESC,id", "where kvel$rownum between 21 and 20 + 11 ORDER BY kvel$rownum")},
        PageCase{"mssql_unpaged_orders_after_where", "mssql", 0, 0, true, kBase + kOrder},
        PageCase{"mssql_pages_the_sorted_rows", "mssql", 11, 20, true,
                 mssqlPage("ORDER BY name DESC,id", "where kvel$rownum between 21 and 20 + 11 ORDER BY kvel$rownum")},
        PageCase{"mssql_limit_only", "mssql", 11, 0, true,
                 mssqlPage("ORDER BY name DESC,id", "where kvel$rownum <= 11 ORDER BY kvel$rownum")},
        PageCase{"firebird_paged", "firebird", 11, 20, true, kBase + kOrder + " ROWS 21 to 31"},
        PageCase{"firebird_offset_only", "firebird", 0, 20, true, kBase + kOrder + " OFFSET 20 ROWS"}),
    [](const auto& info) { return std::string(info.param.name); });

// The condition 1=0 matches no rows, so the built query exposes only the source's columns.
TEST(Wrapper, ColumnProbe) {
    auto w = NewWrapper("select id, name from dept", "src", {});
    w->Select("*").Where("1=0");
    EXPECT_EQ(w->Build().text, "select * from (\nselect id, name from dept\n) src WHERE 1=0");
}

// Select items are joined by a comma with no space. A join's conditions follow ON, joined by AND,
// and a join given none gets no ON. Where conditions are also joined by AND.
TEST(Wrapper, ProjectionJoinsAndConditions) {
    auto w = NewWrapper(kSource, "src", {});
    w->Select({"src.a", "d.name"})
        .Join(kLeftJoin, "dept d", {"d.id = src.dept_id", "d.active = 1"})
        .Join(kInnerJoin, "x")
        .Where({"a=1", "b=2"});
    EXPECT_EQ(w->Build().text,
              "select src.a,d.name from (\nselect * from t\n) src LEFT JOIN dept d ON d.id = src.dept_id AND "
              "d.active = 1 INNER JOIN x WHERE a=1 AND b=2");
}

// FOR UPDATE NOWAIT is placed after the LIMIT clause.
TEST(Wrapper, ForUpdateComesLast) {
    auto w = NewWrapper(kSource, "src", {});
    w->Select("*").Limit(1).ForUpdate(true);
    EXPECT_EQ(w->Build().text, "select * from (\nselect * from t\n) src LIMIT 1 FOR UPDATE NOWAIT");
}

// Only semicolons at the very end are stripped; one followed by a space stays, so "select 1; "
// keeps its semicolon.
TEST(Wrapper, DropsOnlyTrailingSemicolons) {
    EXPECT_EQ(NewWrapper("select 1;;", "s", {})->Select("*").Build().text, "select * from (\nselect 1\n) s");
    EXPECT_EQ(NewWrapper("select 1; ", "s", {})->Select("*").Build().text, "select * from (\nselect 1; \n) s");
}

// sourceValues is how many binds the source already holds; placeholder is what Var returns and
// boundName the name on the new bind.
struct VarCase {
    const char* dialect;
    std::size_t sourceValues;
    std::string placeholder;
    std::string boundName;
};

TEST(Wrapper, VarPlaceholdersFollowTheSourceValues) {
    // Var counts past the source binds. postgresql is one-based, so two source values give $3.
    // mssql and oracle name the bind kvlpar plus a zero-based count, so two give kvlpar2. mysql
    // and firebird use ?.
    const VarCase cases[] = {
        {"postgresql", 0, "$1", ""},       {"postgresql", 2, "$3", ""},        {"mysql", 2, "?", ""},
        {"firebird", 0, "?", ""},          {"mssql", 0, "@kvlpar0", "kvlpar0"}, {"mssql", 2, "@kvlpar2", "kvlpar2"},
        {"oracle", 0, ":kvlpar0", "kvlpar0"}, {"oracle", 2, ":kvlpar2", "kvlpar2"},
    };
    for (const VarCase& c : cases) {
        SCOPED_TRACE(std::string(c.dialect) + " after " + std::to_string(c.sourceValues));
        // Fills the source with binds so Var has to number after them.
        BindValues source(c.sourceValues, BindValue{"", Value("s")});
        auto w = NewWithDialect(kSource, "src", c.dialect, source);
        EXPECT_EQ(w->Var(Value(42)), c.placeholder);
        const BindValues args = w->Build().args;
        ASSERT_EQ(args.size(), c.sourceValues + 1);
        EXPECT_EQ(args.back(), (BindValue{c.boundName, Value(42)}));
    }
}

// Dialect names are case-sensitive: PostgreSQL gets an empty placeholder, and no bind is added.
TEST(Wrapper, VarOfUnknownDialectBindsNothing) {
    auto w = NewWithDialect(kSource, "src", "PostgreSQL", {});
    EXPECT_EQ(w->Var(Value(1)), "");
    EXPECT_TRUE(w->Build().args.empty());
}

// NewWrapper with no dialect uses postgresql, as GetDialect on the outer wrapper shows. The
// source's $1 value, the inner Var and the outer Var land in one list numbered $1, $2, $3.
TEST(Wrapper, NestedWrappersShareOneBindList) {
    auto inner = NewWrapper("select * from t where x = $1", "src", {BindValue{"", Value("v")}});
    inner->Select("*").Where("y = " + inner->Var(Value(5)));
    auto outer = inner->Wrap("o");
    EXPECT_EQ(outer->GetDialect(), "postgresql");
    outer->Select("o.*").Where("z = " + outer->Var(Value(6))).Limit(3);

    const BuiltQuery q = outer->Build();
    EXPECT_EQ(q.text,
              "select o.* from (\nselect * from (\nselect * from t where x = $1\n) src WHERE y = $2\n) o WHERE z = $3 "
              "LIMIT 3");
    EXPECT_THAT(q.args, ElementsAre(BindValue{"", Value("v")}, BindValue{"", Value(5)}, BindValue{"", Value(6)}));
    // Building the inner wrapper afterwards also sees the outer bind, because the list is shared;
    // building twice gives the same text.
    EXPECT_EQ(inner->Build().args.size(), 3u);
    EXPECT_EQ(outer->Build().text, q.text);
}

TEST(Wrapper, WrapKeepsTheDialectForPlaceholders) {
    auto inner = NewWithDialect(kSource, "src", "mssql", {BindValue{"P1", Value("x")}});
    auto outer = inner->Wrap("o");
    // Gives @kvlpar1 because the inner source already holds one bind.
    EXPECT_EQ(outer->Var(Value(1)), "@kvlpar1");
    outer->Select("*").Sort("id").Limit(5);
    // inner is set up after Wrap, yet its projection appears in the outer text, so the nested text
    // is rendered at Build time, not at Wrap time.
    inner->Select("*");
    EXPECT_EQ(outer->Build().text,
              "select * from (select a.*, row_number() over(ORDER BY id) kvel$rownum from (select * from (\n"
              "select * from (\nselect * from t\n) src\n) o) a) b where kvel$rownum <= 5 ORDER BY kvel$rownum");
}

}  // namespace
}  // namespace lumo::xsql::query
