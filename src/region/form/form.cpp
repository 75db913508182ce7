/*
 * Builds a form region. It loads the region's items, resolves each item's read-only state, default
 * and list of values, attaches item-level buttons to their items, appends the form-level buttons,
 * then orders everything by sequence and arranges it on the grid. FormElement wraps a variant so
 * that the layout code can treat items, buttons and placeholders alike. WriteJson dispatches on
 * the held alternative.
 */
#include "region/form/form.hpp"

#include <algorithm>
#include <type_traits>

#include "layout/columns.hpp"

namespace lumo::region::form {

namespace {

bool isHidden(const item::Item& it) { return it.Type && *it.Type == "HIDDEN"; }

}  // namespace

void FormElement::WriteJson(core::JsonWriter& w) const {
    std::visit(
        [&w](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Placeholder>) {
                w.beginObject();
                // A zero-width placeholder is written as {}.
                if (e.col != 0) w.key("col").value(e.col);
                w.endObject();
            } else if constexpr (std::is_same_v<T, item::Item>) {
                item::WriteJson(w, e);
            } else {
                button::WriteJson(w, e);
            }
        },
        v_);
}

Elements LayOut(Elements elements) {
    // A stable sort keeps insertion order among equal sequences; since items are added before form
    // buttons, an item precedes a button with the same sequence.
    std::stable_sort(elements.begin(), elements.end(),
                     [](const FormElement& a, const FormElement& b) { return a.GetSequence() < b.GetSequence(); });
    // Arrange calls the lambda with the width left in a short row to make the filler that
    // completes it.
    return layout::Arrange(std::move(elements), [](int32_t width) { return FormElement(Placeholder{width}); });
}

void Form::Render(RequestContext& ctx, const std::string& regionId) {
    items_.clear();
    std::vector<item::Item> items = item::GetRegionItems(ctx, regionId);
    for (item::Item& it : items) {
        // Hidden items also go through these steps, so their defaults are set even though they are
        // dropped below.
        item::CheckReadOnly(it, ctx);
        item::SetDefaultValue(it, ctx);
        item::GetLov(it, ctx);
    }
    // A button of an item that is not in the form (refused, or hidden by its
    // condition) goes with it.
    for (button::Button& b : button::GetButtons(ctx, "ITEM", regionId)) {
        // Buttons without an item id are skipped.
        if (!b.ItemID) continue;
        auto owner = std::find_if(items.begin(), items.end(),
                                  [&b](const item::Item& it) { return it.UID == *b.ItemID; });
        // A button whose item is not among the loaded items is dropped.
        if (owner != items.end()) owner->Buttons.push_back(std::move(b));
    }

    Elements elements;
    for (item::Item& it : items) {
        // Hidden items leave here, together with any buttons attached to them.
        if (!isHidden(it)) elements.emplace_back(std::move(it));
    }
    for (button::Button& b : button::GetButtons(ctx, "FORM", regionId)) elements.emplace_back(std::move(b));
    // items_ is set only at the end, so after an error it stays cleared.
    items_ = LayOut(std::move(elements));
}

void Form::WriteJson(core::JsonWriter& w) const {
    w.beginObject().key("items").beginArray();
    for (const FormElement& e : items_) e.WriteJson(w);
    w.endArray().endObject();
}

}  // namespace lumo::region::form
