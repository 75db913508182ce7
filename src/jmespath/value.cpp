#include "jmespath/value.hpp"

namespace lumo::jmespath::detail {

namespace {

const Json& nullJson() {
    static const Json kNull;
    return kNull;
}

}  // namespace

Value::Value() : json_(&nullJson()) {}

Value Value::own(Json json) {
    auto owner = std::make_shared<Json>(std::move(json));
    const Json* raw = owner.get();
    return Value(std::move(owner), raw);
}

Value Value::boolean(bool b) {
    static const Json kTrue(true);
    static const Json kFalse(false);
    return borrow(b ? kTrue : kFalse);
}

Json Value::release() && {
    // Nobody else can see a tree whose owner this value alone holds, so its parts may
    // be taken apart; the tree was created non-const by own().
    if (owner_ && owner_.use_count() == 1) return std::move(*const_cast<Json*>(json_));
    return *json_;
}

}  // namespace lumo::jmespath::detail
