/*
 * Implements the Oracle backend of sql::Driver on top of the dynamically loaded OCI entry points.
 * OracleDriver creates one shared UTF-8 Environment on first use and opens a Session for each
 * connect. OracleConnection runs every statement through a Statement that prepares, binds from
 * xsql::BindValues and executes, committing each statement on success unless begin has opened a
 * transaction. A query keeps its Statement alive in a Cursor wrapped by sql::OpenCursor, and any
 * later statement on the same connection first tells that cursor to keep its unread rows.
 * Session::check turns each failing OCI status into core::Error and records connection-loss codes
 * in the broken flag that ping and broken report.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "init/db/sql/cursor_rows.hpp"
#include "init/db/oracle/oracle_driver.hpp"
#include "init/db/oracle/oracle_types.hpp"

namespace lumo::init::db::oracle {

namespace {

using namespace oci;
using core::Error;
using sql::OutParam;
using xsql::Value;

// A PL/SQL VARCHAR2 holds at most this many bytes, so no output buffer is larger.
constexpr size_t kMaxPlsqlBytes = 32767;
// Defined buffers stay within the ub2 range of the length OCI reports back, so a long column is
// read into at most this many bytes.
constexpr size_t kLongBufferBytes = 65535;
// The size of the buffer handed to each OCILobRead2 call; a LOB is read in as many chunks as it
// needs.
constexpr size_t kLobChunkBytes = 65536;
constexpr ub2 kTruncatedCode = 1406;  // ORA-01406: fetched column value was truncated

// Error codes after which a session cannot be used again: the connection is gone,
// the session was killed, or the instance is shutting down.
bool isConnectionLoss(sb4 code) {
    static constexpr sb4 kCodes[] = {28,    1012,  1033,  1034,  1089,  1092,  2396,  3113,  3114,
                                     3135,  12153, 12537, 12547, 12570, 12571, 12583, 12637, 28547};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// The OCI environment of one driver: the library's entry points and a UTF-8
// environment handle shared by its connections.
class Environment {
public:
    explicit Environment(std::shared_ptr<const Api> api) : api_(std::move(api)) {
        // OCI_THREADED because one environment serves every connection of the driver; AL32UTF8 as
        // both character sets makes all text UTF-8.
        const sword r = api_->OCIEnvNlsCreate(&env_, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                              AL32UTF8, AL32UTF8);
        if (r != OCI_SUCCESS && r != OCI_SUCCESS_WITH_INFO) {
            // A partly created environment is freed here, because the destructor does not run when
            // a constructor throws.
            if (env_ != nullptr) api_->OCIHandleFree(env_, OCI_HTYPE_ENV);
            throw Error("oracle: cannot create an OCI environment (status " + std::to_string(r) + ")");
        }
    }
    ~Environment() { api_->OCIHandleFree(env_, OCI_HTYPE_ENV); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    const Api& api() const { return *api_; }
    OCIEnv* get() const { return env_; }

private:
    // Holding the Api keeps its entry points reachable for as long as the environment handle
    // exists.
    std::shared_ptr<const Api> api_;
    OCIEnv* env_ = nullptr;
};

// The handles of one session and the error reporting shared by its statements.
class Session {
public:
    // api_ is bound to the Environment's Api through env_, which works only because env_ is
    // declared before api_ and is therefore initialised first.
    explicit Session(std::shared_ptr<Environment> env) : env_(std::move(env)), api_(env_->api()) {
        // The error handle comes first because every later call reports through it; the destructor
        // frees the handles in reverse order.
        err_ = static_cast<OCIError*>(allocate(OCI_HTYPE_ERROR));
        srv_ = static_cast<OCIServer*>(allocate(OCI_HTYPE_SERVER));
        svc_ = static_cast<OCISvcCtx*>(allocate(OCI_HTYPE_SVCCTX));
        ses_ = static_cast<OCISession*>(allocate(OCI_HTYPE_SESSION));
    }

    ~Session() {
        // Each teardown step runs only if open recorded that its setup step succeeded, and its
        // status is ignored. The error handle is freed last because OCISessionEnd and
        // OCIServerDetach still use it.
        if (sessionBegun_) api_.OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT);
        if (attached_) api_.OCIServerDetach(srv_, err_, OCI_DEFAULT);
        for (auto [h, type] : {std::pair<void*, ub4>{ses_, OCI_HTYPE_SESSION},
                               {svc_, OCI_HTYPE_SVCCTX},
                               {srv_, OCI_HTYPE_SERVER},
                               {err_, OCI_HTYPE_ERROR}}) {
            if (h != nullptr) api_.OCIHandleFree(h, type);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Attaches the server and links it into the service context, sets the credentials, then begins
    // the session and links that too. Each flag is set right after its step, so a throw midway
    // leaves the destructor undoing exactly what was done.
    void open(const OracleSettings& s) {
        check(api_.OCIServerAttach(srv_, err_, text(s.connectString), static_cast<sb4>(s.connectString.size()),
                                   OCI_DEFAULT),
              "attach");
        attached_ = true;
        check(api_.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_), "attach");
        setText(ses_, OCI_HTYPE_SESSION, OCI_ATTR_USERNAME, s.user);
        setText(ses_, OCI_HTYPE_SESSION, OCI_ATTR_PASSWORD, s.password);
        check(api_.OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT), "log on");
        sessionBegun_ = true;
        check(api_.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_), "log on");
        // A negative timeout clamps to 0, and 0 sets nothing, leaving the client's default. A
        // value beyond the ub4 range clamps to UINT32_MAX, and 30 seconds gives 30000. A failed
        // set here is ignored.
        callTimeoutMs = static_cast<ub4>(std::clamp<int64_t>(s.statementTimeout.count(), 0, UINT32_MAX));
        if (callTimeoutMs > 0) setCallTimeout(callTimeoutMs);
    }

    // The time limit of each call to the server; false when the client has none.
    bool setCallTimeout(ub4 ms) {
        return api_.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, &ms, sizeof ms, OCI_ATTR_CALL_TIMEOUT, err_) == OCI_SUCCESS;
    }

    const Api& api() const { return api_; }
    OCIEnv* env() const { return env_->get(); }
    OCIError* err() const { return err_; }
    OCISvcCtx* svc() const { return svc_; }

    // Throws the pending error unless `r` is a success; notes a lost session.
    void check(sword r, const char* what) {
        if (r == OCI_SUCCESS || r == OCI_SUCCESS_WITH_INFO) return;
        // An invalid handle leaves no error record to read, so only the step name is reported.
        if (r == OCI_INVALID_HANDLE) throw Error(std::string("oracle: invalid handle in ") + what);
        sb4 code = 0;
        OraText buf[2048] = {};
        // Only the first error record is read. If even that read fails, the raw status is reported
        // instead.
        if (api_.OCIErrorGet(err_, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR) != OCI_SUCCESS)
            throw Error(std::string("oracle: ") + what + " failed (status " + std::to_string(r) + ")");
        // broken is set before the throw, so a caller that catches the error still sees the
        // session as lost.
        if (isConnectionLoss(code)) broken = true;
        // The buffer was zero-filled, so the message ends with a NUL; trailing line feeds and
        // spaces are trimmed next.
        std::string message(reinterpret_cast<const char*>(buf));
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        throw Error(message);
    }

    bool broken = false;
    // Copied from the driver settings before open. Each new Statement applies it as
    // OCI_ATTR_PREFETCH_ROWS when it is above 0.
    ub4 prefetchRows = 0;
    ub4 callTimeoutMs = 0;  // the session's own call limit, restored after a ping

private:
    // The pointer stays valid only while s lives and is not modified.
    static const OraText* text(const std::string& s) { return reinterpret_cast<const OraText*>(s.c_str()); }

    void* allocate(ub4 type) {
        void* h = nullptr;
        if (api_.OCIHandleAlloc(env_->get(), &h, type, 0, nullptr) != OCI_SUCCESS)
            throw Error("oracle: cannot allocate a handle of type " + std::to_string(type));
        return h;
    }

    void setText(void* handle, ub4 handleType, ub4 attr, const std::string& value) {
        // The value is passed with its byte length, so no terminating NUL is needed; the
        // const_cast only fits OCIAttrSet's non-const parameter.
        check(api_.OCIAttrSet(handle, handleType, const_cast<char*>(value.c_str()), static_cast<ub4>(value.size()), attr,
                              err_),
              "log on");
    }

    std::shared_ptr<Environment> env_;
    const Api& api_;
    OCIError* err_ = nullptr;
    OCIServer* srv_ = nullptr;
    OCISvcCtx* svc_ = nullptr;
    OCISession* ses_ = nullptr;
    bool attached_ = false;
    bool sessionBegun_ = false;
};

// ---- binds --------------------------------------------------------------------------

std::string textOf(const Value& v) {
    // Covers the kinds that setInput has no native bind for; each one travels as its text.
    switch (v.kind()) {
        case xsql::ValueKind::text: return *v.get<std::string>();
        case xsql::ValueKind::uint64: return std::to_string(*v.get<uint64_t>());
        case xsql::ValueKind::decimal: return v.get<xsql::Decimal>()->text;
        case xsql::ValueKind::json: return v.get<xsql::JsonText>()->text;
        case xsql::ValueKind::interval: return v.get<xsql::Interval>()->text;
        case xsql::ValueKind::array: return v.get<xsql::ArrayText>()->text;
        default: throw Error("oracle: cannot send a value of this kind as a parameter");
    }
}

// One bound value; its buffers stay put (the slots live in a deque) until the
// statement has run.
struct BindSlot {
    std::string name;  // without the colon; empty for a positional bind
    // dty decides which member buffer() returns: integer for SQLT_INT, number for SQLT_BDOUBLE and
    // data for everything else.
    ub2 dty = SQLT_CHR;
    std::string data;
    int64_t integer = 0;
    double number = 0;
    // -1 marks NULL; after an output bind, a value above 0 signals truncation.
    sb2 indicator = 0;
    // For text outputs, this carries the input length in and the returned length out.
    ub2 length = 0;
    // For output binds, OCI stores the per-value code here; kTruncatedCode means the value did not
    // fit.
    ub2 returnCode = 0;
    std::optional<OutParam::Type> out;  // set for an output parameter

    void* buffer() {
        if (dty == SQLT_INT) return &integer;
        if (dty == SQLT_BDOUBLE) return &number;
        return data.data();
    }
};

void setInput(BindSlot& s, const Value& v) {
    s.indicator = 0;
    switch (v.kind()) {
        // NULL returns before the empty-text rule, with dty left at SQLT_CHR and no data.
        case xsql::ValueKind::null: s.indicator = -1; return;
        case xsql::ValueKind::int64: s.dty = SQLT_INT, s.integer = *v.get<int64_t>(); return;
        case xsql::ValueKind::boolean: s.dty = SQLT_INT, s.integer = *v.get<bool>() ? 1 : 0; return;
        // A float32 is widened and bound as a binary double.
        case xsql::ValueKind::float32: s.dty = SQLT_BDOUBLE, s.number = *v.get<float>(); return;
        case xsql::ValueKind::float64: s.dty = SQLT_BDOUBLE, s.number = *v.get<double>(); return;
        case xsql::ValueKind::bytes: s.dty = SQLT_LBI, s.data = v.get<xsql::Bytes>()->data; break;
        case xsql::ValueKind::timestamp: throw Error("oracle: timestamps are bound as text by the caller");
        default: s.dty = SQLT_CHR, s.data = textOf(v); break;
    }
    // Oracle has no empty string: an empty text is NULL.
    if (s.data.empty()) s.indicator = -1;
}

// Must run before slot.buffer() is taken, because the push_back for an empty value may move data's
// storage. An empty or NULL value ends up with a 1-byte buffer, and its -1 indicator keeps OCI
// from reading it.
sb4 inputSize(BindSlot& s) {
    if (s.dty == SQLT_INT) return sizeof s.integer;
    if (s.dty == SQLT_BDOUBLE) return sizeof s.number;
    if (s.data.empty()) s.data.push_back('\0');  // OCI wants a buffer even for NULL
    return static_cast<sb4>(s.data.size());
}

// ---- defines ------------------------------------------------------------------------

struct ColumnInfo {
    std::string name;
    ub2 dataType = 0;
    ub2 size = 0;
    ub2 charSize = 0;
    bool charUsed = false;
    sb2 precision = 0;
    sb1 scale = 0;
    bool nullable = true;
    ub1 charsetForm = SQLCS_IMPLICIT;
};

sql::ColumnDescription describeColumn(const ColumnInfo& c) {
    sql::ColumnDescription d;
    d.name = c.name;
    d.databaseTypeName = typeName(c.dataType, c.precision, c.scale, c.charsetForm);
    switch (c.dataType) {
        case SQLT_CHR:
        // With character semantics, or whenever a character size is described, the length counts
        // characters; otherwise it is the byte size.
        case SQLT_AFC: d.length = c.charUsed || c.charSize > 0 ? c.charSize : c.size; break;
        case SQLT_BIN: d.length = c.size; break;
        case SQLT_NUM:
            // A precision of 0 leaves both precision and scale unset, and a scale of -127 stays
            // unset even when a precision is present.
            if (c.precision > 0) d.precision = c.precision;
            if (c.precision > 0 && c.scale != -127) d.scale = c.scale;
            break;
        default: break;
    }
    d.nullable = c.nullable;
    return d;
}

// Where one column of the current row lands.
struct DefineSlot {
    ub2 dty = SQLT_CHR;
    std::vector<unsigned char> buffer;
    // Set for timestamp and LOB columns, whose values OCI writes through a descriptor instead of
    // into buffer; descriptorType stays 0 for every other column.
    void* descriptor = nullptr;
    ub4 descriptorType = 0;
    sb2 indicator = 0;
    ub2 length = 0;
    // read compares this against kTruncatedCode.
    ub2 returnCode = 0;
    ub1 charsetForm = SQLCS_IMPLICIT;
    // interval and boolean only change how read wraps the fetched text or integer.
    bool interval = false;
    bool boolean = false;
};

// How a column of a described type is fetched.
void chooseDefine(const ColumnInfo& c, DefineSlot& d) {
    d.charsetForm = c.charsetForm;
    switch (c.dataType) {
        // The first byte of the VNU buffer is the length that read passes to decodeNumber,
        // together with the bytes after it.
        case SQLT_NUM: d.dty = SQLT_VNU, d.buffer.resize(22); return;
        case SQLT_IBFLOAT:
        case SQLT_BFLOAT: d.dty = SQLT_BFLOAT, d.buffer.resize(sizeof(float)); return;
        case SQLT_IBDOUBLE:
        case SQLT_BDOUBLE: d.dty = SQLT_BDOUBLE, d.buffer.resize(sizeof(double)); return;
        // read turns these 7 raw bytes into a value with decodeDate.
        case SQLT_DAT: d.dty = SQLT_DAT, d.buffer.resize(7); return;
        case 180:
        // Timestamp and LOB columns get only a descriptor type here; defineAll allocates the
        // descriptor itself.
        case SQLT_TIMESTAMP: d.dty = SQLT_TIMESTAMP, d.descriptorType = OCI_DTYPE_TIMESTAMP; return;
        case 181:
        case SQLT_TIMESTAMP_TZ: d.dty = SQLT_TIMESTAMP_TZ, d.descriptorType = OCI_DTYPE_TIMESTAMP_TZ; return;
        case 231:
        case SQLT_TIMESTAMP_LTZ: d.dty = SQLT_TIMESTAMP_LTZ, d.descriptorType = OCI_DTYPE_TIMESTAMP_LTZ; return;
        case SQLT_CLOB:
        case SQLT_BLOB: d.dty = c.dataType, d.descriptorType = OCI_DTYPE_LOB; return;
        // At least one byte, so a described size of 0 still gets a buffer.
        case SQLT_BIN: d.dty = SQLT_BIN, d.buffer.resize(std::max<size_t>(1, c.size)); return;
        case SQLT_LBI: d.dty = SQLT_LBI, d.buffer.resize(kLongBufferBytes); return;
        // LONG text is fetched as plain characters into the long buffer; read reports a value that
        // does not fit as truncated.
        case SQLT_LNG: d.dty = SQLT_CHR, d.buffer.resize(kLongBufferBytes); return;
        case SQLT_BOL: d.dty = SQLT_INT, d.boolean = true, d.buffer.resize(sizeof(int64_t)); return;
        case 182:
        case 183:
        case SQLT_INTERVAL_YM:
        case SQLT_INTERVAL_DS: d.dty = SQLT_CHR, d.interval = true, d.buffer.resize(64); return;
        default:
            // Character data grows up to four bytes per character in UTF-8.
            d.dty = SQLT_CHR;
            // For example, a size of 10 gives 40, which is raised to 64, and a size of 20000 gives
            // 80000, which is capped at 65535.
            d.buffer.resize(std::min<size_t>(kLongBufferBytes, std::max<size_t>(64, size_t{c.size} * 4)));
            return;
    }
}

class Statement {
public:
    Statement(Session& s, const std::string& sql) : s_(s) {
        // The statement is prepared without a cache key, and the destructor releases it the same
        // way.
        s_.check(s_.api().OCIStmtPrepare2(s_.svc(), &stmt_, s_.err(), reinterpret_cast<const OraText*>(sql.c_str()),
                                          static_cast<ub4>(sql.size()), nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT),
                 "prepare");
        if (s_.prefetchRows > 0) {
            ub4 rows = s_.prefetchRows;
            try {
                s_.check(s_.api().OCIAttrSet(stmt_, OCI_HTYPE_STMT, &rows, sizeof rows, OCI_ATTR_PREFETCH_ROWS, s_.err()),
                         "prepare");
            } catch (...) {
                // The constructor is unwinding and the destructor will not run, so the prepared
                // statement is released here instead.
                s_.api().OCIStmtRelease(stmt_, s_.err(), nullptr, 0, OCI_DEFAULT);
                throw;
            }
        }
    }
    ~Statement() {
        for (auto& d : defines_) {
            // Descriptors are freed before the statement they were defined on is released.
            if (d.descriptor != nullptr) s_.api().OCIDescriptorFree(d.descriptor, d.descriptorType);
        }
        if (stmt_ != nullptr) s_.api().OCIStmtRelease(stmt_, s_.err(), nullptr, 0, OCI_DEFAULT);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isQuery() {
        ub2 type = 0;
        // This is valid right after prepare, so query and execute can tell a query apart before it
        // runs.
        s_.check(s_.api().OCIAttrGet(stmt_, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, s_.err()), "prepare");
        return type == OCI_STMT_SELECT;
    }

    // Binds each distinct name once (outputs first: they win over plain inputs of the
    // same name) and positional values by their position.
    void bind(const xsql::BindValues& args, const std::vector<OutParam>& outs = {}) {
        // Outputs are bound first, so a same-named input in args is skipped later by isBound.
        for (const auto& o : outs) {
            if (isBound(o.name)) continue;
            BindSlot& slot = slots_.emplace_back();
            slot.name = o.name;
            slot.out = o.type;
            if (o.type == OutParam::Type::Integer) {
                slot.dty = SQLT_INT;
                // A missing or empty input binds NULL; otherwise the text is parsed with
                // std::stoll, which throws on a non-numeric value.
                slot.indicator = o.input && !o.input->empty() ? 0 : -1;
                if (slot.indicator == 0) slot.integer = std::stoll(*o.input);
                bindByName(slot, sizeof slot.integer);
            } else {
                // Room for maxChars characters at four bytes each, kept between 1 and
                // kMaxPlsqlBytes; 100 characters give 400 bytes, and 0 gives 1.
                const size_t capacity = std::min(kMaxPlsqlBytes, std::max<size_t>(1, o.maxChars * 4));
                const std::string input = o.input.value_or("");
                if (input.size() > capacity)
                    throw Error("oracle: the value of :" + o.name + " is longer than " + std::to_string(capacity) +
                                " bytes");
                slot.dty = SQLT_CHR;
                slot.data = input;
                // The buffer is padded to full capacity so that the returned value may be longer
                // than the input; length tells OCI how much of it is input.
                slot.data.resize(capacity);
                slot.length = static_cast<ub2>(input.size());
                slot.indicator = input.empty() ? -1 : 0;
                bindByName(slot, static_cast<sb4>(capacity));
            }
        }
        // Positions count only positional arguments and start at 1, so named arguments between
        // them do not shift the numbering.
        ub4 position = 0;
        for (const auto& a : args) {
            // A named argument whose name is already bound, by an output or by an earlier
            // argument, is skipped, so the first value wins.
            if (a.named() && isBound(a.name)) continue;
            BindSlot& slot = slots_.emplace_back();
            slot.name = a.name;
            setInput(slot, a.value);
            const sb4 size = inputSize(slot);
            if (a.named()) {
                bindByName(slot, size);
            } else {
                OCIBind* b = nullptr;
                s_.check(s_.api().OCIBindByPos(stmt_, &b, s_.err(), ++position, slot.buffer(), size, slot.dty,
                                               &slot.indicator, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
                         "bind");
            }
        }
    }

    void execute(ub4 mode) {
        // A query runs with 0 iterations, so no row is fetched yet and rows come from fetch; any
        // other statement runs once.
        const ub4 iters = isQuery() ? 0 : 1;
        s_.check(s_.api().OCIStmtExecute(s_.svc(), stmt_, s_.err(), iters, 0, nullptr, nullptr, mode), "execute");
    }

    // Makes the column metadata available without running the query.
    void describeOnly() {
        s_.check(s_.api().OCIStmtExecute(s_.svc(), stmt_, s_.err(), 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY),
                 "describe");
    }

    int64_t rowCount() {
        ub4 n = 0;
        s_.check(s_.api().OCIAttrGet(stmt_, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, s_.err()), "execute");
        return n;
    }

    std::map<std::string, Value> outputs() {
        std::map<std::string, Value> out;
        for (auto& slot : slots_) {
            if (!slot.out) continue;
            // A NULL output yields a null Value regardless of its declared type.
            if (slot.indicator == -1) {
                out.emplace(slot.name, nullptr);
            } else if (*slot.out == OutParam::Type::Integer) {
                out.emplace(slot.name, slot.integer);
            } else {
                // A truncated text output throws rather than returning a partial value.
                if (slot.returnCode == kTruncatedCode || slot.indicator > 0)
                    throw Error("oracle: the value of :" + slot.name + " was truncated");
                // Only the first length bytes of the capacity-sized buffer hold the value.
                out.emplace(slot.name, slot.data.substr(0, slot.length));
            }
        }
        return out;
    }

    std::vector<ColumnInfo> columns() {
        ub4 count = 0;
        // Needs an executed or described statement; parameter positions run from 1 to count.
        s_.check(s_.api().OCIAttrGet(stmt_, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, s_.err()), "describe");
        std::vector<ColumnInfo> out;
        for (ub4 i = 1; i <= count; ++i) out.push_back(column(i));
        return out;
    }

    void defineAll(const std::vector<ColumnInfo>& cols) {
        // Sized once up front: OCI keeps pointers into each slot, so defines_ must not be resized
        // after this.
        defines_.resize(cols.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            DefineSlot& d = defines_[i];
            chooseDefine(cols[i], d);
            void* target = d.buffer.data();
            sb4 size = static_cast<sb4>(d.buffer.size());
            if (d.descriptorType != 0) {
                // A failed allocation throws, and the descriptors already allocated for earlier
                // columns stay in defines_, where the destructor frees them.
                if (s_.api().OCIDescriptorAlloc(s_.env(), &d.descriptor, d.descriptorType, 0, nullptr) != OCI_SUCCESS)
                    throw Error("oracle: cannot allocate a descriptor of type " + std::to_string(d.descriptorType));
                // For a descriptor column, OCI receives the address of the descriptor pointer and
                // its size instead of a data buffer.
                target = &d.descriptor;
                size = sizeof(void*);
            }
            OCIDefine* def = nullptr;
            s_.check(s_.api().OCIDefineByPos(stmt_, &def, s_.err(), static_cast<ub4>(i + 1), target, size, d.dty,
                                             &d.indicator, &d.length, &d.returnCode, OCI_DEFAULT),
                     "define");
        }
    }

    bool fetch() {
        // One row per call, always moving forward.
        const sword r = s_.api().OCIStmtFetch2(stmt_, s_.err(), 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
        // OCI_NO_DATA is tested before check, which would otherwise throw on it.
        if (r == OCI_NO_DATA) return false;
        s_.check(r, "fetch");
        return true;
    }

    Value read(size_t i, const std::string& columnName) {
        DefineSlot& d = defines_[i];
        // An indicator of -1 means NULL. An indicator above 0, or the truncation code, means the
        // buffer was too small.
        if (d.indicator == -1) return nullptr;
        if (d.indicator > 0 || d.returnCode == kTruncatedCode)
            throw Error("oracle: the value of column " + columnName + " was truncated");
        switch (d.dty) {
            case SQLT_VNU: return xsql::Decimal{decodeNumber(d.buffer.data() + 1, d.buffer[0])};
            case SQLT_BFLOAT: return load<float>(d);
            case SQLT_BDOUBLE: return load<double>(d);
            // chooseDefine gives SQLT_INT only to boolean columns, where it also sets the boolean
            // flag.
            case SQLT_INT: return d.boolean ? Value(load<int64_t>(d) != 0) : Value(load<int64_t>(d));
            case SQLT_DAT: return decodeDate(d.buffer.data());
            case SQLT_TIMESTAMP:
            case SQLT_TIMESTAMP_TZ:
            case SQLT_TIMESTAMP_LTZ: return timestamp(d);
            case SQLT_CLOB: return readLob(d);
            case SQLT_BLOB: return xsql::Bytes{readLob(d)};
            case SQLT_BIN:
            // Raw bytes use the length OCI reported, not the buffer size.
            case SQLT_LBI: return xsql::Bytes{std::string(reinterpret_cast<const char*>(d.buffer.data()), d.length)};
            default: {
                // Text and intervals also use the reported length; an interval is returned as its
                // text.
                std::string text(reinterpret_cast<const char*>(d.buffer.data()), d.length);
                if (d.interval) return xsql::Interval{std::move(text)};
                return text;
            }
        }
    }

private:
    bool isBound(const std::string& name) const {
        // Compares against every slot, including positional ones, whose names are empty.
        return std::any_of(slots_.begin(), slots_.end(), [&](const BindSlot& s) { return s.name == name; });
    }

    void bindByName(BindSlot& slot, sb4 size) {
        // The placeholder gets its colon back here, because slot names are stored without it.
        const std::string placeholder = ":" + slot.name;
        OCIBind* b = nullptr;
        // Outputs report their length and truncation; inputs are sent whole.
        ub2* lengthOut = slot.out ? &slot.length : nullptr;
        ub2* codeOut = slot.out ? &slot.returnCode : nullptr;
        s_.check(s_.api().OCIBindByName(stmt_, &b, s_.err(), reinterpret_cast<const OraText*>(placeholder.c_str()),
                                        static_cast<sb4>(placeholder.size()), slot.buffer(), size, slot.dty,
                                        &slot.indicator, lengthOut, codeOut, 0, nullptr, OCI_DEFAULT),
                 "bind");
    }

    ColumnInfo column(ub4 position) {
        void* param = nullptr;
        // A failed OCIParamGet throws before any descriptor exists, so nothing needs freeing in
        // that case.
        s_.check(s_.api().OCIParamGet(stmt_, OCI_HTYPE_STMT, s_.err(), &param, position), "describe");
        ColumnInfo c;
        try {
            OraText* name = nullptr;
            // OCI hands back a pointer to the name plus its byte length; the name is copied out
            // before the descriptor is freed.
            ub4 nameLen = 0;
            attr(param, &name, &nameLen, OCI_ATTR_NAME);
            c.name.assign(reinterpret_cast<const char*>(name), nameLen);
            attr(param, &c.dataType, nullptr, OCI_ATTR_DATA_TYPE);
            attr(param, &c.size, nullptr, OCI_ATTR_DATA_SIZE);
            attr(param, &c.precision, nullptr, OCI_ATTR_PRECISION);
            attr(param, &c.scale, nullptr, OCI_ATTR_SCALE);
            // A nonzero value means the column may hold NULL.
            ub1 isNull = 1;
            attr(param, &isNull, nullptr, OCI_ATTR_IS_NULL);
            c.nullable = isNull != 0;
            attr(param, &c.charsetForm, nullptr, OCI_ATTR_CHARSET_FORM);
            // Character semantics are read only for character columns; other types keep charUsed
            // false and charSize 0.
            if (c.dataType == SQLT_CHR || c.dataType == SQLT_AFC) {
                ub1 used = 0;
                attr(param, &used, nullptr, OCI_ATTR_CHAR_USED);
                c.charUsed = used != 0;
                attr(param, &c.charSize, nullptr, OCI_ATTR_CHAR_SIZE);
            }
        } catch (...) {
            s_.api().OCIDescriptorFree(param, OCI_DTYPE_PARAM);
            throw;
        }
        s_.api().OCIDescriptorFree(param, OCI_DTYPE_PARAM);
        return c;
    }

    void attr(void* param, void* target, ub4* size, ub4 attribute) {
        s_.check(s_.api().OCIAttrGet(param, OCI_DTYPE_PARAM, target, size, attribute, s_.err()), "describe");
    }

    template <class T>
    static T load(const DefineSlot& d) {
        T v;
        // memcpy reads the value without accessing the byte buffer through a pointer of another
        // type.
        std::memcpy(&v, d.buffer.data(), sizeof v);
        return v;
    }

    Value timestamp(DefineSlot& d) {
        auto* dt = static_cast<OCIDateTime*>(d.descriptor);
        sb2 year = 0;
        ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
        ub4 fraction = 0;
        s_.check(s_.api().OCIDateTimeGetDate(s_.env(), s_.err(), dt, &year, &month, &day), "read a timestamp");
        s_.check(s_.api().OCIDateTimeGetTime(s_.env(), s_.err(), dt, &hour, &minute, &second, &fraction),
                 "read a timestamp");
        int32_t offset = 0;
        // Only zoned timestamps carry an offset; a plain TIMESTAMP keeps 0.
        if (d.dty != SQLT_TIMESTAMP) {
            sb1 tzHour = 0, tzMinute = 0;
            s_.check(s_.api().OCIDateTimeGetTimeZoneOffset(s_.env(), s_.err(), dt, &tzHour, &tzMinute),
                     "read a timestamp");
            // For example, +05:30 gives 5 * 3600 + 30 * 60 = 19800 seconds.
            offset = tzHour * 3600 + tzMinute * 60;
        }
        const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
        // The time of day goes in as seconds since midnight, with the fraction as
        // OCIDateTimeGetTime reported it.
        return xsql::Timestamp::fromLocal(ymd, std::chrono::seconds(hour * 3600 + minute * 60 + second), fraction,
                                          offset);
    }

    // Reads a whole LOB by polling, one chunk per call.
    std::string readLob(DefineSlot& d) {
        std::string out;
        std::vector<unsigned char> chunk(kLobChunkBytes);
        ub1 piece = OCI_FIRST_PIECE;
        for (;;) {
            oraub8 bytes = 0;
            oraub8 chars = 0;
            // Each call reads from offset 1 with a byte amount of 0 and no callback, which makes
            // this a polling loop. CLOBs pass their column's charset form, and BLOBs pass 0.
            const sword r = s_.api().OCILobRead2(s_.svc(), s_.err(), static_cast<OCILobLocator*>(d.descriptor), &bytes,
                                                 &chars, 1, chunk.data(), chunk.size(), piece, nullptr, nullptr, 0,
                                                 d.dty == SQLT_CLOB ? d.charsetForm : 0);
            // OCI_NEED_DATA means this chunk was filled and more remains; any other status is
            // checked before the last chunk is appended.
            if (r != OCI_NEED_DATA) s_.check(r, "read a LOB");
            // bytes holds what this call wrote into chunk.
            out.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(bytes));
            if (r != OCI_NEED_DATA) return out;
            piece = OCI_NEXT_PIECE;
        }
    }

    Session& s_;
    OCIStmt* stmt_ = nullptr;
    // A deque keeps each slot's address fixed while more slots are added, which matters because
    // OCI keeps pointers to the buffers, indicators and lengths.
    std::deque<BindSlot> slots_;
    std::vector<DefineSlot> defines_;
};

// An open query; the connection takes its unread rows off it before the next
// statement runs (sql::OpenCursor).
class Cursor {
public:
    Cursor(std::unique_ptr<Statement> stmt, std::vector<ColumnInfo> columns)
        : stmt_(std::move(stmt)), columns_(std::move(columns)) {}

    const std::vector<ColumnInfo>& columns() const { return columns_; }
    std::vector<std::string> columnNames() const {
        std::vector<std::string> out;
        for (const auto& c : columns_) out.push_back(c.name);
        return out;
    }

    bool next() {
        // Once the cursor is closed, stmt_ is null and every later call returns false.
        current_.clear();
        if (!stmt_) return false;
        try {
            if (!stmt_->fetch()) {
                // The statement is released as soon as the rows run out or a fetch or read fails,
                // which frees its OCI handles early.
                close();
                return false;
            }
            for (size_t i = 0; i < columns_.size(); ++i) current_.push_back(stmt_->read(i, columns_[i].name));
            hasRow_ = true;
            return true;
        } catch (...) {
            close();
            throw;
        }
    }

    std::vector<Value> values() const {
        // Throws before the first next, after the last row and after close.
        if (!hasRow_) throw Error("oracle: no current row");
        return current_;
    }

    void close() noexcept {
        hasRow_ = false;
        stmt_.reset();
    }

private:
    std::unique_ptr<Statement> stmt_;
    std::vector<ColumnInfo> columns_;
    std::vector<Value> current_;
    bool hasRow_ = false;
};


class OracleConnection final : public sql::Connection {
public:
    OracleConnection(std::unique_ptr<Session> session, int64_t maxKeptBytes)
        : s_(std::move(session)), maxKeptBytes_(maxKeptBytes) {}

    ~OracleConnection() override {
        // Here an open result is closed outright instead of keeping its rows, and an open
        // transaction is rolled back with its status ignored.
        if (auto c = cursor_.lock()) c->close();
        if (inTransaction_) s_->api().OCITransRollback(s_->svc(), s_->err(), OCI_DEFAULT);
    }

    void begin() override {
        if (inTransaction_) throw Error("oracle: a transaction is already open");
        closeCursor();
        // Oracle opens a transaction with the first change; until commit or
        // rollback, statements simply stop committing on success.
        inTransaction_ = true;
    }

    void commit() override {
        // end clears the transaction flag before the server call, so even after a failed commit
        // the connection commits each statement on its own again.
        end();
        s_->check(s_->api().OCITransCommit(s_->svc(), s_->err(), OCI_DEFAULT), "commit");
    }

    void rollback() override {
        end();
        s_->check(s_->api().OCITransRollback(s_->svc(), s_->err(), OCI_DEFAULT), "rollback");
    }

    std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) override {
        auto stmt = run(sql, args);
        std::vector<ColumnInfo> columns;
        // Only a SELECT gets column metadata and defines; any other statement yields a result with
        // no columns.
        if (stmt->isQuery()) {
            columns = stmt->columns();
            stmt->defineAll(columns);
        }
        auto cursor = std::make_shared<sql::OpenCursor<Cursor>>(
            std::make_shared<Cursor>(std::move(stmt), std::move(columns)), "oracle", maxKeptBytes_);
        // Held weakly, so the connection can reach the cursor to save its rows without keeping the
        // result alive.
        cursor_ = cursor;
        return std::make_unique<sql::CursorRows<Cursor>>(std::move(cursor));
    }

    // The statement is released as soon as its row count has been read.
    int64_t exec(const std::string& sql, const xsql::BindValues& args) override { return run(sql, args)->rowCount(); }

    std::vector<sql::ColumnDescription> describe(const std::string& sql, const xsql::BindValues& args) override {
        closeCursor();
        // A local Statement, released on return, so nothing from it stays with the connection.
        Statement stmt(*s_, sql);
        // Arguments are bound before the describe-only execute, just as for a real run.
        stmt.bind(args);
        stmt.describeOnly();
        std::vector<sql::ColumnDescription> out;
        for (const auto& c : stmt.columns()) out.push_back(describeColumn(c));
        return out;
    }

    std::map<std::string, Value> executeBlock(const std::string& sql, const xsql::BindValues& args,
                                              const std::vector<OutParam>& outs) override {
        closeCursor();
        Statement stmt(*s_, sql);
        stmt.bind(args, outs);
        // The block runs in the connection's commit mode, and the outputs are read from the bound
        // slots afterwards.
        stmt.execute(mode());
        return stmt.outputs();
    }

    bool ping(std::chrono::milliseconds limit) override {
        // A session already known to be lost is not pinged again.
        if (s_->broken) return false;
        closeCursor();
        // Older clients have no call time limit; the ping then waits for the network.
        const bool limited = s_->setCallTimeout(static_cast<ub4>(std::clamp<int64_t>(limit.count(), 1, UINT32_MAX)));
        const sword r = s_->api().OCIPing(s_->svc(), s_->err(), OCI_DEFAULT);
        // The session's own limit is restored only if the ping limit could be set.
        if (limited) s_->setCallTimeout(s_->callTimeoutMs);
        if (r == OCI_SUCCESS || r == OCI_SUCCESS_WITH_INFO) return true;
        // Any failed ping marks the session broken, and nothing in this code resets the flag.
        s_->broken = true;
        return false;
    }

    bool broken() const override { return s_->broken; }

private:
    // Outside a transaction, each statement commits when it succeeds.
    ub4 mode() const { return inTransaction_ ? OCI_DEFAULT : OCI_COMMIT_ON_SUCCESS; }

    std::unique_ptr<Statement> run(const std::string& sql, const xsql::BindValues& args) {
        // The previous result saves its unread rows before this statement can use the session.
        closeCursor();
        auto stmt = std::make_unique<Statement>(*s_, sql);
        stmt->bind(args);
        stmt->execute(mode());
        return stmt;
    }

    void end() {
        // Clears the flag before the caller's commit or rollback reaches the server.
        if (!inTransaction_) throw Error("oracle: no transaction is open");
        closeCursor();
        inTransaction_ = false;
    }

    // The connection is needed for another statement: the open result keeps its
    // unread rows.
    void closeCursor() noexcept {
        // The cursor is told to keep its unread rows, and then the weak reference is dropped, so
        // at most one result is tracked at a time.
        if (auto c = cursor_.lock()) c->keepRows();
        cursor_.reset();
    }

    std::unique_ptr<Session> s_;
    int64_t maxKeptBytes_;
    std::weak_ptr<sql::OpenCursor<Cursor>> cursor_;
    bool inTransaction_ = false;
};

class OracleDriver final : public sql::Driver {
public:
    explicit OracleDriver(OracleSettings s) : settings_(std::move(s)) {}

    std::unique_ptr<sql::Connection> connect() override {
        auto session = std::make_unique<Session>(environment());
        // Set before open so that every Statement of this session sees it.
        session->prefetchRows = settings_.prefetchRows;
        session->open(settings_);
        auto conn = std::make_unique<OracleConnection>(std::move(session), settings_.maxBufferedResultBytes);
        // Session statements run before the connection is handed out, each committing on success.
        // If one throws, the new connection is destroyed and connect fails.
        for (const auto& statement : settings_.sessionStatements) conn->exec(statement, {});
        return conn;
    }

private:
    // The library is opened, and the environment made, by the first connect.
    std::shared_ptr<Environment> environment() {
        std::lock_guard lock(mutex_);
        // A failed load or environment leaves env_ empty, so the next connect tries again. Once
        // made, the environment is shared by every session.
        if (!env_) env_ = std::make_shared<Environment>(loadOci(settings_.clientLibrary));
        return env_;
    }

    OracleSettings settings_;
    std::mutex mutex_;
    std::shared_ptr<Environment> env_;
};

}  // namespace

// Nothing is loaded here; the first connect opens the client library.
std::unique_ptr<sql::Driver> makeOracleDriver(OracleSettings s) { return std::make_unique<OracleDriver>(std::move(s)); }

}  // namespace lumo::init::db::oracle
