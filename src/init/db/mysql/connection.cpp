#include "init/db/mysql/connection.hpp"

#include <mysql.h>

#include <mutex>

namespace lumo::init::db::mysql {

namespace {

// Statements kept prepared per connection; the least recently used one is closed
// when another is needed.
constexpr size_t kStatementCacheSize = 16;

// Native-password accounts are refused: the client offers only these methods, and
// starts with ed25519 because MariaDB servers announce native-password in their
// greeting (a client that restricts without a default of its own refuses everyone).
constexpr const char* kAllowedAuth = "client_ed25519,caching_sha2_password,sha256_password";
constexpr const char* kAllowedAuthWithCleartext =
    "client_ed25519,caching_sha2_password,sha256_password,mysql_clear_password";
constexpr const char* kDefaultAuth = "client_ed25519";

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

void setOption(MYSQL* m, mysql_option option, const void* value) {
    if (mysql_optionsv(m, option, value) != 0) throwClientError(m);
}

void setTimeout(MYSQL* m, mysql_option option, std::chrono::seconds value) {
    if (value.count() <= 0) return;
    unsigned seconds = static_cast<unsigned>(value.count());
    setOption(m, option, &seconds);
}

void setTls(MYSQL* m, ClientSettings::Tls tls) {
    if (tls == ClientSettings::Tls::Off) return;
    // Any TLS setting makes the client use TLS when the server offers it; enforcing
    // refuses a server that does not.
    if (mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) throwClientError(m);
    if (tls == ClientSettings::Tls::Preferred) return;
    my_bool on = 1;
    setOption(m, MYSQL_OPT_SSL_ENFORCE, &on);
    my_bool verify = tls == ClientSettings::Tls::Required ? 1 : 0;
    setOption(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
}

}  // namespace

Connection::Connection(const ClientSettings& s) {
    initLibraryOnce();
    mysql_ = mysql_init(nullptr);
    if (mysql_ == nullptr) throw core::Error("mysql: out of memory");
    try {
        unsigned protocol = MYSQL_PROTOCOL_TCP;
        setOption(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
        setOption(mysql_, MYSQL_SET_CHARSET_NAME, s.charset.c_str());
        setTimeout(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, s.connectTimeout);
        setTimeout(mysql_, MYSQL_OPT_READ_TIMEOUT, s.readTimeout);
        setTimeout(mysql_, MYSQL_OPT_WRITE_TIMEOUT, s.writeTimeout);
        setTls(mysql_, s.tls);
        if (s.maxAllowedPacket > 0) {
            unsigned long packet = static_cast<unsigned long>(s.maxAllowedPacket);
            setOption(mysql_, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
        }
        if (s.allowCleartextPasswords) {
            my_bool on = 1;
            setOption(mysql_, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &on);
        }
        if (!s.serverPublicKey.empty()) setOption(mysql_, MYSQL_SERVER_PUBLIC_KEY, s.serverPublicKey.c_str());
        for (const auto& [name, value] : s.connectionAttributes) {
            if (mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_ATTR_ADD, name.c_str(), value.c_str()) != 0)
                throwClientError(mysql_);
        }
        // The client library always reports itself as _client_name when it connects,
        // overriding any value set here; program_name is the attribute that names the
        // application to the server's tools.
        if (mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", "lumo") != 0) throwClientError(mysql_);
        setOption(mysql_, MARIADB_OPT_RESTRICTED_AUTH, s.allowCleartextPasswords ? kAllowedAuthWithCleartext : kAllowedAuth);
        setOption(mysql_, MYSQL_DEFAULT_AUTH, kDefaultAuth);
        const char* database = s.database.empty() ? nullptr : s.database.c_str();
        if (mysql_real_connect(mysql_, s.host.c_str(), s.user.c_str(), s.password.c_str(), database, s.port, nullptr,
                               s.clientFoundRows ? CLIENT_FOUND_ROWS : 0) == nullptr) {
            throwClientError(mysql_);
        }
        // The client does not insist on TLS by itself when it skips the certificate
        // check; a plain connection is then refused here.
        if ((s.tls == ClientSettings::Tls::Required || s.tls == ClientSettings::Tls::SkipVerify) &&
            mysql_get_ssl_cipher(mysql_) == nullptr) {
            throw core::Error("mysql: the server offers no TLS, which the data source's tls option requires");
        }
        setUpSession(s);
    } catch (...) {
        mysql_close(mysql_);
        throw;
    }
}

Connection::~Connection() {
    statements_.clear();  // statements close before their connection
    mysql_close(mysql_);
}

template <class F>
auto Connection::guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const MysqlError& e) {
        if (connectionLost(e.code())) broken_ = true;
        throw;
    }
}

void Connection::runText(const std::string& sql) {
    guarded([&] {
        if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) throwClientError(mysql_);
        // Statements run this way return no rows; a result would block the connection.
        if (MYSQL_RES* r = mysql_store_result(mysql_)) mysql_free_result(r);
    });
}

void Connection::setUpSession(const ClientSettings& s) {
    if (s.collation) runText("SET NAMES " + s.charset + " COLLATE " + *s.collation);
    if (const std::string set = setStatement(s.sessionVariables); !set.empty()) runText(set);
    if (s.statementTimeout.count() > 0) {
        const auto secs = s.statementTimeout.count();
        try {
            runText("SET SESSION max_statement_time=" + std::to_string(secs));
        } catch (const MysqlError& e) {
            constexpr unsigned kUnknownSystemVariable = 1193;
            if (e.code() != kUnknownSystemVariable) throw;
            runText("SET SESSION max_execution_time=" + std::to_string(secs * 1000));
        }
    }
    // The server's packet limit, so that an oversized value is refused here with a
    // clear message instead of the server dropping the connection.
    auto rows = query("SELECT @@max_allowed_packet", {});
    if (rows->next()) {
        auto v = rows->values();
        if (auto* n = v.at(0).get<std::int64_t>()) maxPacket_ = static_cast<uint64_t>(*n);
        if (auto* n = v.at(0).get<std::uint64_t>()) maxPacket_ = *n;
    }
    rows->close();
    // A smaller limit of the client's own is the one that counts.
    if (s.maxAllowedPacket > 0 && (maxPacket_ == 0 || s.maxAllowedPacket < maxPacket_)) maxPacket_ = s.maxAllowedPacket;
}

void Connection::begin() { runText("START TRANSACTION"); }
void Connection::commit() { runText("COMMIT"); }
void Connection::rollback() { runText("ROLLBACK"); }

std::shared_ptr<Statement> Connection::statementFor(const std::string& sql) {
    for (auto it = statements_.begin(); it != statements_.end(); ++it) {
        if ((*it)->sql() != sql || (*it)->busy()) continue;
        statements_.splice(statements_.begin(), statements_, it);
        return statements_.front();
    }
    auto stmt = std::make_shared<Statement>(mysql_, sql);
    statements_.push_front(stmt);
    if (statements_.size() > kStatementCacheSize) {
        for (auto it = std::prev(statements_.end()); it != statements_.begin(); --it) {
            if ((*it)->busy()) continue;  // its rows are still open; it closes with them
            statements_.erase(it);
            break;
        }
    }
    return stmt;
}

void Connection::checkPacketSize(const xsql::BindValues& args) const {
    if (maxPacket_ == 0) return;
    uint64_t total = 0;
    for (const auto& a : args) {
        if (auto* t = a.value.get<std::string>()) total += t->size();
        if (auto* b = a.value.get<xsql::Bytes>()) total += b->data.size();
    }
    if (total > maxPacket_) {
        throw core::Error("packet for query is too large: " + std::to_string(total) +
                          " bytes of values, the server's max_allowed_packet is " + std::to_string(maxPacket_));
    }
}

std::shared_ptr<Statement> Connection::execute(const std::string& sql, const xsql::BindValues& args) {
    checkPacketSize(args);
    return guarded([&] {
        auto stmt = statementFor(sql);
        stmt->execute(args);
        return stmt;
    });
}

std::unique_ptr<xsql::Rows> Connection::query(const std::string& sql, const xsql::BindValues& args) {
    return execute(sql, args)->rows();
}

int64_t Connection::exec(const std::string& sql, const xsql::BindValues& args) {
    auto stmt = execute(sql, args);
    const int64_t n = stmt->affectedRows();
    stmt->freeResult();
    return n;
}

std::vector<sql::ColumnDescription> Connection::describe(const std::string& sql, const xsql::BindValues& args) {
    auto stmt = execute(sql, args);
    auto columns = stmt->describe();
    stmt->freeResult();
    return columns;
}

// The client cannot bound a single round trip after connecting; the limit is kept by
// whoever waits for the answer (the pool's start-up check runs the ping on a helper
// thread) and by the read timeout configured for the data source.
bool Connection::ping(std::chrono::milliseconds) {
    if (broken_) return false;
    if (mysql_ping(mysql_) == 0) return true;
    if (connectionLost(mysql_errno(mysql_))) broken_ = true;
    return false;
}

}  // namespace lumo::init::db::mysql
