/*
 * Builds nested SELECT text: each wrapper holds its source as SQL text or as the wrapper it was
 * built around, plus clause lists filled by the chained setters. `render` renders the source
 * recursively inside `from (...) alias`, then adds joins, filters, ordering, pagination and the
 * lock. Every wrapper of one chain holds the same `Args` through a shared pointer, so `Var` on any
 * of them extends one list, which `Build` copies out beside the text.
 */
#include "xsql/query/wrapper.hpp"

#include <limits>

namespace lumo::xsql::query {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

void append(std::vector<std::string>& to, std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) to.emplace_back(t);
}

void append(std::vector<std::string>& to, const std::vector<std::string>& texts) {
    to.insert(to.end(), texts.begin(), texts.end());
}

// Row numbers near the top of the range must not wrap around into negative ones.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    // Overflow past the top needs a positive `b`, so its sign tells which end to clamp to.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace

// Only members and the friend factory can name `Private`, so every wrapper lives inside a
// `shared_ptr`, which `Wrap` relies on for `shared_from_this`.
Wrapper::Wrapper(Private, std::variant<std::string, std::shared_ptr<const Wrapper>> source, std::string alias,
                 Dialect dialect, std::shared_ptr<Args> args)
    : source_(std::move(source)),
      alias_(std::move(alias)),
      dialect_(std::move(dialect)),
      kind_(dialectKind(dialect_)),
      args_(std::move(args)) {}

// The source is placed inside parentheses, so `select 1;;` loses both semicolons; a semicolon
// followed by a space stays.
std::shared_ptr<Wrapper> NewWithDialect(std::string source, std::string alias, Dialect dialect, BindValues values) {
    while (!source.empty() && source.back() == ';') source.pop_back();
    auto args = std::make_shared<Args>(Args{std::move(values)});
    return std::make_shared<Wrapper>(Wrapper::Private{}, std::move(source), std::move(alias), std::move(dialect),
                                     std::move(args));
}

std::shared_ptr<Wrapper> NewWrapper(std::string source, std::string alias, BindValues values) {
    return NewWithDialect(std::move(source), std::move(alias), Dialect(kPostgresql), std::move(values));
}

// The inner wrapper is held, not copied, and rendered anew on each `Build`, so clauses set on it
// after this call still appear in the outer text.
std::shared_ptr<Wrapper> Wrapper::Wrap(std::string alias) {
    return std::make_shared<Wrapper>(Private{}, std::shared_ptr<const Wrapper>(shared_from_this()), std::move(alias),
                                     dialect_, args_);
}

Wrapper& Wrapper::Select(std::string_view expression) { return Select({expression}); }
Wrapper& Wrapper::Select(std::initializer_list<std::string_view> expressions) {
    // Repeated calls add to the list rather than replacing it.
    append(columns_, expressions);
    return *this;
}
Wrapper& Wrapper::Select(const std::vector<std::string>& expressions) {
    append(columns_, expressions);
    return *this;
}

Wrapper& Wrapper::Where(std::string_view condition) { return Where({condition}); }
Wrapper& Wrapper::Where(std::initializer_list<std::string_view> conditions) {
    append(conditions_, conditions);
    return *this;
}
Wrapper& Wrapper::Where(const std::vector<std::string>& conditions) {
    append(conditions_, conditions);
    return *this;
}

Wrapper& Wrapper::Sort(std::string_view term) { return Sort({term}); }
Wrapper& Wrapper::Sort(std::initializer_list<std::string_view> terms) {
    append(sorting_, terms);
    return *this;
}
Wrapper& Wrapper::Sort(const std::vector<std::string>& terms) {
    append(sorting_, terms);
    return *this;
}

Wrapper& Wrapper::Join(JoinOption option, std::string table, std::vector<std::string> on) {
    joins_.push_back(JoinClause{std::move(option), std::move(table), std::move(on)});
    return *this;
}

Wrapper& Wrapper::Limit(std::int64_t rows) {
    limit_ = rows;
    return *this;
}

Wrapper& Wrapper::Offset(std::int64_t rows) {
    offset_ = rows;
    return *this;
}

Wrapper& Wrapper::ForUpdate(bool lock) {
    forUpdate_ = lock;
    return *this;
}

std::string Wrapper::Var(Value value) {
    BindValues& list = args_->args;
    switch (kind_) {
        case DialectKind::postgresql:
            list.push_back(BindValue{"", std::move(value)});
            // The number is the list size after the push: with two source values the first `Var`
            // returns `$3`, whichever wrapper of the chain is asked.
            return "$" + std::to_string(list.size());
        case DialectKind::mysql:
        case DialectKind::firebird: list.push_back(BindValue{"", std::move(value)}); return "?";
        case DialectKind::mssql:
        case DialectKind::oracle: {
            // Here the size is read before the push, so with two source values the name is
            // kvlpar2.
            std::string name = "kvlpar" + std::to_string(list.size());
            std::string placeholder(kind_ == DialectKind::mssql ? "@" : ":");
            placeholder += name;
            list.push_back(BindValue{std::move(name), std::move(value)});
            return placeholder;
        }
        case DialectKind::unsupported: break;
    }
    return {};
}

BuiltQuery Wrapper::Build() const { return BuiltQuery{render(), args_->args}; }

// oracle and mssql page with a row number over the whole filtered statement. The
// sort terms number the rows, so a page is a slice of the sorted result rather than
// an arbitrary slice sorted afterwards.
bool Wrapper::rowNumberPaged() const noexcept {
    return (kind_ == DialectKind::oracle || kind_ == DialectKind::mssql) && (limit_ > 0 || offset_ > 0);
}

std::string Wrapper::render() const {
    std::string sql;
    appendSelectFrom(sql);
    appendJoins(sql);
    if (!conditions_.empty()) sql += " WHERE " + join(conditions_, " AND ");
    // Under row-number paging the ordering goes into the window instead, so neither ORDER BY below
    // is written.
    const bool sorted = !sorting_.empty();
    // SQL Server refuses ORDER BY inside a derived table, so its ordering comes last.
    if (sorted && kind_ != DialectKind::mssql && !rowNumberPaged()) sql += " ORDER BY " + join(sorting_, ",");
    appendPagination(sql);
    if (sorted && kind_ == DialectKind::mssql && !rowNumberPaged()) sql += " ORDER BY " + join(sorting_, ",");
    // Added after everything else, whatever the dialect.
    if (forUpdate_) sql += " FOR UPDATE NOWAIT";
    return sql;
}

void Wrapper::appendSelectFrom(std::string& sql) const {
    // Assigns rather than appends, so this starts the text; the newline before `)` keeps a
    // trailing `--` comment in the source from swallowing the parenthesis.
    sql = "select " + join(columns_, ",");
    sql += " from (\n";
    if (const auto* inner = std::get_if<std::shared_ptr<const Wrapper>>(&source_)) {
        sql += (*inner)->render();
    } else {
        sql += std::get<std::string>(source_);
    }
    sql += "\n) ";
    sql += alias_;
}

void Wrapper::appendJoins(std::string& sql) const {
    for (const JoinClause& j : joins_) {
        sql += " " + j.option + " JOIN " + j.table;
        // Conditions are joined with AND, and with none no ON is written: `Join(kLeftJoin, "t x",
        // {"x.id = s.id"})` adds ` LEFT JOIN t x ON x.id = s.id`.
        if (!j.on.empty()) sql += " ON " + join(j.on, " AND ");
    }
}

std::string Wrapper::rowNumberPage(const std::string& inner) const {
    std::string over;
    // The window always gets an ORDER BY; SQL Server does not accept a constant there, hence the
    // subquery form for mssql.
    if (!sorting_.empty()) {
        over = "ORDER BY " + join(sorting_, ",");
    } else {
        over = kind_ == DialectKind::oracle ? "ORDER BY NULL" : "ORDER BY (SELECT NULL)";
    }
    std::string sql = "select * from (select a.*, row_number() over(" + over + ") kvel$rownum from (" + inner + ") a)";
    // SQL Server requires an alias on a derived table.
    if (kind_ == DialectKind::mssql) sql += " b";
    return sql;
}

void Wrapper::appendPagination(std::string& sql) const {
    const std::string first = std::to_string(saturatingAdd(offset_, 1));
    const std::string last = std::to_string(saturatingAdd(offset_, limit_));
    if (rowNumberPaged()) {
        sql = rowNumberPage(sql);
        if (limit_ > 0 && offset_ > 0) {
            // Offset 20 and limit 10 give `between 21 and 20 + 10`; the upper sum is left to the
            // database to compute.
            sql += " where kvel$rownum between " + first + " and " + std::to_string(offset_) + " + " +
                   std::to_string(limit_);
        } else if (limit_ > 0) {
            sql += " where kvel$rownum <= " + std::to_string(limit_);
        } else {
            sql += " where kvel$rownum >= " + first;
        }
        // The outer select has no order of its own, so sorting on the row number keeps the page in
        // sort-term order.
        if (!sorting_.empty()) sql += " ORDER BY kvel$rownum";
        return;
    }
    if (kind_ == DialectKind::firebird) {
        if (limit_ > 0 && offset_ > 0) {
            // ROWS counts from 1 and includes both ends: offset 20 and limit 10 give `ROWS 21 to
            // 30`.
            sql += " ROWS " + first + " to " + last;
        } else if (limit_ > 0) {
            sql += " ROWS " + std::to_string(limit_);
        } else if (offset_ > 0) {
            // ROWS cannot leave its upper end open; the standard clause skips rows alone.
            sql += " OFFSET " + std::to_string(offset_) + " ROWS";
        }
        return;
    }
    // postgresql and mysql end here: limit 10 and offset 20 give ` LIMIT 10 OFFSET 20`.
    if (limit_ != 0) sql += " LIMIT " + std::to_string(limit_);
    if (offset_ > 0) sql += " OFFSET " + std::to_string(offset_);
}

}  // namespace lumo::xsql::query
