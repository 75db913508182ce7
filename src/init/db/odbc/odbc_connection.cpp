/*
 * Implements the ODBC backend behind makeOdbcDriver. The driver owns one shared Environment and
 * opens each connection with SQLDriverConnectW, then runs the configured start-up statements on
 * it. Each query or exec on a connection shapes its SQL and arguments through the StatementShaper
 * and runs them on a fresh Statement handle. Parameters stay bound from buffers the Statement
 * owns. A query's result becomes a Cursor inside sql::OpenCursor, which the connection tracks only
 * weakly so that the next statement can tell it to keep its unread rows. Failures become
 * core::Error with the driver's SQLSTATE diagnostics, and a lost connection sets the connection's
 * broken flag.
 */
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/error.hpp"
#include "init/db/sql/cursor_rows.hpp"
#include "init/db/odbc/odbc_driver.hpp"
#include "init/db/odbc/utf16.hpp"

namespace lumo::init::db::odbc {

namespace {

using core::Error;
using xsql::Value;

// Every reinterpret_cast between SQLWCHAR and char16_t in this file depends on this.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the wide ODBC calls must take UTF-16");

// The pointer is valid only while `s` lives, so callers keep the UTF-16 text in a named local
// until the ODBC call returns.
const SQLWCHAR* wide(const std::u16string& s) { return reinterpret_cast<const SQLWCHAR*>(s.c_str()); }

// Texts longer than this go as long data types (nvarchar(max), text …).
constexpr size_t kMaxShortChars = 4000;
// The same threshold for binary parameters: an 8001-byte value binds as SQL_LONGVARBINARY, an
// 8000-byte one as SQL_VARBINARY.
constexpr size_t kMaxShortBytes = 8000;
// Size of the stack buffer in getLong; longer values take several SQLGetData calls.
constexpr size_t kReadChunkBytes = 16384;

// SQL_SUCCESS_WITH_INFO counts as success, so warnings are never raised as errors.
bool succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// One diagnostic record, already converted to UTF-8.
struct Diagnostic {
    std::string state;
    std::string message;
};

// Reads records from number 1 upward until SQLGetDiagRecW stops succeeding; a handle with no
// records yields an empty vector.
std::vector<Diagnostic> diagnosticsOf(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<Diagnostic> out;
    for (SQLSMALLINT rec = 1;; ++rec) {
        // Five SQLSTATE characters plus a terminator, zeroed so that an unwritten state reads as
        // NULs rather than stack garbage.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024];
        SQLSMALLINT len = 0;
        const SQLRETURN r =
            SQLGetDiagRecW(handleType, handle, rec, state, &native, text, static_cast<SQLSMALLINT>(std::size(text)), &len);
        if (!succeeded(r)) break;
        // `len` is the full message length and may exceed the buffer, so it is clamped. For
        // example, len 3000 keeps 1023 characters, and a negative len keeps none.
        const auto textLen = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)), std::size(text) - 1);
        out.push_back({toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5)),
                       toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), textLen))});
    }
    return out;
}

// Joins every record as "message (SQLSTATE xxxxx)", separated by "; ". The fallback is used only
// when there are no records.
std::string describeDiagnostics(const std::vector<Diagnostic>& diags, const std::string& fallback) {
    if (diags.empty()) return fallback;
    std::string out;
    for (const auto& d : diags) {
        if (!out.empty()) out += "; ";
        out += d.message + " (SQLSTATE " + d.state + ")";
    }
    return out;
}

// SQLSTATE class 08 is a connection exception; 57P01 … are PostgreSQL's server
// shutdown states, which its driver passes through.
bool meansConnectionLoss(const std::vector<Diagnostic>& diags) {
    // rfind(…, 0) == 0 is a prefix test: "08S01" counts as a connection loss, "28000" does not.
    return std::any_of(diags.begin(), diags.end(), [](const Diagnostic& d) {
        return d.state.rfind("08", 0) == 0 || d.state == "57P01" || d.state == "57P02" || d.state == "57P03";
    });
}

// Keeps the handle type because SQLFreeHandle needs it; a null handle is skipped.
struct HandleDeleter {
    SQLSMALLINT type;
    void operator()(SQLHANDLE h) const noexcept {
        if (h != SQL_NULL_HANDLE) SQLFreeHandle(type, h);
    }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// Wraps the new handle at once, so it is freed if anything later throws.
Handle allocate(SQLSMALLINT type, SQLHANDLE parent) {
    SQLHANDLE h = SQL_NULL_HANDLE;
    const SQLRETURN r = SQLAllocHandle(type, parent, &h);
    if (!succeeded(r)) {
        // Diagnostics come from the parent, because the child was never allocated. A statement's
        // parent is a connection; the other types allocated here hang off the environment. With no
        // parent (the environment itself), the message stays empty.
        std::string message = parent != SQL_NULL_HANDLE
                                  ? describeDiagnostics(diagnosticsOf(type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent), "")
                                  : "";
        throw Error("odbc: cannot allocate a handle" + (message.empty() ? "" : ": " + message));
    }
    return Handle(h, HandleDeleter{type});
}

// The environment, shared by the driver and every connection it opened.
class Environment {
public:
    // The ODBC version must be set before any connection handle is allocated from this
    // environment. On failure, the throw frees env_.
    Environment() : env_(allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE)) {
        const SQLRETURN r = SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!succeeded(r)) throw Error("odbc: " + describeDiagnostics(diagnosticsOf(SQL_HANDLE_ENV, env_.get()), "cannot select ODBC 3"));
    }
    SQLHENV get() const { return env_.get(); }

private:
    Handle env_;
};

// ---- parameters ---------------------------------------------------------------------

std::string timestampText(const xsql::Timestamp& t) {
    // The timestamp's local calendar date and seconds since local midnight.
    const auto ymd = t.localDate();
    const auto sec = t.localSecondOfDay();
    char buf[64];
    // Formats as "YYYY-MM-DD hh:mm:ss" plus a nine-digit fraction. For example, sec 3725 prints
    // 01:02:05, and nanos 5 prints .000000005.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<unsigned>(sec / 3600),
                  static_cast<unsigned>(sec / 60 % 60), static_cast<unsigned>(sec % 60), t.nanos);
    return buf;
}

// The text of a value that is bound as text.
std::string textOf(const Value& v) {
    // Serves only the kinds that parameterFor sends as text; any kind not listed here throws.
    switch (v.kind()) {
        case xsql::ValueKind::text: return *v.get<std::string>();
        case xsql::ValueKind::uint64: return std::to_string(*v.get<uint64_t>());
        case xsql::ValueKind::decimal: return v.get<xsql::Decimal>()->text;
        case xsql::ValueKind::timestamp: return timestampText(*v.get<xsql::Timestamp>());
        case xsql::ValueKind::json: return v.get<xsql::JsonText>()->text;
        case xsql::ValueKind::interval: return v.get<xsql::Interval>()->text;
        case xsql::ValueKind::array: return v.get<xsql::ArrayText>()->text;
        default: throw Error("odbc: cannot send a value of this kind as a parameter");
    }
}

// One bound parameter's buffers; they must stay put until the statement has run.
struct Parameter {
    // The defaults describe a wide-text binding. A null parameter keeps them and sets only its
    // indicator to SQL_NULL_DATA.
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN columnSize = 1;
    // Only the one member that matches cType carries the value; the rest stay empty.
    std::u16string text;
    std::string bytes;
    int64_t integer = 0;
    double number = 0;
    unsigned char flag = 0;
    // Byte length for text and bytes, SQL_NULL_DATA for null, and left 0 for the fixed-size C
    // types.
    SQLLEN indicator = 0;

    // Returns a pointer into this object, so a Parameter must not move or change between binding
    // and execution.
    SQLPOINTER buffer() {
        switch (cType) {
            case SQL_C_SBIGINT: return &integer;
            case SQL_C_DOUBLE: return &number;
            case SQL_C_BIT: return &flag;
            case SQL_C_BINARY: return bytes.data();
            default: return text.data();
        }
    }
    // Byte count for the variable-length C types. The fixed-size types report 0, since their size
    // follows from the C type.
    SQLLEN bufferLength() const {
        switch (cType) {
            case SQL_C_BINARY: return static_cast<SQLLEN>(bytes.size());
            case SQL_C_WCHAR: return static_cast<SQLLEN>(text.size() * sizeof(char16_t));
            default: return 0;
        }
    }
};

// Picks the C type and SQL type from the value's kind; every kind without a case is converted to
// text and sent as wide characters.
Parameter parameterFor(const Value& v) {
    Parameter p;
    switch (v.kind()) {
        case xsql::ValueKind::null: p.indicator = SQL_NULL_DATA; return p;
        case xsql::ValueKind::int64:
            // 19 is the number of decimal digits in the largest bigint.
            p.cType = SQL_C_SBIGINT, p.sqlType = SQL_BIGINT, p.columnSize = 19;
            p.integer = *v.get<int64_t>();
            return p;
        case xsql::ValueKind::float32:
        case xsql::ValueKind::float64:
            p.cType = SQL_C_DOUBLE, p.sqlType = SQL_DOUBLE, p.columnSize = 15;
            // A float32 is widened to double, so every float binds as SQL_DOUBLE.
            p.number = v.kind() == xsql::ValueKind::float32 ? *v.get<float>() : *v.get<double>();
            return p;
        case xsql::ValueKind::boolean:
            p.cType = SQL_C_BIT, p.sqlType = SQL_BIT;
            p.flag = *v.get<bool>() ? 1 : 0;
            return p;
        case xsql::ValueKind::bytes:
            p.cType = SQL_C_BINARY;
            p.bytes = v.get<xsql::Bytes>()->data;
            p.sqlType = p.bytes.size() > kMaxShortBytes ? SQL_LONGVARBINARY : SQL_VARBINARY;
            // An empty value still declares a column size of 1, while its indicator stays 0.
            p.columnSize = std::max<SQLULEN>(1, p.bytes.size());
            p.indicator = static_cast<SQLLEN>(p.bytes.size());
            return p;
        default:
            p.text = toUtf16(textOf(v));
            // The threshold counts UTF-16 code units, not bytes or code points: 4001 units bind as
            // SQL_WLONGVARCHAR.
            p.sqlType = p.text.size() > kMaxShortChars ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            p.columnSize = std::max<SQLULEN>(1, p.text.size());
            // The indicator is in bytes, so 10 UTF-16 units give 20.
            p.indicator = static_cast<SQLLEN>(p.text.size() * sizeof(char16_t));
            return p;
    }
}

// ---- columns ------------------------------------------------------------------------

struct Column {
    // Metadata from SQLDescribeColW plus the SQL_DESC_UNSIGNED and SQL_DESC_TYPE_NAME attributes.
    std::string name;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    bool isUnsigned = false;
    std::string typeName;
};

std::string upper(std::string s) {
    // The cast to unsigned char keeps bytes above 127 valid arguments for std::toupper.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool isCharacterType(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}
bool isBinaryType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool isExactNumeric(SQLSMALLINT t) { return t == SQL_DECIMAL || t == SQL_NUMERIC; }

// Length is filled only for character and binary types, and precision and scale only for DECIMAL
// and NUMERIC. Nullable stays unset when the driver does not know.
sql::ColumnDescription describeColumn(const Column& c) {
    sql::ColumnDescription d;
    d.name = c.name;
    d.databaseTypeName = c.typeName;
    if (isCharacterType(c.sqlType) || isBinaryType(c.sqlType)) d.length = static_cast<int64_t>(c.size);
    if (isExactNumeric(c.sqlType)) {
        d.precision = static_cast<int64_t>(c.size);
        d.scale = c.digits;
    }
    if (c.nullable != SQL_NULLABLE_UNKNOWN) d.nullable = c.nullable == SQL_NULLABLE;
    return d;
}

// A statement handle with the diagnostics of its failures.
class Statement {
public:
    // `broken` points at the owning connection's flag and is written through on connection loss,
    // so the connection must outlive this statement.
    Statement(SQLHDBC dbc, bool* broken) : stmt_(allocate(SQL_HANDLE_STMT, dbc)), dbc_(dbc), broken_(broken) {}

    SQLHSTMT get() const { return stmt_.get(); }

    // Throws the statement's diagnostics unless `r` is a success (or, when allowed,
    // "no data").
    void check(SQLRETURN r, const char* what, bool noDataOk = false) {
        // The connection is marked broken either by an SQLSTATE or by the driver's connection-dead
        // attribute. The error then carries the diagnostics, or "odbc: <what> failed" when there
        // are none.
        if (succeeded(r) || (noDataOk && r == SQL_NO_DATA)) return;
        auto diags = diagnosticsOf(SQL_HANDLE_STMT, stmt_.get());
        if (meansConnectionLoss(diags) || connectionDead()) *broken_ = true;
        throw Error(describeDiagnostics(diags, std::string("odbc: ") + what + " failed"));
    }

    void execute(const ShapedStatement& s) {
        // Buffers are rebuilt on each execute and bound only after the vector is complete, so the
        // pointers handed to SQLBindParameter stay valid until the next execute.
        params_.clear();
        params_.reserve(s.params.size());
        for (const auto& v : s.params) params_.push_back(parameterFor(v));
        for (size_t i = 0; i < params_.size(); ++i) {
            Parameter& p = params_[i];
            // Placeholders are numbered from 1, in the order of the shaped parameters.
            check(SQLBindParameter(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, p.cType, p.sqlType,
                                   p.columnSize, 0, p.buffer(), p.bufferLength(), &p.indicator),
                  "binding a parameter");
        }
        const std::u16string text = toUtf16(s.sql);
        // SQL_NO_DATA is accepted because a searched UPDATE or DELETE that touches no rows returns
        // it.
        check(SQLExecDirectW(stmt_.get(), const_cast<SQLWCHAR*>(wide(text)), SQL_NTS), "executing", true);
    }

    SQLSMALLINT columnCount() {
        SQLSMALLINT n = 0;
        // 0 means the current result has no result set, only a row count or nothing.
        check(SQLNumResultCols(stmt_.get(), &n), "counting columns");
        return n;
    }

    // Skips results without columns (row counts of earlier statements in a batch).
    // False when no result with columns follows.
    bool advanceToResultSet() {
        // Each SQLMoreResults moves to the next result of a batch; its errors throw through check.
        while (columnCount() == 0) {
            const SQLRETURN r = SQLMoreResults(stmt_.get());
            if (r == SQL_NO_DATA) return false;
            check(r, "reading the next result");
        }
        return true;
    }

    // The rows a batch changed: the count of its last statement that reports one.
    int64_t drainCounts() {
        // SQLRowCount gives -1 when the count is unknown, and such results do not overwrite
        // `affected`. For example, counts 3 then -1 give 3, and counts 3 then 5 give 5.
        int64_t affected = 0;
        for (;;) {
            SQLLEN n = -1;
            check(SQLRowCount(stmt_.get(), &n), "counting rows");
            if (n >= 0) affected = n;
            const SQLRETURN r = SQLMoreResults(stmt_.get());
            if (r == SQL_NO_DATA) return affected;
            check(r, "reading the next result");
        }
    }

    std::vector<Column> columns() {
        std::vector<Column> out;
        const SQLSMALLINT n = columnCount();
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(n); ++i) {
            Column c;
            // nameLen is in characters and may exceed the buffer; it is clamped to 511 to skip the
            // terminator.
            SQLWCHAR name[512];
            SQLSMALLINT nameLen = 0;
            check(SQLDescribeColW(stmt_.get(), i, name, static_cast<SQLSMALLINT>(std::size(name)), &nameLen, &c.sqlType,
                                  &c.size, &c.digits, &c.nullable),
                  "describing a column");
            c.name = toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name),
                                                std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLen, 0)),
                                                                 std::size(name) - 1)));
            SQLLEN unsignedFlag = SQL_FALSE;
            // SQL_DESC_UNSIGNED is a numeric attribute, so it comes back through the last
            // argument, not the character buffer.
            check(SQLColAttributeW(stmt_.get(), i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &unsignedFlag),
                  "describing a column");
            c.isUnsigned = unsignedFlag == SQL_TRUE;
            SQLWCHAR typeName[256];
            SQLSMALLINT typeLen = 0;
            // For character attributes, SQLColAttributeW takes and returns lengths in bytes. Hence
            // sizeof rather than std::size here, and the division below: a typeLen of 14 is 7
            // characters.
            check(SQLColAttributeW(stmt_.get(), i, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeLen, nullptr),
                  "describing a column");
            const size_t chars = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(typeLen, 0)) / sizeof(SQLWCHAR),
                                                  std::size(typeName) - 1);
            // Upper-cased so that callers can compare type names without regard to case.
            c.typeName = upper(toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(typeName), chars)));
            out.push_back(std::move(c));
        }
        return out;
    }

    // False at the end of the result; any other failure throws.
    bool fetch() {
        const SQLRETURN r = SQLFetch(stmt_.get());
        if (r == SQL_NO_DATA) return false;
        check(r, "fetching");
        return true;
    }

    // Chooses the C type from the column's SQL type. Each reader returns a null Value when the
    // column is NULL.
    Value read(SQLUSMALLINT col, const Column& c) {
        switch (c.sqlType) {
            case SQL_BIT: {
                unsigned char v = 0;
                if (!getFixed(col, SQL_C_BIT, &v, sizeof v)) return nullptr;
                return v != 0;
            }
            case SQL_TINYINT:
            case SQL_SMALLINT:
            case SQL_INTEGER:
            case SQL_BIGINT: {
                // Every integer width is read as 64 bits. Unsigned columns go through UBIGINT, so
                // values above INT64_MAX keep their value.
                if (c.isUnsigned) {
                    uint64_t v = 0;
                    if (!getFixed(col, SQL_C_UBIGINT, &v, sizeof v)) return nullptr;
                    return v;
                }
                int64_t v = 0;
                if (!getFixed(col, SQL_C_SBIGINT, &v, sizeof v)) return nullptr;
                return v;
            }
            case SQL_REAL: {
                float v = 0;
                if (!getFixed(col, SQL_C_FLOAT, &v, sizeof v)) return nullptr;
                return v;
            }
            case SQL_FLOAT:
            case SQL_DOUBLE: {
                double v = 0;
                if (!getFixed(col, SQL_C_DOUBLE, &v, sizeof v)) return nullptr;
                return v;
            }
            case SQL_DECIMAL:
            case SQL_NUMERIC: {
                // Exact numerics travel as text, so no digits are lost to a binary float.
                auto text = getText(col);
                if (!text) return nullptr;
                return xsql::Decimal{std::move(*text)};
            }
            case SQL_TYPE_DATE: {
                SQL_DATE_STRUCT d{};
                if (!getFixed(col, SQL_C_TYPE_DATE, &d, sizeof d)) return nullptr;
                return xsql::Timestamp::fromLocal(std::chrono::year(d.year) / std::chrono::month(d.month) /
                                                  std::chrono::day(d.day));
            }
            case SQL_TYPE_TIMESTAMP: {
                SQL_TIMESTAMP_STRUCT t{};
                if (!getFixed(col, SQL_C_TYPE_TIMESTAMP, &t, sizeof t)) return nullptr;
                return xsql::Timestamp::fromLocal(
                    std::chrono::year(t.year) / std::chrono::month(t.month) / std::chrono::day(t.day),
                    std::chrono::seconds(t.hour * 3600 + t.minute * 60 + t.second), t.fraction);
            }
            default: {
                // Binary types are read raw, with no terminator to strip. Every other unlisted
                // type is read as wide text.
                if (isBinaryType(c.sqlType)) {
                    auto data = getLong(col, SQL_C_BINARY, 0);
                    if (!data) return nullptr;
                    return xsql::Bytes{std::move(*data)};
                }
                auto text = getText(col);
                if (!text) return nullptr;
                return std::move(*text);
            }
        }
    }

private:
    bool connectionDead() {
        // A failure to read the attribute counts as "not dead".
        SQLUINTEGER dead = SQL_CD_FALSE;
        const SQLRETURN r = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
        return succeeded(r) && dead == SQL_CD_TRUE;
    }

    bool getFixed(SQLUSMALLINT col, SQLSMALLINT cType, void* target, SQLLEN size) {
        SQLLEN ind = 0;
        check(SQLGetData(stmt_.get(), col, cType, target, size, &ind), "reading a value");
        // A NULL leaves `target` as the caller initialised it.
        return ind != SQL_NULL_DATA;
    }

    std::optional<std::string> getText(SQLUSMALLINT col) {
        // Wide text ends each chunk in a two-byte terminator that getLong leaves out.
        auto raw = getLong(col, SQL_C_WCHAR, sizeof(char16_t));
        if (!raw) return std::nullopt;
        // The raw bytes hold UTF-16 code units, two bytes each.
        return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(raw->data()), raw->size() / sizeof(char16_t)));
    }

    // Reads a value of any length in chunks; each chunk of a character type ends in
    // a terminator of `terminator` bytes that is not part of the data.
    std::optional<std::string> getLong(SQLUSMALLINT col, SQLSMALLINT cType, size_t terminator) {
        std::string out;
        char buf[kReadChunkBytes];
        for (;;) {
            SQLLEN ind = 0;
            const SQLRETURN r = SQLGetData(stmt_.get(), col, cType, buf, sizeof buf, &ind);
            // SQL_NO_DATA arrives after the previous call returned the last part of the value.
            if (r == SQL_NO_DATA) break;
            check(r, "reading a value");
            if (ind == SQL_NULL_DATA) return std::nullopt;
            // Usable bytes per chunk: 16382 for wide text and the full 16384 for binary.
            const size_t room = sizeof buf - terminator;
            // Truncated when the driver warns and the total is unknown or exceeds one chunk. For
            // example, 40000 bytes of text append 16382, then 16382 (ind 23618), then the final
            // 7236.
            if (r == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room)) {
                out.append(buf, room);  // truncated: more follows
                continue;
            }
            // Otherwise `ind` is the length of what remains, and all of it is in buf.
            out.append(buf, static_cast<size_t>(ind));
            break;
        }
        return out;
    }

    Handle stmt_;
    SQLHDBC dbc_;
    bool* broken_;
    // The buffers bound to the handle by the last execute; they live until the next execute or
    // until destruction.
    std::vector<Parameter> params_;
};

// An open result; the connection takes its unread rows off it before the next
// statement runs (sql::OpenCursor).
class Cursor {
public:
    // Owns the statement handle until close; the column list stays after closing.
    Cursor(std::unique_ptr<Statement> stmt, std::vector<Column> columns)
        : stmt_(std::move(stmt)), columns_(std::move(columns)) {}

    const std::vector<Column>& columns() const { return columns_; }
    std::vector<std::string> columnNames() const {
        std::vector<std::string> out;
        for (const auto& c : columns_) out.push_back(c.name);
        return out;
    }

    bool next() {
        // The previous row is dropped first, so a failed or final fetch leaves no current values.
        current_.clear();
        if (!stmt_) return false;
        try {
            if (!stmt_->fetch()) {
                close();
                return false;
            }
            current_.reserve(columns_.size());
            // Columns are read in order while the row is current: many drivers allow
            // SQLGetData only in ascending column order, and only once per column.
            for (size_t i = 0; i < columns_.size(); ++i)
                current_.push_back(stmt_->read(static_cast<SQLUSMALLINT>(i + 1), columns_[i]));
            hasRow_ = true;
            return true;
        } catch (...) {
            // Any fetch or read error frees the statement handle before rethrowing, so the cursor
            // is finished.
            close();
            throw;
        }
    }

    // Returns a copy of the current row; it throws before the first next and after the end.
    std::vector<Value> values() const {
        if (!hasRow_) throw Error("odbc: no current row");
        return current_;
    }

    // Resetting stmt_ frees the ODBC statement handle; later calls to next return false.
    void close() noexcept {
        hasRow_ = false;
        stmt_.reset();
    }

private:
    std::unique_ptr<Statement> stmt_;
    std::vector<Column> columns_;
    std::vector<Value> current_;
    bool hasRow_ = false;
};


class OdbcConnection final : public sql::Connection {
public:
    // Holding the environment keeps it alive for as long as this connection handle exists.
    OdbcConnection(std::shared_ptr<Environment> env, Handle dbc, StatementShaper shaper, int64_t maxKeptBytes,
                   std::chrono::seconds statementTimeout)
        : env_(std::move(env)),
          dbc_(std::move(dbc)),
          shaper_(std::move(shaper)),
          maxKeptBytes_(maxKeptBytes),
          statementTimeout_(statementTimeout) {}

    ~OdbcConnection() override {
        // The open cursor's statement is freed first, then an open transaction is rolled back,
        // then the connection disconnects. Member destruction afterwards frees dbc_ before env_ is
        // released.
        if (auto c = cursor_.lock()) c->close();
        if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
        SQLDisconnect(dbc_.get());
    }

    void begin() override {
        if (inTransaction_) throw Error("odbc: a transaction is already open");
        // The pending result is set aside before autocommit changes, so it does not hold the
        // connection's statement while the transaction starts.
        closeCursor();
        setAutocommit(false);
        inTransaction_ = true;
    }

    void commit() override { endTransaction(SQL_COMMIT); }
    void rollback() override { endTransaction(SQL_ROLLBACK); }

    std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) override {
        // When no result with columns follows, the cursor gets an empty column list.
        auto stmt = run(sql, args);
        std::vector<Column> columns;
        if (stmt->advanceToResultSet()) columns = stmt->columns();
        auto cursor = std::make_shared<sql::OpenCursor<Cursor>>(
            std::make_shared<Cursor>(std::move(stmt), std::move(columns)), "odbc", maxKeptBytes_);
        // Only a weak reference is kept; the returned rows own the cursor, and the next statement
        // finds it through cursor_ if it is still alive.
        cursor_ = cursor;
        return std::make_unique<sql::CursorRows<Cursor>>(std::move(cursor));
    }

    int64_t exec(const std::string& sql, const xsql::BindValues& args) override {
        // Every result of the batch is consumed, leaving the connection free for the next
        // statement.
        return run(sql, args)->drainCounts();
    }

    std::vector<sql::ColumnDescription> describe(const std::string& sql, const xsql::BindValues& args) override {
        // Statements are described by running them: many drivers cannot describe a
        // prepared batch (sp_executesql) without executing it, and callers describe
        // queries that return no rows anyway.
        auto stmt = run(sql, args);
        // The statement handle and any rows are discarded when `stmt` goes out of scope.
        std::vector<sql::ColumnDescription> out;
        if (!stmt->advanceToResultSet()) return out;
        for (const auto& c : stmt->columns()) out.push_back(describeColumn(c));
        return out;
    }

    bool ping(std::chrono::milliseconds limit) override {
        // A connection already marked broken is not tried again.
        if (broken_) return false;
        try {
            closeCursor();
            auto stmt = std::make_unique<Statement>(dbc_.get(), &broken_);
            // Rounds up to whole seconds, at least 1: 1500 ms gives 2, and 0 ms gives 1.
            const auto secs = std::max<long long>(1, (limit.count() + 999) / 1000);
            // Not every driver supports a query timeout; the ping still runs without.
            SQLSetStmtAttr(stmt->get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(secs), 0);
            stmt->execute({"SELECT 1", {}});
            return true;
        } catch (const Error&) {
            // Any error marks the connection broken here, not only an SQLSTATE of connection loss.
            broken_ = true;
            return false;
        }
    }

    bool broken() const override { return broken_; }

    // Runs a statement on a new connection before it is handed out.
    void initialise(const std::vector<std::string>& statements) {
        // Each statement's results are drained. An error propagates out of connect, and the new
        // connection is destroyed.
        for (const auto& s : statements) run(s, {})->drainCounts();
    }

private:
    std::unique_ptr<Statement> run(const std::string& sql, const xsql::BindValues& args) {
        // The previous result is set aside before a new statement handle is allocated on the
        // connection.
        closeCursor();
        auto stmt = std::make_unique<Statement>(dbc_.get(), &broken_);
        if (statementTimeout_.count() > 0) {
            // The driver cancels the statement when the time is up; one that cannot keep
            // time still runs the statement.
            SQLSetStmtAttr(stmt->get(), SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(statementTimeout_.count())), 0);
        }
        // The shaper decides the SQL text and positional values actually sent.
        stmt->execute(shaper_(sql, args));
        return stmt;
    }

    void setAutocommit(bool on) {
        const SQLRETURN r = SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
        // Connection-level errors are read from the connection handle, not from a statement.
        checkConnection(r, "switching autocommit");
    }

    void endTransaction(SQLSMALLINT completion) {
        if (!inTransaction_) throw Error("odbc: no transaction is open");
        closeCursor();
        // The flag is cleared before SQLEndTran, so a failed commit or rollback still leaves it
        // cleared.
        inTransaction_ = false;
        const SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), completion);
        checkConnection(r, completion == SQL_COMMIT ? "commit" : "rollback");
        setAutocommit(true);
    }

    void checkConnection(SQLRETURN r, const char* what) {
        // Unlike Statement::check, this relies on the SQLSTATE alone and does not ask for the
        // connection-dead attribute.
        if (succeeded(r)) return;
        auto diags = diagnosticsOf(SQL_HANDLE_DBC, dbc_.get());
        if (meansConnectionLoss(diags)) broken_ = true;
        throw Error(describeDiagnostics(diags, std::string("odbc: ") + what + " failed"));
    }

    // The connection is needed for another statement: the open result keeps its
    // unread rows.
    void closeCursor() noexcept {
        // Tells a still-open result to keep its rows, then drops the weak reference either way.
        if (auto c = cursor_.lock()) c->keepRows();
        cursor_.reset();
    }

    std::shared_ptr<Environment> env_;
    Handle dbc_;
    StatementShaper shaper_;
    int64_t maxKeptBytes_;
    std::chrono::seconds statementTimeout_;
    // Weak, so an abandoned result is released by its owner rather than by this connection.
    std::weak_ptr<sql::OpenCursor<Cursor>> cursor_;
    bool inTransaction_ = false;
    // Set by statements through the pointer they hold, and by ping and checkConnection.
    bool broken_ = false;
};

class OdbcDriver final : public sql::Driver {
public:
    // One environment per driver, shared with every connection it opens.
    explicit OdbcDriver(OdbcSettings s) : settings_(std::move(s)), env_(std::make_shared<Environment>()) {}

    std::unique_ptr<sql::Connection> connect() override {
        Handle dbc = allocate(SQL_HANDLE_DBC, env_->get());
        // A server that never answers must not hold a request or start-up without end;
        // a driver that does not know the attribute simply waits as before.
        SQLSetConnectAttr(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{30}), 0);
        const std::u16string text = toUtf16(settings_.connectionString);
        // Receives the completed connection string, which is not used after the call.
        SQLWCHAR out[1024];
        SQLSMALLINT outLen = 0;
        const SQLRETURN r = SQLDriverConnectW(dbc.get(), nullptr, const_cast<SQLWCHAR*>(wide(text)), SQL_NTS, out,
                                              static_cast<SQLSMALLINT>(std::size(out)), &outLen, SQL_DRIVER_NOPROMPT);
        if (!succeeded(r)) {
            // The connection string holds the password, so only the driver's words go
            // into the message.
            throw Error(settings_.name + ": cannot connect: " +
                        describeDiagnostics(diagnosticsOf(SQL_HANDLE_DBC, dbc.get()), "no diagnostics"));
        }
        // Connections share the driver's settings: shaper, buffered-row limit and statement
        // timeout.
        auto conn = std::make_unique<OdbcConnection>(env_, std::move(dbc), settings_.shaper,
                                                     settings_.maxBufferedResultBytes, settings_.statementTimeout);
        conn->initialise(settings_.initStatements);
        return conn;
    }

private:
    OdbcSettings settings_;
    std::shared_ptr<Environment> env_;
};

}  // namespace

ShapedStatement positionalOnly(const std::string& sql, const xsql::BindValues& args) {
    // Keeps the SQL unchanged and copies the values in order; the first named argument throws.
    ShapedStatement out{sql, {}};
    out.params.reserve(args.size());
    for (const auto& a : args) {
        if (a.named()) throw Error("odbc: named parameters are not supported by this data source");
        out.params.push_back(a.value);
    }
    return out;
}

std::unique_ptr<sql::Driver> makeOdbcDriver(OdbcSettings settings) {
    return std::make_unique<OdbcDriver>(std::move(settings));
}

}  // namespace lumo::init::db::odbc
