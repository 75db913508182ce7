#pragma once
// The open result of a query, as every database driver exposes it.
//
// Kept to what generic row readers need; drivers add their own column descriptions.
// A client error is thrown (as a `core::Error`) from the call that meets it, so a
// failure while fetching ends the reading loop like any other error.

#include <string>
#include <vector>

#include "xsql/value/value.hpp"

namespace lumo::xsql {

class Rows {
public:
    virtual ~Rows() = default;

    // Result column names as the client reports them, in column order.
    virtual std::vector<std::string> columns() const = 0;
    // Advances to the next row; false when there is none left.
    virtual bool next() = 0;
    // The current row, one value per column in column order.
    virtual std::vector<Value> values() = 0;
    // Releases the result. Safe to call more than once.
    virtual void close() noexcept = 0;
};

// Closes a result whichever way the reading ends.
class RowsCloser {
public:
    explicit RowsCloser(Rows& rows) : rows_(rows) {}
    ~RowsCloser() { rows_.close(); }
    RowsCloser(const RowsCloser&) = delete;
    RowsCloser& operator=(const RowsCloser&) = delete;

private:
    Rows& rows_;
};

}  // namespace lumo::xsql
