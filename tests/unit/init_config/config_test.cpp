#include "init/config/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"

namespace lumo::init::config {
namespace {

using Kind = JsonScalar::Kind;

TEST(Config, DecodesKeysWithoutRegardToCaseAndIgnoresUnknownOnes) {
    auto conf = DecodeConfig(R"({
        "APP": {"Port": "8080", "ADDRESS": "127.0.0.1", "extra": 1},
        "datasources": [
            {"NAME": "crm", "dbtype": "postgresql", "Host": "h", "port": 5432, "minCons": 1, "MAXCONS": 5,
             "runtimeoptions": {"search_path": "crm"}, "connOptions": {"a": "b"}},
            {"name": "erp", "dbType": "mysql"}
        ],
        "kvel": {"login": "u", "password": "p", "dbName": "kvel", "port": "5433", "unknown": [1, 2]},
        "somethingElse": true
    })");
    EXPECT_EQ(conf.app.port, "8080");
    EXPECT_EQ(conf.app.address, "127.0.0.1");
    ASSERT_EQ(conf.datasources.size(), 2u);
    const auto& crm = conf.datasources[0];
    EXPECT_EQ(crm.name, "crm");
    EXPECT_EQ(crm.dbType, "postgresql");
    EXPECT_EQ(crm.port.kind, Kind::Number);
    EXPECT_EQ(crm.port.number, 5432);
    EXPECT_EQ(crm.minCons, 1);
    EXPECT_EQ(crm.maxCons, 5);
    EXPECT_EQ(crm.runtimeOptions.at("search_path"), "crm");
    EXPECT_EQ(crm.connOptions.at("a"), "b");
    EXPECT_EQ(conf.datasources[1].port.kind, Kind::Absent);
    EXPECT_EQ(conf.KVEL.port.kind, Kind::Text);
    EXPECT_EQ(conf.KVEL.port.text, "5433");
    EXPECT_EQ(conf.KVEL.dbName, "kvel");
    // Defaults of the settings that bound what one client can take.
    EXPECT_GT(conf.app.maxBodyBytes, 1 << 20);
    EXPECT_GE(conf.app.restTimeoutSeconds, 60);
    EXPECT_GT(conf.app.restMaxResponseBytes, 1 << 20);
    EXPECT_TRUE(conf.app.debugTraceAllowed);
}

TEST(Config, ReadsTheLimitsOfTheHttpSide) {
    auto conf = DecodeConfig(R"({"app":{"maxHeaderBytes":65536,"chunkExtensionBytes":100,"trailerBytes":200,
        "bodyTimeoutSeconds":5,"writeTimeoutSeconds":6,"maxConnections":70,"maxMultipartBytes":1000,
        "maxUploadFileBytes":300,"multipartMemoryBytes":200,"maxMultipartParts":9}})");
    EXPECT_EQ(conf.app.maxHeaderBytes, 65536);
    EXPECT_EQ(conf.app.chunkExtensionBytes, 100);
    EXPECT_EQ(conf.app.trailerBytes, 200);
    EXPECT_EQ(conf.app.bodyTimeoutSeconds, 5);
    EXPECT_EQ(conf.app.writeTimeoutSeconds, 6);
    EXPECT_EQ(conf.app.maxConnections, 70);
    EXPECT_EQ(conf.app.maxMultipartBytes, 1000);
    EXPECT_EQ(conf.app.maxUploadFileBytes, 300);
    EXPECT_EQ(conf.app.multipartMemoryBytes, 200);
    EXPECT_EQ(conf.app.maxMultipartParts, 9);
    EXPECT_EQ(conf.app.maxBodyBytes, 64 << 20);  // untouched keys keep their defaults
}

TEST(Config, KeepsEveryKindOfPort) {
    struct Case {
        const char* json;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {R"({"KVEL":{"port":5432}})", Kind::Number, ""},
        {R"({"KVEL":{"port":"5432"}})", Kind::Text, "5432"},
        {R"({"KVEL":{"port":null}})", Kind::Absent, ""},
        {R"({"KVEL":{}})", Kind::Absent, ""},
        {R"({"KVEL":{"port":true}})", Kind::Other, "bool"},
        {R"({"KVEL":{"port":[1]}})", Kind::Other, "array"},
    };
    for (const auto& c : cases) {
        auto conf = DecodeConfig(c.json);
        EXPECT_EQ(conf.KVEL.port.kind, c.kind) << c.json;
        if (c.kind == Kind::Text || c.kind == Kind::Other) {
            EXPECT_EQ(conf.KVEL.port.text, c.text) << c.json;
        }
    }
}

TEST(Config, RefusesValuesOfTheWrongType) {
    const char* cases[] = {
        R"({"app":{"port":8080}})",
        R"({"KVEL":{"minCons":"1"}})",
        R"({"KVEL":{"maxCons":1.5}})",
        R"({"KVEL":{"maxCons":1e30}})",
        R"({"KVEL":{"maxCons":18446744073709551615}})",
        R"({"KVEL":{"login":5}})",
        R"({"KVEL":{"runtimeOptions":{"a":1}}})",
        R"({"KVEL":{"runtimeOptions":["a"]}})",
        R"({"datasources":{}})",
        R"({"datasources":[1]})",
        R"({"app":{"maxBodyBytes":0}})",
        R"({"app":{"bodyTimeoutSeconds":0}})",
        R"({"app":{"maxConnections":-1}})",
        R"({"app":{"maxUploadFileBytes":0}})",
        R"({"app":{"multipartMemoryBytes":-5}})",
        R"({"app":{"maxHeaderBytes":4294967296}})",
        R"({"app":{"restTimeoutSeconds":0}})",
        R"({"app":{"restMaxResponseBytes":-1}})",
        R"({"app":{"statementTimeoutSeconds":0}})",
        R"({"app":{"statementTimeoutSeconds":9999999999}})",
        R"({"app":{"poolAcquireTimeoutSeconds":-1}})",
        R"({"app":{"traceQueueLines":"10"}})",
        R"({"app":{"sessionIdleTimeoutMinutes":0}})",
        R"({"app":{"port":"99999999999999999999"}})",
        R"({"app":{"port":"65536"}})",
        R"({"app":{"port":"80a"}})",
        R"([])",
        R"({"app":)",
    };
    for (const char* c : cases) {
        EXPECT_THROW(DecodeConfig(c), core::Error) << c;
    }
}

TEST(Config, DeadlinesAndQueueHaveGenerousDefaultsAndCanBeSet) {
    auto defaults = DecodeConfig(R"({"app":{"port":"8080"}})").app;
    EXPECT_EQ(defaults.poolAcquireTimeoutSeconds, 30);
    EXPECT_EQ(defaults.connectTimeoutSeconds, 30);
    EXPECT_EQ(defaults.statementTimeoutSeconds, 300);
    EXPECT_EQ(defaults.traceQueueLines, 10000);
    EXPECT_EQ(defaults.sessionIdleTimeoutMinutes, 30);
    auto set = DecodeConfig(R"({"app":{"port":"8080","poolAcquireTimeoutSeconds":5,"connectTimeoutSeconds":6,)"
                            R"("statementTimeoutSeconds":7,"traceQueueLines":8,"sessionIdleTimeoutMinutes":9}})")
                   .app;
    EXPECT_EQ(set.poolAcquireTimeoutSeconds, 5);
    EXPECT_EQ(set.connectTimeoutSeconds, 6);
    EXPECT_EQ(set.statementTimeoutSeconds, 7);
    EXPECT_EQ(set.traceQueueLines, 8);
    EXPECT_EQ(set.sessionIdleTimeoutMinutes, 9);
    try {
        DecodeConfig(R"({"app":{"port":"99999999999999999999"}})");
        FAIL() << "accepted";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "app.port must be a number from 0 to 65535, not \"99999999999999999999\"");
    }
}

TEST(Config, ReportsTheFileInEveryReadError) {
    auto dir = std::filesystem::temp_directory_path() / ("lumo-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto bad = (dir / "config.json").string();
    std::ofstream(bad) << R"({"app":{"port":8080}})";
    try {
        ParseConfig(bad);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("error read configuration from '" + bad + "': json: cannot unmarshal number", 0), 0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("app.port"), std::string::npos) << e.what();
    }
    auto missing = (dir / "absent.json").string();
    try {
        ParseConfig(missing);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "error read configuration from '" + missing + "': open " + missing + ": no such file or directory");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumo::init::config
