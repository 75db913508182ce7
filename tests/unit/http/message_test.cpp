/*
 * Checks the HTTP message helpers. replyError resets the status, body and framing headers and
 * keeps unrelated headers. Header lookup, setHeader and removeHeader match names without regard to
 * case. httpDate renders a time in the fixed English GMT form.
 */
#include "http/message.hpp"

#include <gtest/gtest.h>

namespace lumo::http {
namespace {

TEST(Message, ReplyErrorReplacesTheHandlersFraming) {
    Response res;
    res.addHeader("content-length", "12");
    res.addHeader("Content-Type", "application/json");
    res.addHeader("Set-Cookie", "a=1");
    // replyError appends a newline to the body, drops any Content-Length the handler set and
    // forces plain text, whatever case the old header names used.
    replyError(res, "{\"code\":404}", 404);

    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "{\"code\":404}\n");
    EXPECT_FALSE(res.header("Content-Length"));
    EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.header("Set-Cookie"), "a=1");  // unrelated headers survive
}

TEST(Message, SetHeaderKeepsOneValueInTheFirstPlace) {
    Response res;
    res.addHeader("Vary", "a");
    res.addHeader("X-Other", "o");
    res.addHeader("VARY", "b");
    // setHeader keeps the spelling and position of the first matching header, puts the new value
    // there and drops later duplicates such as "VARY".
    res.setHeader("vary", "c");
    HeaderList expected{{"Vary", "c"}, {"X-Other", "o"}};
    EXPECT_EQ(res.headers, expected);

    res.removeHeader("x-other");
    // A header not yet present is appended at the end.
    res.setHeader("Location", "/x");
    expected = {{"Vary", "c"}, {"Location", "/x"}};
    EXPECT_EQ(res.headers, expected);
}

TEST(Message, RequestHeaderIsTheFirstValueWhateverTheCase) {
    Request req;
    req.headers = {{"X-Real-IP", "1.1.1.1"}, {"x-real-ip", "2.2.2.2"}};
    EXPECT_EQ(req.header("X-REAL-IP"), "1.1.1.1");
    // The whole name must match: "X-Real" does not find "X-Real-IP".
    EXPECT_FALSE(req.header("X-Real"));
}

TEST(Message, HttpDateIsTheFixedEnglishForm) {
    using namespace std::chrono;
    EXPECT_EQ(httpDate(system_clock::time_point(seconds(1136214245))), "Mon, 02 Jan 2006 15:04:05 GMT");
    // Day, hour, minute and second fields are zero-padded, as the midnight case shows.
    EXPECT_EQ(httpDate(system_clock::time_point(seconds(951782400))), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace lumo::http
