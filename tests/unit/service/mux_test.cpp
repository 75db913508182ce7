#include "service/mux.hpp"

#include <gtest/gtest.h>

namespace lumo::service {
namespace {

// A page submission may carry large files, so its body must reach the handler in
// pieces; the other bodies are small and taken whole.
TEST(Mux, OnlyThePageSubmissionStreamsItsBody) {
    const http::Router router = APIMux(nullptr);
    struct Case {
        const char* method;
        const char* path;
        http::BodyMode mode;
    };
    const Case cases[] = {
        {"POST", "/lumo/processPage", http::BodyMode::stream},
        {"POST", "/lumo/callAction", http::BodyMode::memory},
        {"POST", "/lumo/auth/openid_connect/backchannel", http::BodyMode::memory},
    };
    for (const auto& c : cases) {
        auto match = router.resolve(c.method, c.path, "");
        ASSERT_NE(match.handler, nullptr) << c.path;
        EXPECT_EQ(match.bodyMode, c.mode) << c.path;
    }
}

}  // namespace
}  // namespace lumo::service
