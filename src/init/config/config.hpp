#pragma once
// config.json: the HTTP port, the repository (`KVEL`) and the data sources.
//
// Decoding follows the rules the platform's configuration files have always had:
// key names match fields without regard to letter case, unknown keys are ignored, a
// missing key leaves the field empty, and a value of the wrong JSON type for a typed
// field is an error. Ports of connection settings keep the JSON value as decoded,
// because each dialect accepts different kinds (see init/db).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumo::init::config {

// A JSON value kept as decoded, for settings whose accepted kinds depend on the user.
struct JsonScalar {
    enum class Kind { Absent, Number, Text, Other };
    Kind kind = Kind::Absent;
    double number = 0;
    std::string text;       // Text: the string; Other: the JSON kind ("bool", "array", "object")

    static JsonScalar ofNumber(double v) { return {Kind::Number, v, {}}; }
    static JsonScalar ofText(std::string v) { return {Kind::Text, 0, std::move(v)}; }
    static JsonScalar ofOther(std::string kind) { return {Kind::Other, 0, std::move(kind)}; }
};

// Default of a data source's maxBufferedResultBytes.
inline constexpr int64_t kDefaultMaxBufferedResultBytes = int64_t{64} << 20;

struct DBSettings {
    std::string name;
    std::string dbType;
    std::string login;
    std::string password;
    std::string host;
    JsonScalar port;
    std::string dbName;
    int64_t minCons = 0;
    int64_t maxCons = 0;
    std::map<std::string, std::string> runtimeOptions;
    std::map<std::string, std::string> connOptions;
    // Memory for the unread rows of a result that a later statement on the same
    // connection displaces (backends with one open cursor per connection).
    int64_t maxBufferedResultBytes = kDefaultMaxBufferedResultBytes;
};

// Settings of the HTTP side. Only `port` is required; the limits have generous
// defaults and exist so that one client cannot exhaust the server.
struct AppSettings {
    std::string port;
    std::string address;                        // listen address; empty: every interface
    int64_t maxBodyBytes = 64ll << 20;          // a JSON or form body; larger → 413
    int64_t maxHeaderBytes = 1ll << 20;         // a request head; larger → 431
    int64_t maxMultipartBytes = 1ll << 30;      // a page submission (multipart body); larger → 413
    int64_t maxUploadFileBytes = 256ll << 20;   // one uploaded file; larger → 413
    int64_t multipartMemoryBytes = 32ll << 20;  // a submission's fields and files held in memory
    int64_t maxMultipartParts = 10000;          // fields and files of a submission; more → 413
    int64_t chunkExtensionBytes = 16 << 10;     // chunk extensions of one request; more → 413
    int64_t trailerBytes = 16 << 10;            // trailer of a chunked body; more → 431
    int64_t readHeaderTimeoutSeconds = 30;      // time to receive a request head
    int64_t bodyTimeoutSeconds = 30;            // a request body without progress
    int64_t writeTimeoutSeconds = 60;           // an answer the client does not read
    int64_t idleTimeoutSeconds = 120;           // keep-alive connection without a request
    int64_t maxConnections = 50000;             // open connections; more are refused
    int64_t workerThreads = 32;                 // handlers running at once
    bool debugTraceAllowed = true;              // requests may switch the trace on
    bool secureCookies = false;                 // the server is reached over HTTPS
    std::vector<std::string> trustedProxies;    // empty: proxy headers are taken from anyone
    int64_t restTimeoutSeconds = 300;           // an outgoing REST call, start to end
    int64_t restMaxResponseBytes = 64ll << 20;  // the largest REST answer read
    int64_t reportServerTimeoutSeconds = 300;   // one call of the report server, start to end
    int64_t reportServerMaxResponseBytes = 256ll << 20;  // the largest spreadsheet read from it
    int64_t poolAcquireTimeoutSeconds = 30;     // waiting for a free repository connection
    int64_t connectTimeoutSeconds = 30;         // opening one database connection
    int64_t statementTimeoutSeconds = 300;      // one statement on the repository or a data source
    int64_t traceQueueLines = 10000;            // request-trace lines waiting to be written
    int64_t sessionIdleTimeoutMinutes = 30;     // idle timeout of sessions without IDLE_TIMEOUT
    std::string webFolder;                      // files served under "/"; empty: none
};

struct Conf {
    AppSettings app;
    std::vector<DBSettings> datasources;
    DBSettings KVEL;
};

// Reads and decodes `fileName`. Errors: "error read configuration from '<file>': <cause>".
Conf ParseConfig(const std::string& fileName);
// Decodes configuration text (the part of ParseConfig after reading the file).
Conf DecodeConfig(const std::string& text);

}  // namespace lumo::init::config
