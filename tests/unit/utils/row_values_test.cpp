/*
 * Tests the row readers against FakeRows. RowValues returns whatever row the cursor is on, while
 * RowsToMaps drains the whole result into one map per row, keyed by column name. The FakeRows
 * close counter shows that RowsToMaps closes the result once, whether it ends normally, finds no
 * rows or stops on a fetch error.
 */
#include "utils/row_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_rows.hpp"

namespace lumo::utils {
namespace {

using testing::FakeRows;
using xsql::Value;

TEST(RowValues, ReadsTheCurrentRow) {
    // Two next calls leave the cursor on the second row, which is what RowValues returns, NULL
    // included.
    FakeRows rows({"a", "b"}, {{Value(1), Value("x")}, {Value(2), Value()}});
    ASSERT_TRUE(rows.next());
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(RowValues(rows), (std::vector<Value>{Value(2), Value()}));
}

// Bytes come back as text while a Decimal keeps its type. A NULL stays as a NULL entry, not a
// missing key.
TEST(RowsToMaps, KeysByColumnNameAndTurnsBytesIntoText) {
    FakeRows rows({"ID", "data", "note"}, {{Value(1), Value(xsql::Bytes{"abc"}), Value()},
                                          {Value(2), Value(xsql::Decimal{"2.5"}), Value("n")}});
    const auto maps = RowsToMaps(rows);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0], (xsql::ValueMap{{"ID", Value(1)}, {"data", Value("abc")}, {"note", Value()}}));
    EXPECT_EQ(maps[1], (xsql::ValueMap{{"ID", Value(2)}, {"data", Value(xsql::Decimal{"2.5"})}, {"note", Value("n")}}));
    EXPECT_EQ(rows.closeCount, 1);
}

// With two columns named "v", the map keeps the later column's value.
TEST(RowsToMaps, LaterColumnOfTheSameNameWins) {
    FakeRows rows({"v", "v"}, {{Value("first"), Value("second")}});
    const auto maps = RowsToMaps(rows);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].at("v"), Value("second"));
}

TEST(RowsToMaps, EmptyResultGivesNoRows) {
    FakeRows rows({"a"}, {});
    EXPECT_TRUE(RowsToMaps(rows).empty());
    EXPECT_EQ(rows.closeCount, 1);
}

TEST(RowsToMaps, ClosesAfterAClientError) {
    // failFetchOfRow 1 makes the second next call throw after the first row was read. The error
    // propagates and the result is still closed once.
    FakeRows rows({"a"}, {{Value(1)}, {Value(2)}}, 1);
    EXPECT_THROW(RowsToMaps(rows), core::Error);
    EXPECT_EQ(rows.closeCount, 1);
}

}  // namespace
}  // namespace lumo::utils
