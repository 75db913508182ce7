// Which requests count as coming from the server's own pages.
#include <gtest/gtest.h>

#include "service/same_origin.hpp"

namespace lumo::service {
namespace {

TEST(SameOrigin, RefusesWhatAnotherSiteSent) {
    struct Case {
        const char* name;
        http::HeaderList headers;
        const char* peer;
        bool want;
    };
    const std::vector<std::string> proxies{"10.0.0.1"};
    const Case cases[] = {
        {"a program without the headers", {{"Host", "app.local:8080"}}, "10.0.0.9:5000", true},
        {"same origin, with port", {{"Host", "app.local:8080"}, {"Origin", "http://app.local:8080"}}, "10.0.0.9:5", true},
        {"default port written or not", {{"Host", "App.Local"}, {"Origin", "https://app.local:443"}}, "10.0.0.9:5", true},
        {"browser marks it same-origin", {{"Host", "a"}, {"Sec-Fetch-Site", "same-origin"}}, "10.0.0.9:5", true},
        {"another port is another origin", {{"Host", "app.local:8080"}, {"Origin", "http://app.local:9090"}}, "10.0.0.9:5", false},
        {"another host", {{"Host", "app.local"}, {"Origin", "http://evil.example"}}, "10.0.0.9:5", false},
        {"opaque origin", {{"Host", "app.local"}, {"Origin", "null"}}, "10.0.0.9:5", false},
        {"browser marks it cross-site", {{"Host", "app.local"}, {"Sec-Fetch-Site", "cross-site"}}, "10.0.0.9:5", false},
        {"forwarded host from a trusted proxy",
         {{"Host", "backend:8080"}, {"X-Forwarded-Host", "app.example"}, {"Origin", "https://app.example"}},
         "10.0.0.1:4000", true},
        {"forwarded host from anyone else is not believed",
         {{"Host", "backend:8080"}, {"X-Forwarded-Host", "evil.example"}, {"Origin", "https://evil.example"}},
         "10.0.0.9:4000", false},
    };
    for (const auto& c : cases) {
        http::Request req;
        req.headers = c.headers;
        req.remoteAddr = c.peer;
        // The case name is streamed into the failure message so a failing row identifies itself.
        EXPECT_EQ(sameOrigin(req, proxies), c.want) << c.name;
    }
}

}  // namespace
}  // namespace lumo::service
