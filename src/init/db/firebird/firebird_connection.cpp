// The Firebird backend. The client's interface header is large, so it is included
// here only.

#include <firebird/Interface.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <utility>

#include "core/error.hpp"
#include "init/db/sql/cursor_rows.hpp"
#include "init/db/firebird/column_types.hpp"
#include "init/db/firebird/firebird_driver.hpp"

namespace lumo::init::db::firebird {

namespace {

namespace fb = ::Firebird;
using core::Error;
using xsql::Value;

// Looked up on the first call only; a function-local static is initialized thread-safely.
fb::IMaster* master() {
    static fb::IMaster* m = fb::fb_get_master_interface();
    return m;
}

fb::IUtil* util() { return master()->getUtilInterface(); }

// A status for a sequence of client calls; a failing call throws fb::FbException.
class Status {
public:
    // Each Status owns one status object from the master and disposes it in its destructor.
    // Copying is deleted so no second dispose can happen.
    Status() : wrapper_(master()->getStatus()) {}
    ~Status() { wrapper_.dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    fb::ThrowStatusWrapper* get() { return &wrapper_; }

private:
    fb::ThrowStatusWrapper wrapper_;
};

constexpr unsigned kCharSetUtf8 = 4;
constexpr int kBlobSubTypeText = 1;
// VARCHAR parameters hold at most this many bytes; longer texts go as BLOBs.
constexpr size_t kMaxVarcharBytes = 32765;
constexpr unsigned kBlobSegmentBytes = 32768;

std::string messageOf(fb::IStatus* s) {
    char buf[4096];
    util()->formatStatus(buf, sizeof buf, s);
    return buf;
}

// Codes that mean the attachment is gone (network loss, server shutdown, the
// attachment deleted by an administrator).
bool isConnectionLoss(fb::IStatus* s) {
    static constexpr intptr_t kLossCodes[] = {isc_network_error, isc_net_read_err,  isc_net_write_err,
                                              isc_conn_lost,     isc_lost_db_connection, isc_att_shutdown,
                                              isc_shutdown,      isc_bad_db_handle};
    // Walks the status vector as tag/value pairs; an isc_arg_cstring entry carries a length and a
    // pointer, so it takes three slots. Only isc_arg_gds codes are compared with the list, and the
    // first match returns true.
    const intptr_t* v = s->getErrors();
    while (v != nullptr && v[0] != isc_arg_end) {
        if (v[0] == isc_arg_gds && std::find(std::begin(kLossCodes), std::end(kLossCodes), v[1]) != std::end(kLossCodes))
            return true;
        v += (v[0] == isc_arg_cstring) ? 3 : 2;
    }
    return false;
}

// Reads the whole metadata of one message field once.
struct Field {
    std::string name;
    unsigned type = 0;  // without the nullability bit
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned charSet = 0;
    // Byte positions in the message buffer of the value and of its 16-bit null flag, as readValue
    // reads them.
    unsigned offset = 0;
    unsigned nullOffset = 0;
    bool nullable = true;
};

// Uses the alias, so a column renamed with AS reports the new name. The type is stored without bit
// 0, which readValue's switch relies on.
std::vector<Field> fieldsOf(fb::IMessageMetadata* meta) {
    Status st;
    std::vector<Field> out;
    const unsigned n = meta->getCount(st.get());
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        Field f;
        f.name = meta->getAlias(st.get(), i);
        f.type = meta->getType(st.get(), i) & ~1u;
        f.subType = meta->getSubType(st.get(), i);
        f.scale = meta->getScale(st.get(), i);
        f.length = meta->getLength(st.get(), i);
        f.charSet = meta->getCharSet(st.get(), i);
        f.offset = meta->getOffset(st.get(), i);
        f.nullOffset = meta->getNullOffset(st.get(), i);
        f.nullable = meta->isNullable(st.get(), i) != 0;
        out.push_back(std::move(f));
    }
    return out;
}

// Copies through memcpy because an offset inside a message buffer need not be aligned for T.
template <class T>
T readAt(const unsigned char* msg, unsigned offset) {
    T v;
    std::memcpy(&v, msg + offset, sizeof v);
    return v;
}

// Decodes date and time separately and builds a local timestamp; frac 5 (tenths of milliseconds)
// becomes 500000 nanoseconds.
xsql::Timestamp timestampOf(ISC_DATE date, ISC_TIME time) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, frac = 0;
    util()->decodeDate(date, &y, &mo, &d);
    util()->decodeTime(time, &h, &mi, &s, &frac);
    const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(y)), std::chrono::month(mo),
                                          std::chrono::day(d)};
    // ISC_TIME counts tenths of milliseconds.
    return xsql::Timestamp::fromLocal(ymd, std::chrono::seconds(h * 3600 + mi * 60 + s), frac * 100000u);
}

// A time of day has no date, so it is returned as text. Four fraction digits appear only when
// non-zero: frac 500 gives 12:30:00.0500.
std::string timeOfDayText(ISC_TIME time) {
    unsigned h = 0, mi = 0, s = 0, frac = 0;
    util()->decodeTime(time, &h, &mi, &s, &frac);
    char buf[32];
    if (frac != 0) {
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%04u", h, mi, s, frac);
    } else {
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", h, mi, s);
    }
    return buf;
}

// Reads segments of up to 32768 bytes until the client reports no more data; partial-segment
// results are appended like full ones. close() releases the blob on success; on any failure the
// blob is released instead and the error rethrown.
std::string readBlob(fb::IAttachment* att, fb::ITransaction* tra, ISC_QUAD id) {
    Status st;
    fb::IBlob* blob = att->openBlob(st.get(), tra, &id, 0, nullptr);
    std::string out;
    char buf[kBlobSegmentBytes];
    try {
        for (;;) {
            unsigned got = 0;
            const int r = blob->getSegment(st.get(), sizeof buf, buf, &got);
            if (r == fb::IStatus::RESULT_NO_DATA) break;
            out.append(buf, got);
        }
        blob->close(st.get());
    } catch (...) {
        blob->release();
        throw;
    }
    return out;
}

// Writes 32768-byte segments, so 70000 bytes go as 32768, 32768 and 4464. Empty data writes no
// segment and yields an empty blob. The returned id is what the parameter slot carries.
ISC_QUAD writeBlob(fb::IAttachment* att, fb::ITransaction* tra, const std::string& data, int subType) {
    Status st;
    ISC_QUAD id{};
    // A blob parameter block that sets the subtype, so text blobs are stored as text.
    const unsigned char bpb[] = {isc_bpb_version1, isc_bpb_target_type, 1, static_cast<unsigned char>(subType)};
    fb::IBlob* blob = att->createBlob(st.get(), tra, &id, sizeof bpb, bpb);
    try {
        for (size_t pos = 0; pos < data.size(); pos += kBlobSegmentBytes) {
            const size_t n = std::min<size_t>(kBlobSegmentBytes, data.size() - pos);
            blob->putSegment(st.get(), static_cast<unsigned>(n), data.data() + pos);
        }
        blob->close(st.get());
    } catch (...) {
        blob->release();
        throw;
    }
    return id;
}

// One column value out of a fetched message.
Value readValue(const unsigned char* msg, const Field& f, fb::IAttachment* att, fb::ITransaction* tra) {
    // A non-zero null flag means NULL, whatever the value bytes hold.
    if (readAt<int16_t>(msg, f.nullOffset) != 0) return nullptr;
    const unsigned char* p = msg + f.offset;
    // Character set 1 is OCTETS: such text columns come back as bytes, not strings.
    const bool octets = f.charSet == 1;
    switch (f.type) {
        case SQL_TEXT: {
            std::string s(reinterpret_cast<const char*>(p), f.length);
            if (octets) return xsql::Bytes{std::move(s)};
            // CHAR values come padded to the column's byte length.
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        }
        case SQL_VARYING: {
            // VARCHAR data starts with a 16-bit length, followed by that many bytes.
            const auto n = readAt<uint16_t>(msg, f.offset);
            std::string s(reinterpret_cast<const char*>(p + sizeof(uint16_t)), n);
            if (octets) return xsql::Bytes{std::move(s)};
            return s;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            const int64_t v = f.type == SQL_SHORT  ? readAt<int16_t>(msg, f.offset)
                              : f.type == SQL_LONG ? readAt<int32_t>(msg, f.offset)
                                                   : readAt<int64_t>(msg, f.offset);
            // Scaled values become decimal text: INTEGER 1250 with scale -2 reads as "12.50",
            // never as a binary float.
            if (isExactDecimal(f.type, f.subType, f.scale)) return xsql::Decimal{scaledToDecimal(v, f.scale)};
            return v;
        }
        case SQL_FLOAT: return readAt<float>(msg, f.offset);
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return readAt<double>(msg, f.offset);
        case SQL_BOOLEAN: return readAt<FB_BOOLEAN>(msg, f.offset) != 0;
        case SQL_TIMESTAMP: {
            const auto ts = readAt<ISC_TIMESTAMP>(msg, f.offset);
            return timestampOf(ts.timestamp_date, ts.timestamp_time);
        }
        // A DATE becomes a timestamp at midnight.
        case SQL_TYPE_DATE: return timestampOf(readAt<ISC_DATE>(msg, f.offset), 0);
        case SQL_TYPE_TIME: return timeOfDayText(readAt<ISC_TIME>(msg, f.offset));
        case SQL_BLOB: {
            // The blob is read in the statement's transaction, which must still be open at this
            // point.
            std::string data = readBlob(att, tra, readAt<ISC_QUAD>(msg, f.offset));
            if (f.subType == kBlobSubTypeText) return data;
            return xsql::Bytes{std::move(data)};
        }
        case SQL_NULL: return nullptr;
        // A type with no mapping still yields a value carrying the type name instead of failing
        // the row.
        default: return xsql::Unsupported{typeName(f.type, f.subType, f.scale)};
    }
}

// The text a scalar value is sent as; the server converts it to the parameter's type.
std::string parameterText(const Value& v) {
    // Floats use to_chars' shortest round-trip form, after a float32 is widened to double.
    // Timestamps are written as local date and time with four fraction digits, nanos / 100000, so
    // 123456789 ns gives .1234. Kinds not listed throw. Nulls and bytes never reach here, because
    // slotFor handles them first.
    switch (v.kind()) {
        case xsql::ValueKind::text: return *v.get<std::string>();
        case xsql::ValueKind::int64: return std::to_string(*v.get<int64_t>());
        case xsql::ValueKind::uint64: return std::to_string(*v.get<uint64_t>());
        case xsql::ValueKind::float32:
        case xsql::ValueKind::float64: {
            const double d = v.kind() == xsql::ValueKind::float32 ? *v.get<float>() : *v.get<double>();
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return std::string(buf, r.ptr);
        }
        case xsql::ValueKind::decimal: return v.get<xsql::Decimal>()->text;
        case xsql::ValueKind::boolean: return *v.get<bool>() ? "TRUE" : "FALSE";
        case xsql::ValueKind::timestamp: {
            const auto& t = *v.get<xsql::Timestamp>();
            const auto ymd = t.localDate();
            const auto sec = t.localSecondOfDay();
            char buf[64];
            std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%04u", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<unsigned>(sec / 3600), static_cast<unsigned>(sec / 60 % 60),
                          static_cast<unsigned>(sec % 60), t.nanos / 100000);
            return buf;
        }
        case xsql::ValueKind::json: return v.get<xsql::JsonText>()->text;
        case xsql::ValueKind::interval: return v.get<xsql::Interval>()->text;
        case xsql::ValueKind::array: return v.get<xsql::ArrayText>()->text;
        default: throw Error("firebird: cannot send a value of this kind as a parameter");
    }
}

// An input message built from the bind values: VARCHAR texts in UTF8, BLOBs for
// bytes and long texts, NULL flags for nulls.
class InputMessage {
public:
    // The declared input metadata supplies only the parameter count and a builder. Every parameter
    // is then retyped to nullable VARCHAR or BLOB (type + 1 sets the nullability bit), so the
    // server does the conversion. Blobs are created here, in the given transaction, before the
    // statement runs.
    InputMessage(fb::IStatement* stmt, const xsql::BindValues& args, fb::IAttachment* att, fb::ITransaction* tra) {
        Status st;
        fb::IMessageMetadata* declared = stmt->getInputMetadata(st.get());
        const unsigned count = declared->getCount(st.get());
        // A count mismatch is reported here rather than left to the server.
        if (count != args.size()) {
            declared->release();
            throw Error("firebird: the statement has " + std::to_string(count) + " parameters but " +
                        std::to_string(args.size()) + " values were given");
        }
        fb::IMetadataBuilder* builder = declared->getBuilder(st.get());
        declared->release();
        std::vector<Slot> slots(count);
        try {
            for (unsigned i = 0; i < count; ++i) {
                slots[i] = slotFor(args[i].value);
                if (slots[i].blob) {
                    builder->setType(st.get(), i, SQL_BLOB + 1);
                    builder->setSubType(st.get(), i, slots[i].blobSubType);
                    builder->setLength(st.get(), i, sizeof(ISC_QUAD));
                } else {
                    builder->setType(st.get(), i, SQL_VARYING + 1);
                    builder->setSubType(st.get(), i, 0);
                    // Length is at least 1, so an empty text still gets a one-byte slot.
                    builder->setLength(st.get(), i, static_cast<unsigned>(std::max<size_t>(1, slots[i].data.size())));
                }
                // Binary blobs (subtype 0) get character set NONE. Texts and text blobs are UTF8,
                // matching the lc_ctype the attachment sets.
                builder->setCharSet(st.get(), i, slots[i].blob && slots[i].blobSubType == 0 ? 0 : kCharSetUtf8);
                builder->setScale(st.get(), i, 0);
            }
            // The builder is released on both paths; meta_ is kept until the destructor.
            meta_ = builder->getMetadata(st.get());
        } catch (...) {
            builder->release();
            throw;
        }
        builder->release();
        // The buffer starts zeroed, so unused bytes and the value bytes of nulls stay 0.
        buffer_.assign(meta_->getMessageLength(st.get()), 0);
        for (unsigned i = 0; i < count; ++i) fill(i, slots[i], att, tra);
    }
    ~InputMessage() {
        if (meta_ != nullptr) meta_->release();
    }
    InputMessage(const InputMessage&) = delete;
    InputMessage& operator=(const InputMessage&) = delete;

    fb::IMessageMetadata* meta() const { return meta_; }
    void* buffer() { return buffer_.data(); }

private:
    struct Slot {
        bool null = false;
        bool blob = false;
        int blobSubType = 0;
        std::string data;
    };

    // Nulls are taken first, then bytes as binary blobs; everything else becomes text. A text over
    // kMaxVarcharBytes, for example 40000 bytes, becomes a text blob.
    static Slot slotFor(const Value& v) {
        Slot s;
        if (v.isNull()) {
            s.null = true;
        } else if (const auto* b = v.get<xsql::Bytes>()) {
            s.blob = true;
            s.data = b->data;
        } else {
            s.data = parameterText(v);
            if (s.data.size() > kMaxVarcharBytes) {
                s.blob = true;
                s.blobSubType = kBlobSubTypeText;
            }
        }
        return s;
    }

    void fill(unsigned i, const Slot& s, fb::IAttachment* att, fb::ITransaction* tra) {
        Status st;
        const unsigned offset = meta_->getOffset(st.get(), i);
        // Firebird's null flag is -1 for NULL and 0 otherwise; for NULL the value bytes are left
        // untouched.
        const int16_t nullFlag = s.null ? -1 : 0;
        std::memcpy(buffer_.data() + meta_->getNullOffset(st.get(), i), &nullFlag, sizeof nullFlag);
        if (s.null) return;
        if (s.blob) {
            const ISC_QUAD id = writeBlob(att, tra, s.data, s.blobSubType);
            std::memcpy(buffer_.data() + offset, &id, sizeof id);
            return;
        }
        // Non-blob data is at most kMaxVarcharBytes here, so its length fits the 16-bit prefix.
        const auto n = static_cast<uint16_t>(s.data.size());
        std::memcpy(buffer_.data() + offset, &n, sizeof n);
        std::memcpy(buffer_.data() + offset + sizeof n, s.data.data(), n);
    }

    fb::IMessageMetadata* meta_ = nullptr;
    std::vector<unsigned char> buffer_;
};

// The transaction a statement runs in: the connection's open one, or one of its own
// that ends with the statement (autocommit).
class TransactionScope {
public:
    TransactionScope(fb::IAttachment* att, fb::ITransaction* open);
    // The moved-from scope gets a null pointer, so only one scope ends the transaction.
    TransactionScope(TransactionScope&& o) noexcept : tra_(std::exchange(o.tra_, nullptr)), owned_(o.owned_) {}
    ~TransactionScope() { abandon(); }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

    fb::ITransaction* get() const { return tra_; }
    // Commits an own transaction; the connection's stays open.
    void finish() {
        if (!owned_ || tra_ == nullptr) return;
        Status st;
        // If commit throws, tra_ stays set, and the destructor's abandon() rolls the transaction
        // back.
        tra_->commit(st.get());  // releases the interface on success
        tra_ = nullptr;
    }
    // Rolls an own transaction back, quietly: used on the error path.
    void abandon() noexcept {
        if (!owned_ || tra_ == nullptr) return;
        try {
            Status st;
            tra_->rollback(st.get());
        } catch (const fb::FbException&) {
            // A failed rollback only releases the interface; the error is swallowed.
            tra_->release();
        }
        tra_ = nullptr;
    }

private:
    fb::ITransaction* tra_;
    bool owned_;
};

// Read committed, record versions, waiting on locks: what the other databases do by
// default.
const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                              isc_tpb_wait};

fb::ITransaction* startTransaction(fb::IAttachment* att) {
    Status st;
    return att->startTransaction(st.get(), sizeof kTpb, kTpb);
}

// An own transaction is started only when the connection has none open. owned_ records which case
// applies, and only an owned transaction is committed or rolled back by the scope.
TransactionScope::TransactionScope(fb::IAttachment* att, fb::ITransaction* open)
    : tra_(open != nullptr ? open : startTransaction(att)), owned_(open == nullptr) {}

struct StatementDeleter {
    // free() releases the statement on success. If it fails, release() drops the interface and the
    // error is swallowed, since a deleter must not throw.
    void operator()(fb::IStatement* s) const noexcept {
        try {
            Status st;
            s->free(st.get());
        } catch (const fb::FbException&) {
            s->release();
        }
    }
};
using StatementPtr = std::unique_ptr<fb::IStatement, StatementDeleter>;

struct MetadataDeleter {
    void operator()(fb::IMessageMetadata* m) const noexcept { m->release(); }
};
using MetadataPtr = std::unique_ptr<fb::IMessageMetadata, MetadataDeleter>;

// Prepared within the scope's transaction, with the metadata prefetched by the same call; a
// failure throws through the Status wrapper.
StatementPtr prepare(fb::IAttachment* att, fb::ITransaction* tra, const std::string& sql) {
    Status st;
    return StatementPtr(att->prepare(st.get(), tra, static_cast<unsigned>(sql.size()), sql.c_str(), SQL_DIALECT_V6,
                                     fb::IStatement::PREPARE_PREFETCH_METADATA));
}

std::vector<std::string> namesOf(const std::vector<Field>& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.name);
    return out;
}

// Rows already in memory (a procedure's single output row, or none).
class BufferedRows final : public xsql::Rows {
public:
    BufferedRows(std::vector<std::string> columns, std::vector<std::vector<Value>> rows)
        : columns_(std::move(columns)), rows_(std::move(rows)) {}
    std::vector<std::string> columns() const override { return columns_; }
    // pos_ starts at the largest size_t, so the first next() wraps it to 0. With one row it
    // returns true once; with none, never.
    bool next() override { return ++pos_ < rows_.size(); }
    std::vector<Value> values() override {
        // There is no row before the first next(), after the last one, or after close().
        if (pos_ >= rows_.size()) throw Error("firebird: no current row");
        return rows_[pos_];
    }
    void close() noexcept override { rows_.clear(); }

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<Value>> rows_;
    size_t pos_ = static_cast<size_t>(-1);
};

class FirebirdConnection;

// An open cursor; the connection takes its unread rows off it before the next
// statement runs (sql::OpenCursor).
class Cursor {
public:
    // Member order matters: outMeta_ is declared before fields_, so it is already set when
    // fieldsOf reads it. broken points at the connection's flag and is set when a failure shows
    // the attachment lost.
    Cursor(fb::IAttachment* att, TransactionScope scope, StatementPtr stmt, MetadataPtr outMeta, fb::IResultSet* rs,
           bool* broken)
        : att_(att),
          scope_(std::move(scope)),
          stmt_(std::move(stmt)),
          outMeta_(std::move(outMeta)),
          rs_(rs),
          fields_(fieldsOf(outMeta_.get())),
          broken_(broken) {
        Status st;
        buffer_.assign(outMeta_->getMessageLength(st.get()), 0);
    }
    ~Cursor() { close(); }

    const std::vector<Field>& fields() const { return fields_; }
    std::vector<std::string> columnNames() const { return namesOf(fields_); }

    bool next() {
        if (rs_ == nullptr) return false;
        try {
            Status st;
            // RESULT_OK means a row is in buffer_. Any other result ends the cursor, which closes
            // the result and commits an own transaction.
            if (rs_->fetchNext(st.get(), buffer_.data()) == fb::IStatus::RESULT_OK) {
                current_ = true;
                return true;
            }
            current_ = false;
            finish();
            return false;
        } catch (const fb::FbException& e) {
            fail(e);
        }
    }

    std::vector<Value> values() {
        // Must follow a successful next(). Blob columns are read now, in the cursor's transaction.
        if (!current_) throw Error("firebird: no current row");
        std::vector<Value> out;
        out.reserve(fields_.size());
        try {
            for (const auto& f : fields_) out.push_back(readValue(buffer_.data(), f, att_, scope_.get()));
        } catch (const fb::FbException& e) {
            fail(e);
        }
        return out;
    }

    // Closes the result and commits an own transaction; errors are reported.
    void finish() {
        if (rs_ == nullptr) return;
        // rs_ is cleared first, so a second finish() returns at once. If close fails, the result
        // is released and the error passes on. The statement and scope are still held, for the
        // caller's discard() to drop.
        fb::IResultSet* rs = std::exchange(rs_, nullptr);
        current_ = false;
        Status st;
        try {
            rs->close(st.get());
        } catch (const fb::FbException&) {
            rs->release();
            throw;
        }
        // The statement is freed before the own transaction commits.
        stmt_.reset();
        scope_.finish();
    }

    // Never throws: a failing finish() marks a lost attachment and falls back to discard(), which
    // rolls back.
    void close() noexcept {
        try {
            finish();
        } catch (const fb::FbException& e) {
            if (isConnectionLoss(e.getStatus())) *broken_ = true;
            discard();
        }
    }

private:
    [[noreturn]] void fail(const fb::FbException& e) {
        if (isConnectionLoss(e.getStatus())) *broken_ = true;
        // The message is formatted before discard() frees the result and statement.
        std::string message = messageOf(e.getStatus());
        discard();
        throw Error(message);
    }

    // Drops the result after a failure; the own transaction is rolled back.
    void discard() noexcept {
        current_ = false;
        // Dropped with release() and without close(), as this runs after an error.
        if (rs_ != nullptr) std::exchange(rs_, nullptr)->release();
        stmt_.reset();
        scope_.abandon();
    }

    fb::IAttachment* att_;
    TransactionScope scope_;
    StatementPtr stmt_;
    MetadataPtr outMeta_;
    fb::IResultSet* rs_;
    std::vector<Field> fields_;
    std::vector<unsigned char> buffer_;
    bool current_ = false;
    bool* broken_;
};


class FirebirdConnection final : public sql::Connection {
public:
    // maxKeptBytes is passed to each OpenCursor this connection opens.
    FirebirdConnection(fb::IAttachment* att, int64_t maxKeptBytes) : att_(att), maxKeptBytes_(maxKeptBytes) {}

    // Tears down in order: the open cursor with its own transaction, the connection's transaction
    // by rollback, then the attachment. Each failing step falls back to release().
    ~FirebirdConnection() override {
        if (auto c = cursor_.lock()) c->close();
        if (tra_ != nullptr) {
            try {
                Status st;
                tra_->rollback(st.get());
            } catch (const fb::FbException&) {
                tra_->release();
            }
        }
        try {
            Status st;
            att_->detach(st.get());  // releases the interface on success
        } catch (const fb::FbException&) {
            att_->release();
        }
    }

    void begin() override {
        // Nested transactions are refused. The open cursor keeps its rows before the new
        // transaction starts.
        if (tra_ != nullptr) throw Error("firebird: a transaction is already open");
        closeCursor();
        guard([&] { tra_ = startTransaction(att_); });
    }

    void commit() override { endTransaction(true); }
    void rollback() override { endTransaction(false); }

    // Statements with a cursor return streaming rows: the scope, statement and metadata move into
    // a Cursor, so an own transaction stays open until the rows are read or closed. Other
    // statements run at once and return BufferedRows. A failure before the move leaves the scope
    // to roll back an own transaction.
    std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) override {
        closeCursor();
        return guard([&]() -> std::unique_ptr<xsql::Rows> {
            TransactionScope scope(att_, tra_);
            StatementPtr stmt = prepare(att_, scope.get(), sql);
            InputMessage in(stmt.get(), args, att_, scope.get());
            Status st;
            MetadataPtr outMeta(stmt->getOutputMetadata(st.get()));
            if ((stmt->getFlags(st.get()) & fb::IStatement::FLAG_HAS_CURSOR) != 0) {
                fb::IResultSet* rs = stmt->openCursor(st.get(), scope.get(), in.meta(), in.buffer(), outMeta.get(), 0);
                auto cursor = std::make_shared<sql::OpenCursor<Cursor>>(
                    std::make_shared<Cursor>(att_, std::move(scope), std::move(stmt), std::move(outMeta), rs, &broken_),
                    "firebird", maxKeptBytes_);
                // Only a weak reference: the returned CursorRows owns the cursor, and
                // closeCursor() reaches it while it lives.
                cursor_ = cursor;
                return std::make_unique<sql::CursorRows<Cursor>>(std::move(cursor));
            }
            // EXECUTE PROCEDURE and statements with RETURNING give at most one row.
            const auto fields = fieldsOf(outMeta.get());
            std::vector<unsigned char> out(outMeta->getMessageLength(st.get()), 0);
            stmt->execute(st.get(), scope.get(), in.meta(), in.buffer(), outMeta.get(), out.data());
            std::vector<std::vector<Value>> rows;
            // A statement without output fields yields no row at all, not an empty one.
            if (!fields.empty()) {
                std::vector<Value> row;
                for (const auto& f : fields) row.push_back(readValue(out.data(), f, att_, scope.get()));
                rows.push_back(std::move(row));
            }
            // Committed only after the row is read, since blob values are read in that
            // transaction.
            scope.finish();
            return std::make_unique<BufferedRows>(namesOf(fields), std::move(rows));
        });
    }

    // Returns the affected record count. A statement with a cursor is opened without output
    // metadata and closed at once, so it returns 0.
    int64_t exec(const std::string& sql, const xsql::BindValues& args) override {
        closeCursor();
        return guard([&] {
            TransactionScope scope(att_, tra_);
            StatementPtr stmt = prepare(att_, scope.get(), sql);
            InputMessage in(stmt.get(), args, att_, scope.get());
            Status st;
            if ((stmt->getFlags(st.get()) & fb::IStatement::FLAG_HAS_CURSOR) != 0) {
                // A SELECT run for its effects: open and close it.
                fb::IResultSet* rs = stmt->openCursor(st.get(), scope.get(), in.meta(), in.buffer(), nullptr, 0);
                rs->close(st.get());
                scope.finish();
                return int64_t{0};
            }
            MetadataPtr outMeta(stmt->getOutputMetadata(st.get()));
            std::vector<unsigned char> out(outMeta->getMessageLength(st.get()), 0);
            stmt->execute(st.get(), scope.get(), in.meta(), in.buffer(), outMeta.get(), out.data());
            const auto affected = static_cast<int64_t>(stmt->getAffectedRecords(st.get()));
            scope.finish();
            return affected;
        });
    }

    // Bind values are not used; only the prepared statement's output metadata is read. Firebird
    // scales are negative, so scale -2 is reported as 2, and precision comes from the storage
    // type.
    std::vector<sql::ColumnDescription> describe(const std::string& sql, const xsql::BindValues&) override {
        closeCursor();
        return guard([&] {
            TransactionScope scope(att_, tra_);
            StatementPtr stmt = prepare(att_, scope.get(), sql);
            Status st;
            MetadataPtr outMeta(stmt->getOutputMetadata(st.get()));
            std::vector<sql::ColumnDescription> out;
            for (const auto& f : fieldsOf(outMeta.get())) {
                sql::ColumnDescription c;
                c.name = f.name;
                c.databaseTypeName = typeName(f.type, f.subType, f.scale);
                c.length = characterLength(f.type, f.length, f.charSet);
                if (isExactDecimal(f.type, f.subType, f.scale)) {
                    c.precision = decimalPrecision(f.type);
                    c.scale = -f.scale;
                }
                c.nullable = f.nullable;
                out.push_back(std::move(c));
            }
            // Freed before the own transaction commits, as in Cursor::finish.
            stmt.reset();
            scope.finish();
            return out;
        });
    }

    // A connection already known broken is not pinged again. Any ping failure, not only a loss
    // code, marks it broken.
    bool ping(std::chrono::milliseconds) override {
        // The client offers no time limit for a ping; a lost server is detected by the
        // socket's own errors.
        if (broken_) return false;
        try {
            Status st;
            att_->ping(st.get());
            return true;
        } catch (const fb::FbException&) {
            broken_ = true;
            return false;
        }
    }

    bool broken() const override { return broken_; }

private:
    // Runs client calls and turns a client failure into an Error, noting a lost
    // attachment on the way.
    template <class F>
    auto guard(F&& f) -> decltype(f()) {
        // Only client exceptions are converted; an Error such as InputMessage's count mismatch
        // passes through unchanged.
        try {
            return f();
        } catch (const fb::FbException& e) {
            if (isConnectionLoss(e.getStatus())) broken_ = true;
            throw Error(messageOf(e.getStatus()));
        }
    }

    // After either outcome tra_ is null: a failed commit or rollback releases the interface, and
    // guard turns the client error into an Error.
    void endTransaction(bool commit) {
        if (tra_ == nullptr) throw Error("firebird: no transaction is open");
        closeCursor();
        guard([&] {
            Status st;
            try {
                if (commit) {
                    tra_->commit(st.get());
                } else {
                    tra_->rollback(st.get());
                }
            } catch (const fb::FbException&) {
                // A failed end leaves nothing to continue with on this connection.
                tra_->release();
                tra_ = nullptr;
                throw;
            }
            tra_ = nullptr;
        });
    }

    // The connection is needed for another statement: the open result keeps its
    // unread rows.
    void closeCursor() noexcept {
        // cursor_ is reset even when the cursor is already gone.
        if (auto c = cursor_.lock()) c->keepRows();
        cursor_.reset();
    }

    fb::IAttachment* att_;
    int64_t maxKeptBytes_;
    fb::ITransaction* tra_ = nullptr;
    // Weak, so the connection does not keep a result alive after its CursorRows is gone.
    std::weak_ptr<sql::OpenCursor<Cursor>> cursor_;
    bool broken_ = false;
};

constexpr int kConnectTimeoutSeconds = 30;

class FirebirdDriver final : public sql::Driver {
public:
    explicit FirebirdDriver(Settings s) : settings_(std::move(s)) {}

    std::unique_ptr<sql::Connection> connect() override {
        // The DPB carries the user, the password, UTF8 as the character set for texts, the process
        // name and an optional role. A connectTimeoutSeconds of 0 or less falls back to 30.
        const std::string address = attachAddress(settings_);
        Status st;
        fb::IProvider* provider = master()->getDispatcher();
        fb::IXpbBuilder* dpb = nullptr;
        try {
            dpb = util()->getXpbBuilder(st.get(), fb::IXpbBuilder::DPB, nullptr, 0);
            dpb->insertString(st.get(), isc_dpb_user_name, settings_.user.c_str());
            dpb->insertString(st.get(), isc_dpb_password, settings_.password.c_str());
            dpb->insertString(st.get(), isc_dpb_lc_ctype, "UTF8");
            dpb->insertString(st.get(), isc_dpb_process_name, settings_.applicationName.c_str());
            if (!settings_.role.empty()) dpb->insertString(st.get(), isc_dpb_sql_role_name, settings_.role.c_str());
            // A server that accepts the socket but never answers must not hold a
            // request or start-up without end.
            dpb->insertInt(st.get(), isc_dpb_connect_timeout,
                           settings_.connectTimeoutSeconds > 0 ? settings_.connectTimeoutSeconds : kConnectTimeoutSeconds);
            // The client's wire settings per attachment, in the configuration file's syntax.
            std::string config;
            // Each setting is one "Name = value" line; with neither set, no isc_dpb_config entry
            // is added.
            if (!settings_.wireCrypt.empty()) config += "WireCrypt = " + settings_.wireCrypt + "\n";
            if (settings_.wireCompression) config += std::string("WireCompression = ") + (*settings_.wireCompression ? "true" : "false") + "\n";
            if (!config.empty()) dpb->insertString(st.get(), isc_dpb_config, config.c_str());
            fb::IAttachment* att = provider->attachDatabase(st.get(), address.c_str(), dpb->getBufferLength(st.get()),
                                                            dpb->getBuffer(st.get()));
            // The parameter block and the provider are released on both paths; the new connection
            // owns the attachment.
            dpb->dispose();
            provider->release();
            return std::make_unique<FirebirdConnection>(att, settings_.maxBufferedResultBytes);
        } catch (const fb::FbException& e) {
            if (dpb != nullptr) dpb->dispose();
            provider->release();
            // The message names the attach address, after the parameter block and provider are
            // released.
            throw Error("firebird: cannot attach " + address + ": " + messageOf(e.getStatus()));
        }
    }

private:
    Settings settings_;
};

}  // namespace

// Settings move into the driver, which attaches a new database connection on each connect().
std::unique_ptr<sql::Driver> makeFirebirdDriver(Settings s) { return std::make_unique<FirebirdDriver>(std::move(s)); }

}  // namespace lumo::init::db::firebird
