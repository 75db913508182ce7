#pragma once
// An in-memory result for the row readers: fixed columns and rows, an optional
// client failure when a given row is fetched, and a count of close calls.

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "xsql/value/rows.hpp"

namespace lumo::utils::testing {

class FakeRows : public xsql::Rows {
public:
    FakeRows(std::vector<std::string> columns, std::vector<std::vector<xsql::Value>> rows,
             std::optional<std::size_t> failFetchOfRow = std::nullopt)
        : columns_(std::move(columns)), rows_(std::move(rows)), failAt_(failFetchOfRow) {}

    std::vector<std::string> columns() const override { return columns_; }

    bool next() override {
        if (failAt_ && next_ == *failAt_) throw core::Error("connection reset by peer");
        if (next_ >= rows_.size()) return false;
        current_ = next_++;
        return true;
    }

    std::vector<xsql::Value> values() override { return rows_.at(current_); }

    void close() noexcept override { ++closeCount; }

    int closeCount = 0;

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<xsql::Value>> rows_;
    std::optional<std::size_t> failAt_;
    std::size_t next_ = 0;
    std::size_t current_ = 0;
};

}  // namespace lumo::utils::testing
