#pragma once
// A value met during evaluation, without copying it out of the document.
//
// Most steps of an expression select a part of their input (`a.b[0]`), so a value is
// a pointer into a JSON tree. Trees the evaluation builds itself (projection results,
// function results) are held by a shared owner that every part of them keeps alive;
// the document and the literals of the expression outlive the evaluation and have no
// owner.

#include <memory>

#include <nlohmann/json.hpp>

#include "jmespath/json.hpp"

namespace lumo::jmespath::detail {

class Value {
public:
    // null
    Value();

    // `json` must outlive every use of the value.
    static Value borrow(const Json& json) { return Value(nullptr, &json); }
    static Value own(Json json);
    static Value boolean(bool b);

    // A part of this value (an element or member of it).
    Value part(const Json& inner) const { return Value(owner_, &inner); }

    const Json& operator*() const { return *json_; }
    const Json* operator->() const { return json_; }

    // Moves the JSON out when this value is its only holder, else copies it.
    Json release() &&;

private:
    Value(std::shared_ptr<const Json> owner, const Json* json) : owner_(std::move(owner)), json_(json) {}

    std::shared_ptr<const Json> owner_;
    const Json* json_;
};

}  // namespace lumo::jmespath::detail
