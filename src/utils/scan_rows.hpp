#pragma once
// Reads result rows into records by column name.
//
// A record type describes once which column fills which field:
//
//     struct ListRow { std::optional<std::string> id, name; bool current = false; };
//     const FieldTable<ListRow> kListRowFields{
//         {"id", &ListRow::id}, {"name", &ListRow::name}, {"current", &ListRow::current}};
//     ScanRowsToSlice(rows, entries, kListRowFields);
//
// Result columns are matched by their lower-cased name, so columns are written in
// lower case in the table; columns without a field are read and dropped.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "xsql/value/rows.hpp"
#include "xsql/value/value.hpp"

namespace lumo::utils {

// Conversions of a column value into a field. A value that does not fit the field
// (NULL into a plain text, "abc" into a number) throws core::Error with the reason.
// Fields that may be NULL are std::optional.
void ScanField(std::string& field, xsql::Value&& v);
void ScanField(std::int64_t& field, xsql::Value&& v);
void ScanField(std::int32_t& field, xsql::Value&& v);
void ScanField(double& field, xsql::Value&& v);
void ScanField(bool& field, xsql::Value&& v);
void ScanField(xsql::Timestamp& field, xsql::Value&& v);
void ScanField(xsql::Value& field, xsql::Value&& v);

template <class T>
void ScanField(std::optional<T>& field, xsql::Value&& v) {
    if (v.isNull()) {
        field.reset();
        return;
    }
    T value{};
    ScanField(value, std::move(v));
    field = std::move(value);
}

// The name a result column is matched by (Unicode lower case).
std::string LowerColumnName(std::string_view name);

// The prefix of a scan error: which column failed.
std::string ScanErrorPrefix(std::size_t index, std::string_view column);

template <class Record>
class FieldTable {
public:
    class Entry {
    public:
        template <class Field>
        Entry(std::string_view column, Field Record::*member)
            : column_(column),
              assign_([member](Record& record, xsql::Value&& v) { ScanField(record.*member, std::move(v)); }) {}

        const std::string& column() const noexcept { return column_; }
        void assign(Record& record, xsql::Value&& v) const { assign_(record, std::move(v)); }

    private:
        std::string column_;
        std::function<void(Record&, xsql::Value&&)> assign_;
    };

    FieldTable(std::initializer_list<Entry> entries) : entries_(entries) {}

    // The entry that `lowerColumn` fills, or nullptr. An entry named "" or "-" fills
    // nothing; of two entries with the same name the later one counts.
    const Entry* find(std::string_view lowerColumn) const {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->column().empty() || it->column() == "-") continue;
            if (it->column() == lowerColumn) return &*it;
        }
        return nullptr;
    }

private:
    std::vector<Entry> entries_;
};

// Appends one record per remaining row of `rows` to `target`. A conversion error
// names the column and ends the reading; client errors pass through unchanged.
template <class Record>
void ScanRowsToSlice(xsql::Rows& rows, std::vector<Record>& target, const FieldTable<Record>& fields) {
    using Entry = typename FieldTable<Record>::Entry;
    const std::vector<std::string> columns = rows.columns();
    std::vector<const Entry*> entries;
    entries.reserve(columns.size());
    for (const std::string& column : columns) entries.push_back(fields.find(LowerColumnName(column)));

    while (rows.next()) {
        std::vector<xsql::Value> values = rows.values();
        Record record{};
        const std::size_t n = std::min(values.size(), entries.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (entries[i] == nullptr) continue;
            try {
                entries[i]->assign(record, std::move(values[i]));
            } catch (const core::Error& e) {
                throw core::wrap(ScanErrorPrefix(i, columns[i]), e);
            }
        }
        target.push_back(std::move(record));
    }
}

}  // namespace lumo::utils
