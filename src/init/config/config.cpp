/*
 * Turns config.json text into a Conf. DecodeConfig parses the text with nlohmann::json and hands
 * the root object to decodeObject with one decoder per key. Each decoder writes by reference
 * straight into the Conf being built. Once every key is decoded, checkLimits validates the app
 * settings, so a Conf is returned only when all of them are in range. ParseConfig reads the file
 * first and wraps open, read and decoding errors in one prefix naming the file.
 */
#include "init/config/config.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/error.hpp"
#include "core/json_decode.hpp"
#include "core/os_error.hpp"

namespace lumo::init::config {

namespace {

using nlohmann::json;
using core::Error;
using namespace core::json;

// The lambda keeps a reference to `out`, so the target must outlive the decoding call. Numbers are
// stored as double, so 5432 and 5432.0 decode alike; any other non-string value records only its
// kind name, and no wrong kind raises an error here.
Field scalarField(const char* name, JsonScalar& out) {
    return {name, [&out](const json& v, const std::string&) {
                if (v.is_number()) out = JsonScalar::ofNumber(v.get<double>());
                else if (v.is_string()) out = JsonScalar::ofText(v.get<std::string>());
                else out = JsonScalar::ofOther(kindName(v));
            }};
}

// Serves both the KVEL object and each element of datasources; keys absent from the JSON keep the
// defaults already in `s`.
void decodeDBSettings(const json& v, const std::string& path, DBSettings& s) {
    decodeObject(v, path,
                 {stringField("name", s.name), stringField("dbType", s.dbType), stringField("login", s.login),
                  stringField("password", s.password), stringField("host", s.host), scalarField("port", s.port),
                  stringField("dbName", s.dbName), intField("minCons", s.minCons), intField("maxCons", s.maxCons),
                  stringMapField("runtimeOptions", s.runtimeOptions), stringMapField("connOptions", s.connOptions),
                  intField("maxBufferedResultBytes", s.maxBufferedResultBytes)},
                 "DBSettings");
}

void decodeApp(const json& v, const std::string& path, AppSettings& a) {
    decodeObject(v, path,
                 {stringField("port", a.port), stringField("address", a.address),
                  intField("maxBodyBytes", a.maxBodyBytes), intField("maxHeaderBytes", a.maxHeaderBytes),
                  intField("maxMultipartBytes", a.maxMultipartBytes),
                  intField("maxUploadFileBytes", a.maxUploadFileBytes),
                  intField("multipartMemoryBytes", a.multipartMemoryBytes),
                  intField("maxMultipartParts", a.maxMultipartParts),
                  intField("chunkExtensionBytes", a.chunkExtensionBytes), intField("trailerBytes", a.trailerBytes),
                  intField("readHeaderTimeoutSeconds", a.readHeaderTimeoutSeconds),
                  intField("bodyTimeoutSeconds", a.bodyTimeoutSeconds),
                  intField("writeTimeoutSeconds", a.writeTimeoutSeconds),
                  intField("idleTimeoutSeconds", a.idleTimeoutSeconds), intField("maxConnections", a.maxConnections),
                  intField("workerThreads", a.workerThreads),
                  boolField("debugTraceAllowed", a.debugTraceAllowed), boolField("secureCookies", a.secureCookies),
                  stringListField("trustedProxies", a.trustedProxies),
                  intField("restTimeoutSeconds", a.restTimeoutSeconds),
                  intField("restMaxResponseBytes", a.restMaxResponseBytes),
                  intField("reportServerTimeoutSeconds", a.reportServerTimeoutSeconds),
                  intField("reportServerMaxResponseBytes", a.reportServerMaxResponseBytes),
                  intField("poolAcquireTimeoutSeconds", a.poolAcquireTimeoutSeconds),
                  intField("connectTimeoutSeconds", a.connectTimeoutSeconds),
                  intField("statementTimeoutSeconds", a.statementTimeoutSeconds),
                  intField("traceQueueLines", a.traceQueueLines),
                  intField("sessionIdleTimeoutMinutes", a.sessionIdleTimeoutMinutes),
                  stringField("webFolder", a.webFolder)},
                 "App");
}

// A setting above `max` would overflow where it becomes a duration or a count.
void checkLimits(const AppSettings& a) {
    // Zero and negative values are rejected for every setting checked here, timeouts included.
    auto within = [](int64_t v, const char* name, int64_t max) {
        if (v <= 0) throw Error(std::string("app.") + name + " must be greater than 0");
        if (v > max) throw Error(std::string("app.") + name + " must not be greater than " + std::to_string(max));
    };
    // 366 days, 31,622,400 seconds: the cap for every seconds setting. The session timeout uses it
    // divided by 60, that is 527,040 minutes.
    constexpr int64_t kYearSeconds = 366ll * 24 * 3600;
    // For these settings only positivity is checked.
    constexpr int64_t kAny = std::numeric_limits<int64_t>::max();
    within(a.maxBodyBytes, "maxBodyBytes", kAny);
    within(a.maxMultipartBytes, "maxMultipartBytes", kAny);
    within(a.maxUploadFileBytes, "maxUploadFileBytes", kAny);
    within(a.multipartMemoryBytes, "multipartMemoryBytes", kAny);
    within(a.maxMultipartParts, "maxMultipartParts", kAny);
    // The head limit is handed to the HTTP parser as a 32-bit count.
    within(a.maxHeaderBytes, "maxHeaderBytes", int64_t(UINT32_MAX));
    within(a.chunkExtensionBytes, "chunkExtensionBytes", kAny);
    within(a.trailerBytes, "trailerBytes", kAny);
    within(a.readHeaderTimeoutSeconds, "readHeaderTimeoutSeconds", kYearSeconds);
    within(a.bodyTimeoutSeconds, "bodyTimeoutSeconds", kYearSeconds);
    within(a.writeTimeoutSeconds, "writeTimeoutSeconds", kYearSeconds);
    within(a.idleTimeoutSeconds, "idleTimeoutSeconds", kYearSeconds);
    within(a.maxConnections, "maxConnections", 100000000);
    within(a.workerThreads, "workerThreads", 100000);
    within(a.restTimeoutSeconds, "restTimeoutSeconds", kYearSeconds);
    within(a.restMaxResponseBytes, "restMaxResponseBytes", kAny);
    within(a.reportServerTimeoutSeconds, "reportServerTimeoutSeconds", kYearSeconds);
    within(a.reportServerMaxResponseBytes, "reportServerMaxResponseBytes", kAny);
    within(a.poolAcquireTimeoutSeconds, "poolAcquireTimeoutSeconds", kYearSeconds);
    within(a.connectTimeoutSeconds, "connectTimeoutSeconds", kYearSeconds);
    // statement_timeout is an int of milliseconds on the server.
    within(a.statementTimeoutSeconds, "statementTimeoutSeconds", std::numeric_limits<int32_t>::max() / 1000);
    within(a.traceQueueLines, "traceQueueLines", 100000000);
    within(a.sessionIdleTimeoutMinutes, "sessionIdleTimeoutMinutes", kYearSeconds / 60);
    // The listening port: a decimal number the resolver can take.
    if (!a.port.empty()) {
        // At most five ASCII digits, then at most 65535, so stol neither overflows nor throws.
        // "08080" passes as 8080, while "-1", "+80" and " 80" fail the digit test.
        bool digits = a.port.size() <= 5 &&
                      std::all_of(a.port.begin(), a.port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stol(a.port) > 65535)
            throw Error("app.port must be a number from 0 to 65535, not \"" + a.port + "\"");
    }
}

}  // namespace

Conf DecodeConfig(const std::string& text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // A syntax error, an empty text among them, becomes a core::Error carrying the library's
        // message.
        throw Error(e.what());
    }
    Conf conf;
    decodeObject(root, "",
                 {{"app", [&](const json& v, const std::string& p) { decodeApp(v, p, conf.app); }},
                  {"datasources",
                   [&](const json& v, const std::string& p) {
                       if (!v.is_array()) typeError(v, p, "[]DBSettings");
                       // The array replaces the current list rather than appending to it. Each
                       // element starts as a fresh DBSettings, so defaults such as
                       // maxBufferedResultBytes apply to each entry separately.
                       conf.datasources.clear();
                       for (const auto& e : v) {
                           DBSettings s;
                           decodeDBSettings(e, p, s);
                           conf.datasources.push_back(std::move(s));
                       }
                   }},
                  {"KVEL", [&](const json& v, const std::string& p) { decodeDBSettings(v, p, conf.KVEL); }}},
                 "Conf");
    // Runs only after every key is decoded, so it checks the final values, including defaults for
    // keys the file leaves out.
    checkLimits(conf.app);
    return conf;
}

Conf ParseConfig(const std::string& fileName) {
    const std::string prefix = "error read configuration from '" + fileName + "'";
    // Binary mode hands the text to the JSON parser unaltered.
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        throw core::wrap(prefix, Error("open " + fileName + ": " + core::osErrorText(errno)));
    }
    std::stringstream buf;
    buf << in.rdbuf();
    // Only bad() marks a read failure; an empty file gets through here and fails later as a JSON
    // syntax error.
    if (in.bad()) throw core::wrap(prefix, Error("read " + fileName + ": " + core::osErrorText(errno)));
    try {
        return DecodeConfig(buf.str());
    } catch (const Error& e) {
        // Only core::Error is rewrapped, and the file prefix is added once around the decoding
        // cause.
        throw core::wrap(prefix, e);
    }
}

}  // namespace lumo::init::config
