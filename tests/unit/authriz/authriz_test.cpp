// The parts of authorization that need no repository: cache keys, caching modes and
// which scheme types may be evaluated at all.
#include <gtest/gtest.h>

#include "authriz/is_authorized.hpp"
#include "authriz/scheme.hpp"
#include "authriz/session_cache.hpp"

namespace lumo::authriz {
namespace {

TEST(AuthrizTest, CacheKeysMatchTheStoredConcatenation) {
    // The repository builds the same key with concat(id_authz, cmp_type, cmp_id), where
    // a NULL type or id adds nothing.
    EXPECT_EQ(cacheKey(17, "g", "0"), "17g0");
    EXPECT_EQ(cacheKey(17, "ITEM", "4711"), "17ITEM4711");
    EXPECT_EQ(cacheKey(5, "", "77"), "577");
    EXPECT_EQ(cacheKey(9000000000, "GRID_OPER", "U"), "9000000000GRID_OPERU");
}

TEST(AuthrizTest, CachingModesAreExactNames) {
    struct Case {
        std::optional<std::string> text;
        Caching mode;
    };
    for (const auto& c : std::vector<Case>{{"ONCE_PER_SESSION", Caching::oncePerSession},
                                           {"ONCE_PER_COMP", Caching::oncePerComp},
                                           {"ONCE_PER_PAGE", Caching::oncePerPage},
                                           {std::nullopt, Caching::none},
                                           {"", Caching::none},
                                           {"once_per_page", Caching::none},
                                           {"ONCE_PER_REQUEST", Caching::none}}) {
        EXPECT_EQ(cachingMode(c.text), c.mode) << c.text.value_or("NULL");
    }
}

TEST(AuthrizTest, OnlyConditionTypesMayBeEvaluated) {
    Scheme s;
    EXPECT_FALSE(hasKnownType(s));
    for (const char* type : {"", "exists", "Exists", "ALLOW", "EXISTS "}) {
        s.schemaType = type;
        EXPECT_FALSE(hasKnownType(s)) << '"' << type << '"';
    }
    for (const char* type : {"EXISTS", "SQL_EXPRESSION", "PLSQL_EXPRESSION", "USER_IS_NOT_PUBLIC", "NEVER"}) {
        s.schemaType = type;
        EXPECT_TRUE(hasKnownType(s)) << type;
    }
}

}  // namespace
}  // namespace lumo::authriz
