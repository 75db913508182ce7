#pragma once
// Authorization results kept for one page request: a scheme cached "ONCE_PER_PAGE"
// that guards many components of a page is evaluated once per request.
//
// The show-page and process-page requests carry one; requests without one (actions,
// downloads) evaluate such schemes every time.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::request {

class AuthorizationCache {
public:
    std::optional<bool> find(std::string_view key) const {
        auto it = results_.find(key);
        if (it == results_.end()) return std::nullopt;
        return it->second;
    }
    void store(std::string key, bool result) { results_.insert_or_assign(std::move(key), result); }
    size_t size() const { return results_.size(); }

private:
    std::map<std::string, bool, std::less<>> results_;
};

}  // namespace lumo::request
