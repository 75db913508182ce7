#pragma once
// Adapts a backend's open cursor to xsql::Rows. The cursor is shared with the
// connection that made it, which closes it when the next statement runs; the rows
// close it when they end. A cursor offers columnNames(), next(), values() and a
// noexcept close().

#include <memory>
#include <string>
#include <vector>

#include "xsql/value/rows.hpp"

namespace lumo::init::db::sql {

template <class Cursor>
class CursorRows final : public xsql::Rows {
public:
    explicit CursorRows(std::shared_ptr<Cursor> cursor) : cursor_(std::move(cursor)) {}
    ~CursorRows() override { close(); }

    std::vector<std::string> columns() const override { return cursor_->columnNames(); }
    bool next() override { return cursor_->next(); }
    std::vector<xsql::Value> values() override { return cursor_->values(); }
    void close() noexcept override { cursor_->close(); }

private:
    std::shared_ptr<Cursor> cursor_;
};

}  // namespace lumo::init::db::sql
