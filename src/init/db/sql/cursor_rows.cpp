/*
 * Estimates the memory a kept row holds, for the maxBufferedResultBytes bound: the vector, one
 * Value slot per column, and the text or byte length of the kinds that carry it; every other kind
 * counts only its slot.
 */
#include "init/db/sql/cursor_rows.hpp"

namespace lumo::init::db::sql {

size_t keptRowBytes(const std::vector<xsql::Value>& row) {
    size_t bytes = sizeof(row) + row.size() * sizeof(xsql::Value);
    for (const auto& v : row) {
        if (const auto* t = v.get<std::string>()) bytes += t->size();
        else if (const auto* b = v.get<xsql::Bytes>()) bytes += b->data.size();
        else if (const auto* d = v.get<xsql::Decimal>()) bytes += d->text.size();
        else if (const auto* i = v.get<xsql::Interval>()) bytes += i->text.size();
        else if (const auto* a = v.get<xsql::ArrayText>()) bytes += a->text.size();
        else if (const auto* j = v.get<xsql::JsonText>()) bytes += j->text.size();
    }
    return bytes;
}

}  // namespace lumo::init::db::sql
