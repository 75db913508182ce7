/*
 * Runs one server-side prepared statement and reads its results through the client library's
 * statement API. Statement prepares the SQL once. Each execute checks the argument count, releases
 * any previous result, binds every argument into ParamSlot storage, runs the statement and stores
 * the whole result on the client. rows() then returns a StatementRows that shares ownership of the
 * Statement, binds one buffer per column and converts each fetched row to values; closing it frees
 * the stored result. freeResult and discardMoreResults clear everything the server sent before the
 * statement runs again.
 */
#include "init/db/mysql/statement.hpp"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <deque>

#include "init/db/mysql/driver.hpp"
#include "init/db/mysql/field_types.hpp"
#include "utils/time_format.hpp"
#include "utils/uuid.hpp"
#include "utils/value_json.hpp"

namespace lumo::init::db::mysql {

// The client error codes that tell of a lost or out-of-sync connection, as opposed to the failure
// of one statement.
bool connectionLost(unsigned code) {
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
           code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR || code == CR_COMMANDS_OUT_OF_SYNC;
}

// Reads the code, SQLSTATE and message from the connection handle; it is used where no statement
// handle exists yet.
void throwClientError(st_mysql* mysql) {
    throw MysqlError(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
}

namespace {

// Room for a value converted to text by the client (a TIME, a DECIMAL); longer values
// are fetched again with the room they need.
constexpr unsigned long kMinTextBuffer = 64;

// One parameter's bound storage; the binds point into it, so it must not move.
struct ParamSlot {
    std::string text;  // a text made for binding (uuid, timestamp, JSON …)
    // One numeric value per parameter; bindValue writes the member that matches the value's kind
    // and binds its address.
    union {
        long long i;
        unsigned long long u;
        double d;
        float f;
        signed char b;
    } num{};
    MYSQL_TIME time{};
    unsigned long length = 0;
    my_bool isNull = 0;
};

void bindText(MYSQL_BIND& b, ParamSlot& slot, enum_field_types type, const std::string& text) {
    b.buffer_type = type;
    // Points at the given string without copying it, so that string must stay alive and unchanged
    // until the statement has executed. bindValue's strings live in the arguments, and
    // bindOwnText's in the slot.
    b.buffer = const_cast<char*>(text.data());
    slot.length = static_cast<unsigned long>(text.size());
    b.buffer_length = slot.length;
    b.length = &slot.length;
}

void bindOwnText(MYSQL_BIND& b, ParamSlot& slot, std::string text) {
    slot.text = std::move(text);
    bindText(b, slot, MYSQL_TYPE_STRING, slot.text);
}

// Timestamps are sent as the UTC wall clock, the time zone the server's session reads
// untyped date-times in when nothing else is configured.
MYSQL_TIME utcTime(const xsql::Timestamp& ts) {
    // A zero offset makes the local date and second of day those of UTC.
    xsql::Timestamp utc{ts.seconds, ts.nanos, 0};
    auto date = utc.localDate();
    int64_t sod = utc.localSecondOfDay();
    MYSQL_TIME t{};
    t.year = static_cast<unsigned>(static_cast<int>(date.year()));
    t.month = static_cast<unsigned>(date.month());
    t.day = static_cast<unsigned>(date.day());
    // The second of the day splits into hour, minute and second: 3725 gives 01:02:05.
    t.hour = static_cast<unsigned>(sod / 3600);
    t.minute = static_cast<unsigned>(sod / 60 % 60);
    t.second = static_cast<unsigned>(sod % 60);
    // The protocol carries microseconds: 123456789 ns becomes 123456 µs.
    t.second_part = ts.nanos / 1000;
    t.time_type = MYSQL_TIMESTAMP_DATETIME;
    return t;
}

void bindValue(MYSQL_BIND& b, ParamSlot& slot, const xsql::Value& v) {
    using xsql::ValueKind;
    switch (v.kind()) {
        case ValueKind::null:
            // A NULL needs only is_null; no buffer is bound.
            b.buffer_type = MYSQL_TYPE_NULL;
            slot.isNull = 1;
            b.is_null = &slot.isNull;
            return;
        case ValueKind::text: return bindText(b, slot, MYSQL_TYPE_STRING, *v.get<std::string>());
        case ValueKind::bytes: return bindText(b, slot, MYSQL_TYPE_BLOB, v.get<xsql::Bytes>()->data);
        // Sent as text: the server reads it exactly wherever a number is expected.
        case ValueKind::decimal: return bindText(b, slot, MYSQL_TYPE_STRING, v.get<xsql::Decimal>()->text);
        case ValueKind::json: return bindText(b, slot, MYSQL_TYPE_STRING, v.get<xsql::JsonText>()->text);
        case ValueKind::interval: return bindText(b, slot, MYSQL_TYPE_STRING, v.get<xsql::Interval>()->text);
        case ValueKind::array: return bindText(b, slot, MYSQL_TYPE_STRING, v.get<xsql::ArrayText>()->text);
        case ValueKind::int64:
            slot.num.i = *v.get<std::int64_t>();
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &slot.num.i;
            return;
        case ValueKind::uint64:
            slot.num.u = *v.get<std::uint64_t>();
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &slot.num.u;
            // The value is bound as a 64-bit integer flagged unsigned, so values above the signed
            // range keep their meaning.
            b.is_unsigned = 1;
            return;
        case ValueKind::float32:
            slot.num.f = *v.get<float>();
            b.buffer_type = MYSQL_TYPE_FLOAT;
            b.buffer = &slot.num.f;
            return;
        case ValueKind::float64:
            slot.num.d = *v.get<double>();
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &slot.num.d;
            return;
        case ValueKind::boolean:
            // Booleans travel as TINYINT 0 or 1.
            slot.num.b = *v.get<bool>() ? 1 : 0;
            b.buffer_type = MYSQL_TYPE_TINY;
            b.buffer = &slot.num.b;
            return;
        case ValueKind::timestamp:
            slot.time = utcTime(*v.get<xsql::Timestamp>());
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &slot.time;
            return;
        // The UUID text and the map's JSON are built here, so they are kept in the slot to outlive
        // this call.
        case ValueKind::uuid: return bindOwnText(b, slot, utils::EncodeUUID(v.get<xsql::Uuid>()->bytes));
        case ValueKind::map: {
            std::string json;
            utils::AppendMapJson(json, *v.map());
            return bindOwnText(b, slot, std::move(json));
        }
        case ValueKind::unsupported: break;
    }
    // Reached only for the unsupported kind, which breaks out of the switch.
    throw core::Error("cannot bind a value of type " + v.get<xsql::Unsupported>()->typeName);
}

xsql::Value timePoint(const MYSQL_TIME& t) {
    // The zero date some servers allow reads as the first day of year 1.
    if (t.year == 0 && t.month == 0 && t.day == 0) {
        // Only the time of day is kept; fractional seconds are dropped in this branch.
        return xsql::Timestamp::fromLocal(std::chrono::year(1) / 1 / 1, std::chrono::seconds(
                                                                             t.hour * 3600 + t.minute * 60 + t.second));
    }
    auto date = std::chrono::year(static_cast<int>(t.year)) / std::chrono::month(t.month) / std::chrono::day(t.day);
    if (!date.ok()) {
        // A date such as 2024-02-00 that a permissive server mode stored: keep its text.
        char buf[64];
        // Printed as YYYY-MM-DD hh:mm:ss without fractions, so such a value reads as text rather
        // than as a time point.
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        return xsql::Value(std::string(buf));
    }
    // second_part is in microseconds; multiplying by 1000 gives nanoseconds.
    return xsql::Timestamp::fromLocal(date, std::chrono::seconds(t.hour * 3600 + t.minute * 60 + t.second),
                                      static_cast<uint32_t>(t.second_part * 1000));
}

// The rows of one execution, fetched from the client's copy one at a time.
class StatementRows : public xsql::Rows {
public:
    // Binds one output buffer per column before any fetch. owner keeps the Statement, and with it
    // stmt and meta, alive as long as these rows.
    StatementRows(std::shared_ptr<Statement> owner, MYSQL_STMT* stmt, MYSQL_RES* meta)
        : owner_(std::move(owner)), stmt_(stmt) {
        const unsigned n = mysql_num_fields(meta);
        const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        columns_.resize(n);
        binds_.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            columns_[i].name.assign(fields[i].name, fields[i].name_length);
            columns_[i].kind = columnKind(fields[i].type, fields[i].charsetnr);
            prepareBind(columns_[i], binds_[i], fields[i]);
        }
        if (mysql_stmt_bind_result(stmt_, binds_.data())) fail();
    }
    ~StatementRows() override { close(); }

    std::vector<std::string> columns() const override {
        std::vector<std::string> names;
        names.reserve(columns_.size());
        for (const auto& c : columns_) names.push_back(c.name);
        return names;
    }

    bool next() override {
        // After close, owner_ is null, so reading stops.
        if (!owner_) return false;
        int rc = mysql_stmt_fetch(stmt_);
        if (rc == MYSQL_NO_DATA) return false;
        // A return of 1 is an error; MYSQL_NO_DATA has already ended the rows.
        if (rc == 1) fail();
        current_ = true;
        return true;  // MYSQL_DATA_TRUNCATED is handled per column in values()
    }

    std::vector<xsql::Value> values() override {
        if (!owner_ || !current_) throw core::Error("sql: no current row");
        std::vector<xsql::Value> out;
        out.reserve(columns_.size());
        for (unsigned i = 0; i < columns_.size(); ++i) out.push_back(value(i));
        return out;
    }

    // Frees the stored result through the Statement once; later calls return at once, including
    // the destructor's.
    void close() noexcept override {
        if (!owner_) return;
        owner_->freeResult();
        owner_.reset();
    }

private:
    // Holds every possible target of one column's bind; prepareBind points the bind at the member
    // its kind uses.
    struct Column {
        std::string name;
        ColumnKind kind = ColumnKind::Text;
        long long integer = 0;
        double real = 0;
        float real32 = 0;
        MYSQL_TIME time{};
        std::string buffer;
        unsigned long length = 0;
        my_bool isNull = 0;
        // Set by the client when a value did not fit its buffer. bytesOf decides by length instead
        // of by this flag.
        my_bool truncated = 0;
        my_bool isUnsigned = 0;
    };

    static void prepareBind(Column& c, MYSQL_BIND& b, const MYSQL_FIELD& f) {
        b.is_null = &c.isNull;
        b.length = &c.length;
        b.error = &c.truncated;
        switch (c.kind) {
            case ColumnKind::Null: b.buffer_type = MYSQL_TYPE_NULL; break;
            case ColumnKind::Integer:
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &c.integer;
                b.is_unsigned = (f.flags & UNSIGNED_FLAG) ? 1 : 0;
                c.isUnsigned = b.is_unsigned;
                break;
            case ColumnKind::Float:
                b.buffer_type = MYSQL_TYPE_FLOAT;
                b.buffer = &c.real32;
                break;
            case ColumnKind::Double:
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &c.real;
                break;
            case ColumnKind::TimePoint:
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &c.time;
                break;
            default:
                // Texts, exact decimals, byte strings: the longest value of the result is
                // known because the whole result is on the client.
                c.buffer.resize(std::max<unsigned long>(f.max_length, kMinTextBuffer));
                // Decimals are bound as MYSQL_TYPE_STRING, so the client writes their exact text.
                b.buffer_type = c.kind == ColumnKind::Bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                b.buffer = c.buffer.data();
                b.buffer_length = static_cast<unsigned long>(c.buffer.size());
                break;
        }
    }

    std::string bytesOf(unsigned i) {
        Column& c = columns_[i];
        // length holds the value's full length even when the value was cut, so a length beyond the
        // buffer means the bytes are incomplete.
        if (c.length <= c.buffer.size()) return std::string(c.buffer.data(), c.length);
        // Longer than its buffer: fetch this column again with room for all of it. The
        // bound buffer stays as it is, since the client keeps pointing into it.
        std::string whole(c.length, '\0');
        MYSQL_BIND again{};
        again.buffer_type = binds_[i].buffer_type;
        again.buffer = whole.data();
        again.buffer_length = c.length;
        unsigned long length = 0;
        again.length = &length;
        if (mysql_stmt_fetch_column(stmt_, &again, i, 0)) fail();
        // Trimmed in case the client reports fewer bytes than it first announced.
        whole.resize(std::min<unsigned long>(length, c.length));
        return whole;
    }

    xsql::Value value(unsigned i) {
        Column& c = columns_[i];
        if (c.isNull || c.kind == ColumnKind::Null) return xsql::Value();
        switch (c.kind) {
            case ColumnKind::Integer:
                // An unsigned BIGINT's bits sit in a signed long long; the cast restores values
                // above 2^63-1.
                if (c.isUnsigned) return xsql::Value(static_cast<std::uint64_t>(c.integer));
                return xsql::Value(static_cast<std::int64_t>(c.integer));
            case ColumnKind::Float: return xsql::Value(c.real32);
            case ColumnKind::Double: return xsql::Value(c.real);
            case ColumnKind::TimePoint: return timePoint(c.time);
            case ColumnKind::Decimal: return xsql::Value(xsql::Decimal{bytesOf(i)});
            case ColumnKind::Bytes: return xsql::Value(xsql::Bytes{bytesOf(i)});
            case ColumnKind::Json: return xsql::Value(xsql::JsonText{bytesOf(i)});
            // Texts come back as strings.
            default: return xsql::Value(bytesOf(i));
        }
    }

    [[noreturn]] void fail() {
        throw MysqlError(mysql_stmt_errno(stmt_), mysql_stmt_sqlstate(stmt_), mysql_stmt_error(stmt_));
    }

    std::shared_ptr<Statement> owner_;
    MYSQL_STMT* stmt_;
    std::vector<Column> columns_;
    std::vector<MYSQL_BIND> binds_;
    bool current_ = false;
};

}  // namespace

Statement::Statement(st_mysql* mysql, std::string sql) : sql_(std::move(sql)) {
    stmt_ = mysql_stmt_init(mysql);
    if (stmt_ == nullptr) throwClientError(mysql);
    // On failure the handle is closed here, because no destructor runs for a constructor that
    // throws. The error is read first, since it lives in the handle.
    if (mysql_stmt_prepare(stmt_, sql_.data(), static_cast<unsigned long>(sql_.size())) != 0) {
        MysqlError e(mysql_stmt_errno(stmt_), mysql_stmt_sqlstate(stmt_), mysql_stmt_error(stmt_));
        mysql_stmt_close(stmt_);
        throw e;
    }
    // Makes storing a result fill each field's max_length, which StatementRows uses to size its
    // text buffers.
    my_bool updateMaxLength = 1;
    mysql_stmt_attr_set(stmt_, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    paramCount_ = mysql_stmt_param_count(stmt_);
}

Statement::~Statement() {
    freeResult();
    mysql_stmt_close(stmt_);
}

void Statement::fail() const {
    throw MysqlError(mysql_stmt_errno(stmt_), mysql_stmt_sqlstate(stmt_), mysql_stmt_error(stmt_));
}

void Statement::execute(const xsql::BindValues& args) {
    // Checked before any binding, so a wrong count never reaches the client library.
    if (args.size() != paramCount_) {
        throw core::Error("sql: expected " + std::to_string(paramCount_) + " arguments, got " +
                          std::to_string(args.size()));
    }
    // Releases the previous execution's result first, so nothing from it is left unread when the
    // statement runs again.
    freeResult();
    std::vector<MYSQL_BIND> binds(args.size());
    std::deque<ParamSlot> slots(args.size());  // stable addresses for the binds
    for (size_t i = 0; i < args.size(); ++i) bindValue(binds[i], slots[i], args[i].value);
    // Statements without parameters skip binding.
    if (!binds.empty() && mysql_stmt_bind_param(stmt_, binds.data())) fail();
    if (mysql_stmt_execute(stmt_) != 0) fail();
    // No metadata means either no result set or an error; the error number tells the two apart.
    meta_ = mysql_stmt_result_metadata(stmt_);
    if (meta_ == nullptr) {
        if (mysql_stmt_errno(stmt_) != 0) fail();
        discardMoreResults();
        return;
    }
    // Set before storing, so freeResult also releases a partly stored result when storing fails.
    busy_ = true;
    if (mysql_stmt_store_result(stmt_) != 0) {
        freeResult();
        fail();
    }
}

int64_t Statement::affectedRows() const {
    my_ulonglong n = mysql_stmt_affected_rows(stmt_);
    // The client's all-ones value, (my_ulonglong)-1, reads as 0 affected rows.
    return n == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(n);
}

std::unique_ptr<xsql::Rows> Statement::rows() {
    if (meta_ == nullptr) {
        // A statement without a result set reads as a result without columns or rows.
        class NoRows : public xsql::Rows {
        public:
            std::vector<std::string> columns() const override { return {}; }
            bool next() override { return false; }
            std::vector<xsql::Value> values() override { throw core::Error("sql: no current row"); }
            void close() noexcept override {}
        };
        return std::make_unique<NoRows>();
    }
    // shared_from_this requires the Statement to be owned by a shared_ptr; the rows then keep it
    // alive.
    return std::make_unique<StatementRows>(shared_from_this(), stmt_, meta_);
}

std::vector<sql::ColumnDescription> Statement::describe() const {
    std::vector<sql::ColumnDescription> out;
    if (meta_ == nullptr) return out;
    const unsigned n = mysql_num_fields(meta_);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta_);
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        sql::ColumnDescription d;
        d.name.assign(f.name, f.name_length);
        d.databaseTypeName = databaseTypeName(f.type, f.flags, f.charsetnr);
        d.nullable = (f.flags & NOT_NULL_FLAG) == 0;
        switch (columnKind(f.type, f.charsetnr)) {
            case ColumnKind::Decimal: {
                // The display width counts the sign and the decimal point.
                int64_t width = static_cast<int64_t>(f.length);
                // Example: a signed DECIMAL(10,2) has width 12. Subtracting 1 for the point and 1
                // for the sign gives precision 10, with scale 2.
                d.precision = width - (f.decimals > 0 ? 1 : 0) - ((f.flags & UNSIGNED_FLAG) ? 0 : 1);
                d.scale = f.decimals;
                break;
            }
            case ColumnKind::Text:
            case ColumnKind::Bytes:
                // The field length is in bytes. Dividing it by the character set's widest
                // character gives characters, so a utf8mb4 VARCHAR(50) of 200 bytes reads 50.
                // Without a known character set, the byte length is kept.
                if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr); cs && cs->char_maxlen > 0) {
                    d.length = static_cast<int64_t>(f.length / cs->char_maxlen);
                } else {
                    d.length = static_cast<int64_t>(f.length);
                }
                break;
            default: break;
        }
        out.push_back(std::move(d));
    }
    return out;
}

// Can be called any number of times: each step checks its own state first, and it ends by reading
// past any further results.
void Statement::freeResult() noexcept {
    if (meta_ != nullptr) {
        mysql_free_result(meta_);
        meta_ = nullptr;
    }
    if (busy_) {
        mysql_stmt_free_result(stmt_);
        busy_ = false;
    }
    discardMoreResults();
}

// A CALL answers with one result per SELECT of the procedure and a closing status;
// all of them must be read before the connection runs anything else.
void Statement::discardMoreResults() noexcept {
    // An error while moving to the next result ends the loop instead of throwing, as noexcept
    // requires.
    while (mysql_stmt_more_results(stmt_)) {
        if (mysql_stmt_next_result(stmt_) != 0) break;
        mysql_stmt_free_result(stmt_);
    }
}

}  // namespace lumo::init::db::mysql
