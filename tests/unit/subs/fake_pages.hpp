#pragma once
// Pages for link tests without a repository: 11 is protected, 12 is not, 14 has no
// protection flag (NULL); any other number names no page.

#include <map>
#include <optional>
#include <string>

#include "subs/page_lookup.hpp"

namespace lumo::subs::testing {

inline constexpr const char* kSalt = "0123456789abcdef0123456789abcdef";

class FakePages {
public:
    // Each call is counted by page number.
    PageProtection lookup();
    int lookups(const std::string& pageNum) const;

private:
    std::map<std::string, int> calls_;
};

}  // namespace lumo::subs::testing
