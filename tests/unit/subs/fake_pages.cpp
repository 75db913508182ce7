/*
 * Test double for the page lookup: lookup returns a closure that counts every call per page number
 * in calls_ and answers true for "11", false for "12" and "14", and nothing for any other number,
 * and lookups reads those counts back, 0 for a number never asked.
 */
#include "fake_pages.hpp"

namespace lumo::subs::testing {

PageProtection FakePages::lookup() {
    // The closure captures this, so the FakePages object must outlive every function returned
    // here.
    return [this](const std::string& pageNum) -> std::optional<bool> {
        ++calls_[pageNum];
        if (pageNum == "11") return true;
        if (pageNum == "12" || pageNum == "14") return false;
        return std::nullopt;
    };
}

int FakePages::lookups(const std::string& pageNum) const {
    auto it = calls_.find(pageNum);
    return it == calls_.end() ? 0 : it->second;
}

}  // namespace lumo::subs::testing
