#pragma once
// Adapts a backend's open cursor to xsql::Rows, for the backends whose connection can
// hold only one open cursor (Firebird, ODBC, OCI). A cursor offers columnNames(),
// next(), values() and a noexcept close().
//
// The rows and the connection share an OpenCursor. Before the connection runs its next
// statement (or ends its transaction) it calls keepRows(): the rows not read yet are
// fetched into memory, so a caller that runs a lookup while it reads a result still
// sees every row, as it does on the backends that receive whole results. Kept rows
// are bounded by the data source's maxBufferedResultBytes; past that, or when fetching
// them fails, reading on ends in an error, never in a silent end of the result.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "xsql/value/rows.hpp"

namespace lumo::init::db::sql {

// Roughly the memory one row takes while it is kept.
size_t keptRowBytes(const std::vector<xsql::Value>& row);

template <class Cursor>
class OpenCursor {
public:
    // `dialect` starts error messages ("firebird", "odbc", "oracle"); `maxKeptBytes`
    // bounds the rows kept by keepRows (0 or less: none are kept).
    OpenCursor(std::shared_ptr<Cursor> cursor, std::string dialect, int64_t maxKeptBytes)
        : cursor_(std::move(cursor)),
          columns_(cursor_->columnNames()),
          dialect_(std::move(dialect)),
          maxKeptBytes_(maxKeptBytes) {}
    ~OpenCursor() { close(); }
    OpenCursor(const OpenCursor&) = delete;
    OpenCursor& operator=(const OpenCursor&) = delete;

    const std::vector<std::string>& columnNames() const { return columns_; }

    bool next() {
        if (!kept_) {
            onRow_ = false;
            onRow_ = cursor_->next();
            return onRow_;
        }
        current_.reset();
        if (!rows_.empty()) {
            current_ = std::move(rows_.front());
            rows_.pop_front();
            return true;
        }
        if (failure_) throw core::Error(*failure_);
        return false;
    }

    std::vector<xsql::Value> values() {
        if (!kept_) return cursor_->values();
        if (!current_) throw core::Error(dialect_ + ": no current row");
        return *current_;
    }

    void close() noexcept {
        cursor_->close();
        kept_ = true;  // nothing more comes from the cursor
        onRow_ = false;
        rows_.clear();
        current_.reset();
        failure_.reset();
    }

    // Takes the unread rows (and the current one) off the cursor before the
    // connection uses it for something else.
    void keepRows() noexcept {
        if (kept_) return;
        kept_ = true;
        size_t bytes = 0;
        try {
            if (onRow_) {
                current_ = cursor_->values();
                bytes += keptRowBytes(*current_);
            }
            while (bytes <= limit() && cursor_->next()) {
                rows_.push_back(cursor_->values());
                bytes += keptRowBytes(rows_.back());
            }
            if (bytes > limit()) {
                failure_ = dialect_ + ": result set closed by a later statement on the same connection; its unread rows "
                           "need more than maxBufferedResultBytes (" + std::to_string(maxKeptBytes_) + ") to be kept";
                if (!rows_.empty()) rows_.pop_back();
            }
        } catch (const std::exception& e) {
            failure_ = dialect_ + ": result set closed by a later statement on the same connection; keeping its "
                       "unread rows failed: " + e.what();
        }
        cursor_->close();
    }

private:
    size_t limit() const { return maxKeptBytes_ > 0 ? static_cast<size_t>(maxKeptBytes_) : 0; }

    std::shared_ptr<Cursor> cursor_;
    std::vector<std::string> columns_;
    std::string dialect_;
    int64_t maxKeptBytes_;
    bool kept_ = false;   // the cursor is no longer read
    bool onRow_ = false;  // the cursor stands on a row (before keepRows)
    std::optional<std::vector<xsql::Value>> current_;
    std::deque<std::vector<xsql::Value>> rows_;
    std::optional<std::string> failure_;
};

template <class Cursor>
class CursorRows final : public xsql::Rows {
public:
    explicit CursorRows(std::shared_ptr<OpenCursor<Cursor>> cursor) : cursor_(std::move(cursor)) {}
    ~CursorRows() override { close(); }

    std::vector<std::string> columns() const override { return cursor_->columnNames(); }
    bool next() override { return cursor_->next(); }
    std::vector<xsql::Value> values() override { return cursor_->values(); }
    void close() noexcept override { cursor_->close(); }

private:
    std::shared_ptr<OpenCursor<Cursor>> cursor_;
};

}  // namespace lumo::init::db::sql
