// A stand-in Oracle client library for the tests: it exports the OCI entry points the
// Oracle backend resolves, records every call in a log, and answers with values the
// test scripts through the `ocistub_*` functions. It never talks to a server.
//
// Its signatures are checked against the backend's own declarations, so the driver
// and the stub cannot drift apart silently.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "init/db/oracle/oci_api.hpp"

using namespace lumo::init::db::oracle::oci;

namespace {

// Every object the stub hands out as an OCI handle or descriptor derives from this. The virtual
// destructor lets destroy delete through a Handle pointer. type keeps the OCI type given at
// allocation, which OCIDateTimeGetTimeZoneOffset checks.
struct Handle {
    explicit Handle(ub4 t) : type(t) {}
    virtual ~Handle() = default;
    ub4 type;
};

// failing and OCIStmtExecute write code and message. OCIErrorGet treats code 0 as no error to
// report.
struct ErrorHandle : Handle {
    using Handle::Handle;
    sb4 code = 0;
    std::string message;
};

// OCIAttrSet fills user and password, and OCISessionBegin logs them.
struct SessionHandle : Handle {
    using Handle::Handle;
    std::string user, password;
};

// These pointers refer to the caller's buffers and are read or written on each execute until the
// statement is released. Positional binds have an empty name; named binds have position 0.
struct Bind {
    std::string name;  // placeholder without the colon, upper case
    ub4 position = 0;
    void* value = nullptr;
    sb4 size = 0;
    ub2 dty = 0;
    // An indicator of -1 marks NULL, both for describeBind and when writeOutput stores a NULL.
    sb2* indicator = nullptr;
    ub2* length = nullptr;
    ub2* returnCode = nullptr;
};

// Holds one define per column position. fillDefine writes into these caller buffers on each
// fetched row.
struct Define {
    void* value = nullptr;
    sb4 size = 0;
    ub2 dty = 0;
    sb2* indicator = nullptr;
    ub2* length = nullptr;
    ub2* returnCode = nullptr;
};

// select is decided at prepare from the statement's first word. nextRow goes back to 0 on each
// execute. defines is keyed by the 1-based column position.
struct StatementHandle : Handle {
    using Handle::Handle;
    std::string sql;
    bool select = false;
    std::vector<Bind> binds;
    std::map<ub4, Define> defines;
    size_t nextRow = 0;
};

// Holds one scripted result column. The same list answers describe calls and parameter lookups for
// every statement.
struct Column {
    std::string name;
    ub2 type = 0;
    ub2 size = 0;
    sb2 precision = 0;
    sb1 scale = 0;
    ub1 nullable = 1;
    ub1 charsetForm = 1;
};

// OCIParamGet copies the scripted column into this, so attribute reads never touch State.
struct ParamHandle : Handle {
    using Handle::Handle;
    Column column;
};

// fillDefine stores the cell's bytes here, and OCILobRead2 hands them out in pieces.
struct LobHandle : Handle {
    using Handle::Handle;
    std::string data;
};

// fillTimestamp fills these from the scripted text. The zone fields carry the offset's sign on
// both hour and minute.
struct DateTimeHandle : Handle {
    using Handle::Handle;
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
    int tzHour = 0, tzMinute = 0;
};

// Holds the state shared by all handles. joined holds the text returned by ocistub_log until the
// next call. outputs is keyed by upper-case name. failures holds at most one one-shot failure per
// function name. live counts handles and descriptors allocated but not yet freed.
struct State {
    std::mutex mutex;
    std::vector<std::string> log;
    std::string joined;
    std::map<std::string, std::optional<std::string>> outputs;
    std::vector<Column> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;
    ub4 rowCount = 0;
    std::map<std::string, std::pair<sb4, std::string>> failures;
    int live = 0;
};

// A function-local static, so there is one State per loaded copy of the library.
State& state() {
    static State s;
    return s;
}

// Takes no lock itself; each caller already holds the mutex.
void record(std::string line) { state().log.push_back(std::move(line)); }

std::string upper(std::string s) {
    // The cast to unsigned char keeps toupper defined for bytes above 127, such as UTF-8 text.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A scripted failure of `function`: the call fails once with that ORA error.
bool failing(const char* function, OCIError* err) {
    // The entry is erased once used, so the scripted function fails on its next call only and
    // succeeds after that. The log line gives the code unpadded, for example ORA-942. err must be
    // a handle made as an ErrorHandle.
    auto& f = state().failures;
    auto it = f.find(function);
    if (it == f.end()) return false;
    auto* e = reinterpret_cast<ErrorHandle*>(err);
    e->code = it->second.first;
    e->message = it->second.second;
    f.erase(it);
    record(std::string(function) + " fails with ORA-" + std::to_string(e->code));
    return true;
}

template <class T>
T* make(ub4 type) {
    // Every handle and descriptor goes through here, so live rises by one per object.
    ++state().live;
    return new T(type);
}

void destroy(void* h) {
    // A null pointer leaves the count unchanged.
    if (h == nullptr) return;
    --state().live;
    delete static_cast<Handle*>(h);
}

std::string fromHex(const std::string& hex) {
    std::string out;
    // Reads two hex digits per byte, for example "0a0b" to bytes 0x0a and 0x0b. An odd last
    // character is ignored, and text that is not hex makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// How a bound value looks in the log.
std::string describeBind(const Bind& b) {
    // NULL is checked first, so a null bind's buffer is never read.
    if (b.indicator != nullptr && *b.indicator == -1) return "NULL";
    switch (b.dty) {
        case SQLT_INT: {
            int64_t v = 0;
            // Copies at most the bound size into an 8-byte integer, so an 8-byte bind of 42 logs
            // 42.
            std::memcpy(&v, b.value, std::min<size_t>(sizeof v, static_cast<size_t>(b.size)));
            return std::to_string(v);
        }
        case SQLT_BDOUBLE: {
            double v = 0;
            std::memcpy(&v, b.value, sizeof v);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", v);
            return buf;
        }
        case SQLT_LBI:
        // Binary values show only their size, for example bytes[3].
        case SQLT_BIN: return "bytes[" + std::to_string(b.size) + "]";
        default: {
            // Text uses the length pointer when one was bound, otherwise the buffer size. Text
            // over 64 characters logs only its size, as text[32767].
            const size_t n = b.length != nullptr ? *b.length : static_cast<size_t>(b.size);
            std::string text(static_cast<const char*>(b.value), n);
            if (text.size() > 64) return "text[" + std::to_string(text.size()) + "]";
            return "'" + text + "'";
        }
    }
}

// Writes a scripted output into a bound buffer, as the server would after a block.
void writeOutput(Bind& b, const std::optional<std::string>& v) {
    // Assumes an indicator was bound, since it is written without a check.
    if (!v) {
        *b.indicator = -1;
        return;
    }
    *b.indicator = 0;
    if (b.dty == SQLT_INT) {
        // Integer outputs are parsed from text and always fill 8 bytes.
        const int64_t n = std::stoll(*v);
        std::memcpy(b.value, &n, sizeof n);
        return;
    }
    // Other types are cut to the buffer size. Example: 32768 characters into a 32767-byte buffer
    // copy 32767 bytes, set length 32767, put 32767 (the sb2 cap) in the indicator and set return
    // code 1406.
    const size_t n = std::min(v->size(), static_cast<size_t>(b.size));
    std::memcpy(b.value, v->data(), n);
    if (b.length != nullptr) *b.length = static_cast<ub2>(n);
    if (n < v->size()) {
        *b.indicator = static_cast<sb2>(std::min<size_t>(v->size(), 32767));
        if (b.returnCode != nullptr) *b.returnCode = 1406;
    }
}

void fillDate(unsigned char* out, const std::string& text) {
    // Fields the text does not supply stay 0.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    // Lays the date out as century+100, year-in-century+100, month, day, hour+1, minute+1,
    // second+1. Example: 2024-02-29 13:45:07 gives 120, 124, 2, 29, 14, 46, 8.
    const unsigned char bytes[7] = {static_cast<unsigned char>(100 + y / 100), static_cast<unsigned char>(100 + y % 100),
                                    static_cast<unsigned char>(mo),            static_cast<unsigned char>(d),
                                    static_cast<unsigned char>(h + 1),         static_cast<unsigned char>(mi + 1),
                                    static_cast<unsigned char>(s + 1)};
    std::memcpy(out, bytes, 7);
}

// "YYYY-MM-DD HH:MM:SS.fffffffff [+HH:MM]"
void fillTimestamp(DateTimeHandle& dt, const std::string& text) {
    char sign = '+';
    // The fraction digits are read as written, so the script gives all nine. sscanf stops at the
    // first mismatch, so a missing fraction or offset leaves those fields as they were.
    std::sscanf(text.c_str(), "%d-%u-%u %u:%u:%u.%u %c%d:%d", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute,
                &dt.second, &dt.fraction, &sign, &dt.tzHour, &dt.tzMinute);
    // A minus sign negates both parts of the offset, so -05:30 gives -5 and -30.
    if (sign == '-') dt.tzHour = -dt.tzHour, dt.tzMinute = -dt.tzMinute;
}

void fillDefine(Define& d, const std::optional<std::string>& cell) {
    // A NULL cell only sets the indicator, leaving the buffer as it was.
    if (!cell) {
        *d.indicator = -1;
        return;
    }
    *d.indicator = 0;
    if (d.returnCode != nullptr) *d.returnCode = 0;
    auto* out = static_cast<unsigned char*>(d.value);
    switch (d.dty) {
        case SQLT_VNU: {
            // The value becomes a length byte followed by the bytes decoded from hex.
            const std::string bytes = fromHex(*cell);
            out[0] = static_cast<unsigned char>(bytes.size());
            std::memcpy(out + 1, bytes.data(), bytes.size());
            return;
        }
        case SQLT_BDOUBLE: {
            const double v = std::strtod(cell->c_str(), nullptr);
            std::memcpy(out, &v, sizeof v);
            return;
        }
        case SQLT_BFLOAT: {
            const float v = std::strtof(cell->c_str(), nullptr);
            std::memcpy(out, &v, sizeof v);
            return;
        }
        case SQLT_INT: {
            const int64_t v = std::strtoll(cell->c_str(), nullptr, 10);
            std::memcpy(out, &v, sizeof v);
            return;
        }
        case SQLT_DAT: fillDate(out, *cell); return;
        case SQLT_TIMESTAMP:
        case SQLT_TIMESTAMP_TZ:
        // For date-time and LOB types the define buffer holds a pointer to a descriptor, and the
        // descriptor is filled instead of the buffer.
        case SQLT_TIMESTAMP_LTZ: fillTimestamp(**static_cast<DateTimeHandle**>(d.value), *cell); return;
        case SQLT_CLOB: (*static_cast<LobHandle**>(d.value))->data = *cell; return;
        case SQLT_BLOB: (*static_cast<LobHandle**>(d.value))->data = fromHex(*cell); return;
        default: {
            // RAW cells are hex; everything else copies as text. Data longer than the buffer is
            // cut, with the indicator set to its full length (uncapped here) and return code 1406.
            const std::string data = (d.dty == SQLT_BIN || d.dty == SQLT_LBI) ? fromHex(*cell) : *cell;
            const size_t n = std::min(data.size(), static_cast<size_t>(d.size));
            std::memcpy(out, data.data(), n);
            *d.length = static_cast<ub2>(n);
            if (n < data.size()) {
                *d.indicator = static_cast<sb2>(data.size());
                if (d.returnCode != nullptr) *d.returnCode = 1406;
            }
        }
    }
}

bool startsWithWord(const std::string& sql, const char* word) {
    // Leading whitespace is skipped, then only as many characters as word has are compared,
    // upper-cased.
    size_t i = sql.find_first_not_of(" \t\r\n");
    if (i == std::string::npos) return false;
    return upper(sql.substr(i, std::strlen(word))) == word;
}

}  // namespace

extern "C" {

// ---- control of the stub -------------------------------------------------------------

void ocistub_reset() {
    // The count of live handles is left alone, so handles that survive a reset stay counted.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.outputs.clear();
    s.columns.clear();
    s.rows.clear();
    s.rowCount = 0;
    s.failures.clear();
}

const char* ocistub_log() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.joined.clear();
    // Each line ends with a newline, and the returned pointer stays valid until the next call.
    for (const auto& l : s.log) s.joined += l + "\n";
    return s.joined.c_str();
}

void ocistub_set_output(const char* name, const char* value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Upper-casing matches the names OCIBindByName stores. nullptr scripts NULL. A later call for
    // the same name replaces the value.
    s.outputs[upper(name)] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void ocistub_add_column(const char* name, unsigned short type, unsigned short size, short precision, signed char scale,
                        int nullable, int charsetForm) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Columns keep the order they are added in, so the first added is position 1.
    s.columns.push_back({name, type, size, precision, scale, static_cast<ub1>(nullable), static_cast<ub1>(charsetForm)});
}

void ocistub_add_row(const char* const* cells, int count) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::optional<std::string>> row;
    // OCIStmtFetch2 reads a cell for each defined position with at(), so a row shorter than the
    // defined positions throws there.
    for (int i = 0; i < count; ++i) row.push_back(cells[i] != nullptr ? std::optional<std::string>(cells[i]) : std::nullopt);
    s.rows.push_back(std::move(row));
}

// The value is reported as the row count of every statement until reset.
void ocistub_set_row_count(unsigned n) { state().rowCount = n; }

void ocistub_fail(const char* function, int code, const char* message) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A second call for the same function replaces the pending failure.
    s.failures[function] = {code, message};
}

int ocistub_live_handles() { return state().live; }

// ---- OCI -----------------------------------------------------------------------------

sword OCIEnvNlsCreate(OCIEnv** envhpp, ub4 mode, void*, void* (*)(void*, size_t), void* (*)(void*, void*, size_t),
                      void (*)(void*, void*), size_t, void**, ub2 charset, ub2 ncharset) {
    std::lock_guard lock(state().mutex);
    // The environment is a plain Handle that counts as live. It is the one handle left after a
    // connect fails in its session settings.
    record("OCIEnvNlsCreate mode=" + std::to_string(mode) + " charset=" + std::to_string(charset) +
           " ncharset=" + std::to_string(ncharset));
    *envhpp = reinterpret_cast<OCIEnv*>(make<Handle>(OCI_HTYPE_ENV));
    return OCI_SUCCESS;
}

sword OCIHandleAlloc(const void*, void** hndlpp, ub4 type, size_t, void**) {
    std::lock_guard lock(state().mutex);
    // Error and session handles get their own types because failing and OCIAttrSet write into
    // them. Statements are made by OCIStmtPrepare2 instead.
    switch (type) {
        case OCI_HTYPE_ERROR: *hndlpp = make<ErrorHandle>(type); break;
        case OCI_HTYPE_SESSION: *hndlpp = make<SessionHandle>(type); break;
        default: *hndlpp = make<Handle>(type); break;
    }
    return OCI_SUCCESS;
}

sword OCIHandleFree(void* hndlp, ub4) {
    std::lock_guard lock(state().mutex);
    destroy(hndlp);
    return OCI_SUCCESS;
}

sword OCIDescriptorAlloc(const void*, void** descpp, ub4 type, size_t, void**) {
    std::lock_guard lock(state().mutex);
    // Every descriptor that is not a LOB becomes a DateTimeHandle that remembers its type.
    if (type == OCI_DTYPE_LOB) {
        *descpp = make<LobHandle>(type);
    } else {
        *descpp = make<DateTimeHandle>(type);
    }
    return OCI_SUCCESS;
}

sword OCIDescriptorFree(void* descp, ub4) {
    std::lock_guard lock(state().mutex);
    destroy(descp);
    return OCI_SUCCESS;
}

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText*, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4) {
    auto* e = static_cast<ErrorHandle*>(hndlp);
    // Only record 1 exists. The text is written as ORA-, the code padded to five digits, a colon
    // and space, the message and a newline, cut to bufsiz by snprintf.
    if (recordno != 1 || e->code == 0) return OCI_NO_DATA;
    *errcodep = e->code;
    std::snprintf(reinterpret_cast<char*>(bufp), bufsiz, "ORA-%05d: %s\n", e->code, e->message.c_str());
    return OCI_SUCCESS;
}

sword OCIServerAttach(OCIServer*, OCIError* errhp, const OraText* dblink, sb4 dblinkLen, ub4) {
    std::lock_guard lock(state().mutex);
    // The connect string is logged with its given length, for example db.example:1521/ORCLPDB1.
    record("OCIServerAttach " + std::string(reinterpret_cast<const char*>(dblink), static_cast<size_t>(dblinkLen)));
    return failing("OCIServerAttach", errhp) ? OCI_ERROR : OCI_SUCCESS;
}

sword OCIServerDetach(OCIServer*, OCIError*, ub4) {
    std::lock_guard lock(state().mutex);
    record("OCIServerDetach");
    return OCI_SUCCESS;
}

sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError*) {
    std::lock_guard lock(state().mutex);
    // Username and password are copied with the size given, not up to a terminator.
    if (trghndltyp == OCI_HTYPE_SESSION) {
        auto* s = static_cast<SessionHandle*>(trgthndlp);
        const std::string v(static_cast<const char*>(attributep), size);
        if (attrtype == OCI_ATTR_USERNAME) s->user = v;
        if (attrtype == OCI_ATTR_PASSWORD) s->password = v;
    }
    // Only the call timeout and the prefetch count are logged; every other attribute is accepted
    // silently.
    if (trghndltyp == OCI_HTYPE_SVCCTX && attrtype == OCI_ATTR_CALL_TIMEOUT)
        record("call timeout " + std::to_string(*static_cast<ub4*>(attributep)));
    if (trghndltyp == OCI_HTYPE_STMT && attrtype == OCI_ATTR_PREFETCH_ROWS)
        record("prefetch rows " + std::to_string(*static_cast<ub4*>(attributep)));
    return OCI_SUCCESS;
}

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype, OCIError*) {
    std::lock_guard lock(state().mutex);
    if (trghndltyp == OCI_HTYPE_STMT) {
        const auto* st = static_cast<const StatementHandle*>(trgthndlp);
        switch (attrtype) {
            // Non-select statements always report 8.
            case OCI_ATTR_STMT_TYPE: *static_cast<ub2*>(attributep) = st->select ? OCI_STMT_SELECT : 8; break;
            // The parameter count and row count are global, so every statement reports the
            // scripted columns and row count.
            case OCI_ATTR_PARAM_COUNT: *static_cast<ub4*>(attributep) = static_cast<ub4>(state().columns.size()); break;
            case OCI_ATTR_ROW_COUNT: *static_cast<ub4*>(attributep) = state().rowCount; break;
            default: return OCI_ERROR;
        }
        return OCI_SUCCESS;
    }
    if (trghndltyp == OCI_DTYPE_PARAM) {
        const Column& c = static_cast<const ParamHandle*>(trgthndlp)->column;
        switch (attrtype) {
            case OCI_ATTR_NAME:
                *static_cast<const OraText**>(attributep) = reinterpret_cast<const OraText*>(c.name.c_str());
                *sizep = static_cast<ub4>(c.name.size());
                break;
            case OCI_ATTR_DATA_TYPE: *static_cast<ub2*>(attributep) = c.type; break;
            case OCI_ATTR_DATA_SIZE: *static_cast<ub2*>(attributep) = c.size; break;
            case OCI_ATTR_PRECISION: *static_cast<sb2*>(attributep) = c.precision; break;
            case OCI_ATTR_SCALE: *static_cast<sb1*>(attributep) = c.scale; break;
            case OCI_ATTR_IS_NULL: *static_cast<ub1*>(attributep) = c.nullable; break;
            case OCI_ATTR_CHARSET_FORM: *static_cast<ub1*>(attributep) = c.charsetForm; break;
            // CHAR_USED is always 1 and CHAR_SIZE equals DATA_SIZE, so lengths read as characters.
            case OCI_ATTR_CHAR_USED: *static_cast<ub1*>(attributep) = 1; break;
            case OCI_ATTR_CHAR_SIZE: *static_cast<ub2*>(attributep) = c.size; break;
            default: return OCI_ERROR;
        }
        return OCI_SUCCESS;
    }
    return OCI_ERROR;
}

sword OCISessionBegin(OCISvcCtx*, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4) {
    std::lock_guard lock(state().mutex);
    const auto* s = reinterpret_cast<const SessionHandle*>(usrhp);
    // The credentials type is logged so tests can check how the backend logs on.
    record("OCISessionBegin user=" + s->user + " password=" + s->password + " credentials=" + std::to_string(credt));
    return failing("OCISessionBegin", errhp) ? OCI_ERROR : OCI_SUCCESS;
}

sword OCISessionEnd(OCISvcCtx*, OCIError*, OCISession*, ub4) {
    std::lock_guard lock(state().mutex);
    record("OCISessionEnd");
    return OCI_SUCCESS;
}

sword OCIStmtPrepare2(OCISvcCtx*, OCIStmt** stmthp, OCIError* errhp, const OraText* stmttext, ub4 stmtLen,
                      const OraText*, ub4, ub4 language, ub4) {
    std::lock_guard lock(state().mutex);
    std::string sql(reinterpret_cast<const char*>(stmttext), stmtLen);
    record("OCIStmtPrepare2 " + sql + (language == OCI_NTV_SYNTAX ? "" : " (not native syntax)"));
    // A scripted failure returns before any statement handle is made, so nothing is left to free.
    if (failing("OCIStmtPrepare2", errhp)) return OCI_ERROR;
    auto* st = make<StatementHandle>(OCI_HTYPE_STMT);
    // Queries starting with WITH are treated as selects too.
    st->select = startsWithWord(sql, "SELECT") || startsWithWord(sql, "WITH");
    st->sql = std::move(sql);
    *stmthp = reinterpret_cast<OCIStmt*>(st);
    return OCI_SUCCESS;
}

sword OCIStmtRelease(OCIStmt* stmthp, OCIError*, const OraText*, ub4, ub4) {
    std::lock_guard lock(state().mutex);
    record("OCIStmtRelease");
    // Binds and defines refer to caller buffers, so freeing the statement frees nothing else.
    destroy(stmthp);
    return OCI_SUCCESS;
}

sword OCIStmtExecute(OCISvcCtx*, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4, const OCISnapshot*, OCISnapshot*,
                     ub4 mode) {
    std::lock_guard lock(state().mutex);
    auto* st = reinterpret_cast<StatementHandle*>(stmtp);
    record("OCIStmtExecute iters=" + std::to_string(iters) + " mode=" + std::to_string(mode));
    // Bind values are logged before the failure check and before outputs are written, so out binds
    // show what they were bound with.
    for (const auto& b : st->binds)
        record("  " + (b.name.empty() ? "#" + std::to_string(b.position) : ":" + b.name) + " = " + describeBind(b));
    if (failing("OCIStmtExecute", errhp)) return OCI_ERROR;
    // A select with a non-zero iteration count fails with error 24333 after any scripted failure.
    if (st->select && iters != 0) {
        auto* e = reinterpret_cast<ErrorHandle*>(errhp);
        e->code = 24333;
        e->message = "zero iteration count";
        return OCI_ERROR;
    }
    // Re-executing a statement starts its fetch from the first scripted row again.
    st->nextRow = 0;
    // Outputs reach only named binds, including input binds whose name has a scripted output;
    // positional binds never receive them.
    for (auto& b : st->binds) {
        if (auto it = state().outputs.find(b.name); !b.name.empty() && it != state().outputs.end())
            writeOutput(b, it->second);
    }
    return OCI_SUCCESS;
}

sword OCIStmtFetch2(OCIStmt* stmthp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4, ub4) {
    std::lock_guard lock(state().mutex);
    auto* st = reinterpret_cast<StatementHandle*>(stmthp);
    record("OCIStmtFetch2 rows=" + std::to_string(nrows) + " orientation=" + std::to_string(orientation));
    if (failing("OCIStmtFetch2", errhp)) return OCI_ERROR;
    // Each call yields one row, whatever nrows says, and returns OCI_NO_DATA after the last
    // scripted row.
    if (st->nextRow >= state().rows.size()) return OCI_NO_DATA;
    const auto& row = state().rows[st->nextRow++];
    for (auto& [position, d] : st->defines) fillDefine(d, row.at(position - 1));
    return OCI_SUCCESS;
}

sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindpp, OCIError*, const OraText* placeholder, sb4 placehLen, void* valuep,
                    sb4 valueSz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4, ub4*, ub4) {
    std::lock_guard lock(state().mutex);
    std::string name(reinterpret_cast<const char*>(placeholder), static_cast<size_t>(placehLen));
    record("OCIBindByName " + name + " dty=" + std::to_string(dty) + " size=" + std::to_string(valueSz) +
           (alenp != nullptr ? " with length" : ""));
    // The log keeps the placeholder as given, colon included, while the stored name drops the
    // colon and is upper-cased.
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    auto* st = reinterpret_cast<StatementHandle*>(stmtp);
    st->binds.push_back({upper(name), 0, valuep, valueSz, dty, static_cast<sb2*>(indp), alenp, rcodep});
    *bindpp = nullptr;
    return OCI_SUCCESS;
}

sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindpp, OCIError*, ub4 position, void* valuep, sb4 valueSz, ub2 dty,
                   void* indp, ub2* alenp, ub2* rcodep, ub4, ub4*, ub4) {
    std::lock_guard lock(state().mutex);
    // The stub reads the length pointer of a positional bind but does not mention it in the log.
    record("OCIBindByPos " + std::to_string(position) + " dty=" + std::to_string(dty) + " size=" + std::to_string(valueSz));
    auto* st = reinterpret_cast<StatementHandle*>(stmtp);
    st->binds.push_back({"", position, valuep, valueSz, dty, static_cast<sb2*>(indp), alenp, rcodep});
    *bindpp = nullptr;
    return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError*, ub4 position, void* valuep, sb4 valueSz, ub2 dty,
                     void* indp, ub2* rlenp, ub2* rcodep, ub4) {
    std::lock_guard lock(state().mutex);
    record("OCIDefineByPos " + std::to_string(position) + " dty=" + std::to_string(dty));
    auto* st = reinterpret_cast<StatementHandle*>(stmtp);
    // Defining a position again replaces the earlier define.
    st->defines[position] = {valuep, valueSz, dty, static_cast<sb2*>(indp), rlenp, rcodep};
    *defnpp = nullptr;
    return OCI_SUCCESS;
}

sword OCIParamGet(const void*, ub4, OCIError*, void** parmdpp, ub4 pos) {
    std::lock_guard lock(state().mutex);
    // Positions are 1-based; 0 or anything past the scripted columns fails.
    if (pos == 0 || pos > state().columns.size()) return OCI_ERROR;
    // The descriptor counts as live until the caller frees it with OCIDescriptorFree.
    auto* p = make<ParamHandle>(OCI_DTYPE_PARAM);
    p->column = state().columns[pos - 1];
    *parmdpp = p;
    return OCI_SUCCESS;
}

sword OCITransCommit(OCISvcCtx*, OCIError* errhp, ub4) {
    std::lock_guard lock(state().mutex);
    record("OCITransCommit");
    // Commit can be scripted to fail; rollback always succeeds.
    return failing("OCITransCommit", errhp) ? OCI_ERROR : OCI_SUCCESS;
}

sword OCITransRollback(OCISvcCtx*, OCIError*, ub4) {
    std::lock_guard lock(state().mutex);
    record("OCITransRollback");
    return OCI_SUCCESS;
}

sword OCIPing(OCISvcCtx*, OCIError* errhp, ub4) {
    std::lock_guard lock(state().mutex);
    record("OCIPing");
    return failing("OCIPing", errhp) ? OCI_ERROR : OCI_SUCCESS;
}

// Hands a LOB out in pieces of at most 1000 bytes, so that readers must poll.
sword OCILobRead2(OCISvcCtx*, OCIError*, OCILobLocator* locp, oraub8* byteAmtp, oraub8*, oraub8 offset, void* bufp,
                  oraub8 bufl, ub1 piece, void*, OCICallbackLobRead2, ub2, ub1 csfrm) {
    std::lock_guard lock(state().mutex);
    // The read position is a single static, so only one LOB read can run at a time.
    static size_t position = 0;
    auto* lob = reinterpret_cast<LobHandle*>(locp);
    if (piece == OCI_FIRST_PIECE) {
        // OCI offsets are 1-based, hence the minus one.
        position = offset - 1;
        record("OCILobRead2 form=" + std::to_string(csfrm));
    }
    // Example: a 4500-byte LOB with a large buffer comes out as four pieces of 1000 bytes and one
    // of 500, the last returning OCI_SUCCESS. An empty LOB returns OCI_SUCCESS at once with zero
    // bytes.
    const size_t n = std::min<size_t>({lob->data.size() - position, static_cast<size_t>(bufl), size_t{1000}});
    std::memcpy(bufp, lob->data.data() + position, n);
    position += n;
    *byteAmtp = n;
    return position < lob->data.size() ? OCI_NEED_DATA : OCI_SUCCESS;
}

sword OCIDateTimeGetDate(void*, OCIError*, const OCIDateTime* date, sb2* yr, ub1* mnth, ub1* dy) {
    // No lock and no log: these read only the descriptor the fetch already filled.
    const auto* dt = reinterpret_cast<const DateTimeHandle*>(date);
    *yr = static_cast<sb2>(dt->year);
    *mnth = static_cast<ub1>(dt->month);
    *dy = static_cast<ub1>(dt->day);
    return OCI_SUCCESS;
}

sword OCIDateTimeGetTime(void*, OCIError*, OCIDateTime* datetime, ub1* hr, ub1* mm, ub1* ss, ub4* fsec) {
    const auto* dt = reinterpret_cast<const DateTimeHandle*>(datetime);
    *hr = static_cast<ub1>(dt->hour);
    *mm = static_cast<ub1>(dt->minute);
    *ss = static_cast<ub1>(dt->second);
    *fsec = dt->fraction;
    return OCI_SUCCESS;
}

sword OCIDateTimeGetTimeZoneOffset(void*, OCIError*, const OCIDateTime* datetime, sb1* hr, sb1* mm) {
    const auto* dt = reinterpret_cast<const DateTimeHandle*>(datetime);
    // Only descriptors allocated as plain timestamps are refused; the zone-carrying kinds report
    // their offset.
    if (dt->type == OCI_DTYPE_TIMESTAMP) return OCI_ERROR;  // no zone to report
    *hr = static_cast<sb1>(dt->tzHour);
    *mm = static_cast<sb1>(dt->tzMinute);
    return OCI_SUCCESS;
}

}  // extern "C"

// The stub's entry points must have exactly the signatures the backend declares.
#define LUMO_STUB_MATCHES(name) static_assert(std::is_same_v<decltype(name), name##Fn>, #name " differs")
// Each assertion compares a stub function's type with the backend's type of the same name with Fn
// appended, so a mismatch stops the build.
LUMO_STUB_MATCHES(OCIEnvNlsCreate);
LUMO_STUB_MATCHES(OCIHandleAlloc);
LUMO_STUB_MATCHES(OCIHandleFree);
LUMO_STUB_MATCHES(OCIDescriptorAlloc);
LUMO_STUB_MATCHES(OCIDescriptorFree);
LUMO_STUB_MATCHES(OCIErrorGet);
LUMO_STUB_MATCHES(OCIServerAttach);
LUMO_STUB_MATCHES(OCIServerDetach);
LUMO_STUB_MATCHES(OCIAttrSet);
LUMO_STUB_MATCHES(OCIAttrGet);
LUMO_STUB_MATCHES(OCISessionBegin);
LUMO_STUB_MATCHES(OCISessionEnd);
LUMO_STUB_MATCHES(OCIStmtPrepare2);
LUMO_STUB_MATCHES(OCIStmtRelease);
LUMO_STUB_MATCHES(OCIStmtExecute);
LUMO_STUB_MATCHES(OCIStmtFetch2);
LUMO_STUB_MATCHES(OCIBindByName);
LUMO_STUB_MATCHES(OCIBindByPos);
LUMO_STUB_MATCHES(OCIDefineByPos);
LUMO_STUB_MATCHES(OCIParamGet);
LUMO_STUB_MATCHES(OCITransCommit);
LUMO_STUB_MATCHES(OCITransRollback);
LUMO_STUB_MATCHES(OCIPing);
LUMO_STUB_MATCHES(OCILobRead2);
LUMO_STUB_MATCHES(OCIDateTimeGetDate);
LUMO_STUB_MATCHES(OCIDateTimeGetTime);
LUMO_STUB_MATCHES(OCIDateTimeGetTimeZoneOffset);
