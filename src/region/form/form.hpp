#pragma once
// The form region: the region's page items and buttons on the 12-column grid.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "button/button.hpp"
#include "core/json_writer.hpp"
#include "item/item.hpp"
#include "request/request_context.hpp"

namespace lumo::region::form {

using request::RequestContext;

// Fills the rest of a short row: {"col":N}, or {} when it has no width.
struct Placeholder {
    int32_t col = 0;

    int32_t GetSequence() const { return 0; }
    bool IsNewRow() const { return false; }
    int32_t GetColumn() const { return 0; }
    void SetColumn(int32_t width) { col = width; }
    bool IsAuto() const { return false; }
    std::string GetName() const { return ""; }
};

// One element of a form: an item, a button or a placeholder.
class FormElement {
public:
    using Value = std::variant<item::Item, button::Button, Placeholder>;
    FormElement(Value v) : v_(std::move(v)) {}  // NOLINT: elements are made from all three

    int32_t GetSequence() const { return std::visit([](const auto& e) { return e.GetSequence(); }, v_); }
    bool IsNewRow() const { return std::visit([](const auto& e) { return e.IsNewRow(); }, v_); }
    int32_t GetColumn() const { return std::visit([](const auto& e) { return e.GetColumn(); }, v_); }
    void SetColumn(int32_t width) { std::visit([width](auto& e) { e.SetColumn(width); }, v_); }
    bool IsAuto() const { return std::visit([](const auto& e) { return e.IsAuto(); }, v_); }
    std::string GetName() const { return std::visit([](const auto& e) { return e.GetName(); }, v_); }

    const Value& value() const { return v_; }
    void WriteJson(core::JsonWriter& w) const;

private:
    Value v_;
};

using Elements = std::vector<FormElement>;

// Orders the elements by sequence (equal sequences keep their order: items before
// buttons) and lays them out; the layout error names the element that overflowed.
Elements LayOut(Elements elements);

class Form {
public:
    // Items of the region the user may see, with their read-only state, defaults and
    // lists; item buttons attached to their items; then the form's buttons. Hidden
    // items only receive their defaults. Every error ends the rendering.
    void Render(RequestContext& ctx, const std::string& regionId);
    // {"items":[…]}
    void WriteJson(core::JsonWriter& w) const;

    const Elements& elements() const { return items_; }

private:
    Elements items_;
};

}  // namespace lumo::region::form
