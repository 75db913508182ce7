// One link at a time: prefixes, kinds, re-encoding, and links that stay as written.
#include <gtest/gtest.h>

#include "fake_pages.hpp"
#include "subs/prepare_url.hpp"
#include "subs/url_reference.hpp"

namespace lumo::subs {
namespace {

// For pages 12 and 14, which FakePages does not mark protected, the query is rebuilt by the piece
// rule and re-encoded. "&b" without '=' joins a's value as %26b, a bare name gains '=', and an
// undecodable "%zz" is kept as text and so written as %25zz. An old cs stays, a "/#" or "#" prefix
// is dropped, and the fragment's blank becomes %20. The path "/content/1%32" is found as a page
// yet kept as written, while a download page value "1%32" is written decoded as 12.
TEST(PrepareURL, RebuildsTheQueryOfLinksToUnprotectedPages) {
    struct Case {
        std::string url;
        LinkKind kind;
        std::string want;
    } cases[] = {
        {"/content/12?a=1&b&c=2", LinkKind::LINK, "/content/12?a=1%26b&c=2"},
        {"/content/12?x", LinkKind::LINK, "/content/12?x="},
        {"/content/14?x=a+b%21", LinkKind::LINK, "/content/14?x=a+b%21"},
        {"/content/12?x=%zz", LinkKind::LINK, "/content/12?x=%25zz"},
        {"/content/12?cs=old&x=1", LinkKind::LINK, "/content/12?cs=old&x=1"},
        {"/#/content/12?x", LinkKind::LINK, "/content/12?x="},
        {"#/content/12?x", LinkKind::LINK, "/content/12?x="},
        {"/content/12/?x#part two", LinkKind::LINK, "/content/12/?x=#part%20two"},
        {"/content/1%32?x", LinkKind::LINK, "/content/1%32?x="},
        {"http://user@example.com:8080/content/12?x", LinkKind::UNDEF, "http://user@example.com:8080/content/12?x="},
        {"/content/12?x", LinkKind::UNDEF, "/content/12?x="},
        {"/lumo/download?page=12&f=a b", LinkKind::UNDEF, "/lumo/download?page=12&f=a+b"},
        {"/lumo/download?f&page=1%32", LinkKind::DOWNLOAD, "/lumo/download?f=&page=12"},
    };
    testing::FakePages pages;
    for (const auto& c : cases) EXPECT_EQ(PrepareURL(c.url, c.kind, testing::kSalt, pages.lookup()), c.want) << c.url;
}

// Every link here comes back as written, except that a leading "/#" is removed even when nothing
// else is done.
TEST(PrepareURL, LeavesLinksItCannotPlaceAsWritten) {
    struct Case {
        std::string url;
        LinkKind kind;
        std::string want;
    } cases[] = {
        {"/content/99?x", LinkKind::LINK, "/content/99?x"},             // no such page
        {"/#/content/99?x", LinkKind::LINK, "/content/99?x"},           // ... without its prefix
        {"/#/other/12?x", LinkKind::LINK, "/other/12?x"},               // not a page link
        {"/content/12", LinkKind::LINK, "/content/12"},                 // no query
        {"/content/12?", LinkKind::LINK, "/content/12?"},
        {"/content/12?x\n", LinkKind::LINK, "/content/12?x\n"},         // unreadable
        {"/content/1%zz?x", LinkKind::LINK, "/content/1%zz?x"},
        {"/content/12/x?y", LinkKind::LINK, "/content/12/x?y"},
        {"/lumo/download?f=a", LinkKind::DOWNLOAD, "/lumo/download?f=a"},  // no page
        {"/lumo/download?page=&f=a", LinkKind::DOWNLOAD, "/lumo/download?page=&f=a"},
        {"/lumo/download?page=12;f=a", LinkKind::DOWNLOAD, "/lumo/download?page=12;f=a"},
        {"/content/12?x", LinkKind::DOWNLOAD, "/content/12?x"},
    };
    testing::FakePages pages;
    for (const auto& c : cases) EXPECT_EQ(PrepareURL(c.url, c.kind, testing::kSalt, pages.lookup()), c.want) << c.url;
}

// text() writes blanks in path and fragment as %20 but leaves the query's blank, lowercases the
// scheme and keeps the host's case. A ':' before any '/' makes a scheme only when the text starts
// with a letter, so ":x" and "1a:b" are unreadable. Blanks in the host or user part, a non-numeric
// port, incomplete or invalid escapes and DEL also make the reference unreadable.
TEST(UrlReference, ReadsAndWritesTheStandardForm) {
    struct Case {
        std::string in;
        std::optional<std::string> out;  // nothing: not readable
    } cases[] = {
        {"/a%20b/c d?q=1 2#f g", "/a%20b/c%20d?q=1 2#f%20g"},
        {"/a%2Fb?x", "/a%2Fb?x"},  // a valid escaped path is kept as written
        {"HTTP://Example.com/p?", "http://Example.com/p?"},
        {"mailto:someone@example.com?subject=x", "mailto:someone@example.com?subject=x"},
        {"file:///etc/hosts", "file:///etc/hosts"},
        {"//example.com", "//example.com"},
        {"https://[::1]:8443/x", "https://[::1]:8443/x"},
        {"a:b/c", "a:b/c"},
        {"./a:b", "./a:b"},
        {"a/b:c", "a/b:c"},
        {":x", std::nullopt},
        {"b:c/", "b:c/"},
        {"1a:b", std::nullopt},  // no scheme, and a ':' in the first segment
        {"http://exa mple.com/", std::nullopt},
        {"http://example.com:80x/", std::nullopt},
        {"http://a b@example.com/", std::nullopt},
        {"/a%2", std::nullopt},
        {"/a#%zz", std::nullopt},
        {"/a\x7f", std::nullopt},
    };
    for (const auto& c : cases) {
        auto ref = UrlReference::parse(c.in);
        // ASSERT ends the test at the first readability mismatch, so the dereference below never
        // runs on an empty optional.
        ASSERT_EQ(ref.has_value(), c.out.has_value()) << c.in;
        if (ref) {
            EXPECT_EQ(ref->text(), *c.out) << c.in;
        }
    }
}

}  // namespace
}  // namespace lumo::subs
