#include <nlohmann/json.hpp>

#include "item/item.hpp"

namespace lumo::item {

namespace {

template <class T>
void take(const nlohmann::json& settings, const char* key, T& field) {
    auto it = settings.find(key);
    if (it == settings.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) field = it->template get<bool>();
    } else {
        if (it->is_string()) field = it->template get<std::string>();
    }
}

}  // namespace

std::optional<SelectOptions> ParseSelectOpt(const Item& item) {
    if (item.Type != "SELECT" || !item.JSSettings) return std::nullopt;
    SelectOptions opt;
    // Settings are written by the development tools; a part that does not read as
    // expected keeps its default instead of failing the page.
    const auto settings = nlohmann::json::parse(*item.JSSettings, nullptr, false);
    if (!settings.is_object()) return opt;
    take(settings, "showNullValue", opt.showNullValue);
    take(settings, "nullValue", opt.nullValue);
    take(settings, "displayNullValue", opt.displayNullValue);
    take(settings, "showClearButton", opt.showClearButton);
    return opt;
}

}  // namespace lumo::item
