// The 12-column grid of regions and of forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "region/form/form.hpp"
#include "region/region.hpp"

namespace lumo {
namespace {

// A region or an element as the test writes it: width, "+" before the width for a new
// row; the result as widths with "g" marking a filler and "p" a placeholder.
struct Shape {
    // Width in grid columns; 0 asks the layout to choose one, so a lone {0} becomes 12.
    int32_t col;
    // Forces the region to start a new row even when the current row still has room.
    bool newRow = false;
};

// Titles are 1-based, so the region at index 1 is "R2". Overflow errors name a region by this
// title.
region::Region regionOf(const Shape& s, size_t i) {
    region::Region r;
    r.ColSpan = s.col;
    r.newRow = s.newRow;
    r.Title = "R" + std::to_string(i + 1);
    return r;
}

// Recurses into Childrens so nested levels print inside brackets. Gutter marks a filler that the
// layout inserted.
std::string widths(const std::vector<region::Region>& regions) {
    std::string out;
    for (const auto& r : regions) {
        if (!out.empty()) out += " ";
        out += std::to_string(r.ColSpan) + (r.Gutter ? "g" : "");
        if (!r.Childrens.empty()) out += "[" + widths(r.Childrens) + "]";
    }
    return out;
}

// Layout errors come back as their message, so each case compares one string whether it succeeds
// or fails.
std::string arrange(const std::vector<Shape>& shapes) {
    std::vector<region::Region> regions;
    for (size_t i = 0; i < shapes.size(); ++i) regions.push_back(regionOf(shapes[i], i));
    try {
        return widths(region::adjustElements(std::move(regions)));
    } catch (const core::Error& e) {
        return e.what();
    }
}

// Traced cases: after {5}, two automatic regions split the remaining 7 as 3 and 3, and the last
// column becomes a 1g filler. Five automatic regions get 12/5 = 2 each plus a 2-column filler.
// {8},{6} exceeds 12 on one row and fails on R2, while marking R2 as a new row closes the first
// row with a 4g filler. Three automatic regions cannot fit after {10}, and the error names R4.
TEST(RegionLayout, RowsOfTwelveColumns) {
    const std::string overflow = " cannot be rendered as the grid settings for this component are invalid";
    const struct {
        std::vector<Shape> regions;
        std::string expected;
    } cases[] = {
        {{}, ""},
        {{{4}, {0}, {0}}, "4 4 4"},
        {{{5}, {0}, {0}}, "5 3 3 1g"},
        {{{6}}, "6 6g"},
        {{{0}}, "12"},
        {{{12}}, "12"},
        {{{0}, {0}, {0}, {0}, {0}}, "2 2 2 2 2 2g"},
        {{{11}, {0}}, "11 1"},
        {{{8}, {6}}, "Component R2" + overflow},
        {{{8}, {6, true}}, "8 4g 6 6g"},
        {{{6}, {0, true}, {0}}, "6 6g 6 6"},
        {{{10}, {0}, {0}, {0}}, "Component R4" + overflow},
        {{{13}}, "Component R1" + overflow},
    };
    // The shape string, e.g. "+6 " for a new-row region of width 6, labels a failing case.
    for (const auto& c : cases) {
        std::string shape;
        for (const Shape& s : c.regions) shape += (s.newRow ? "+" : "") + std::to_string(s.col) + " ";
        EXPECT_EQ(arrange(c.regions), c.expected) << shape;
    }
}

// Children are laid out against a full 12 columns, not their parent's 6. The outer region gets a
// 6g filler and its children become 5 3 3 1g. The single width-3 grandchild gets a 9g filler.
TEST(RegionLayout, EveryLevelIsLaidOutOnItsOwn) {
    region::Region outer = regionOf({6}, 0);
    outer.Childrens = {regionOf({5}, 1), regionOf({0}, 2), regionOf({0}, 3)};
    outer.Childrens[1].Childrens = {regionOf({3}, 4)};
    std::vector<region::Region> top;
    top.push_back(std::move(outer));
    EXPECT_EQ(widths(region::adjustElements(std::move(top))), "6[5 3[3 9g] 3 1g] 6g");
}

// A width-7 region gains a 5-column filler. Its JSON has gutter true, showHeader false, col 5 and
// null for every other field.
TEST(RegionLayout, FillerJson) {
    std::vector<region::Region> one;
    one.push_back(regionOf({7}, 0));
    const auto laidOut = region::adjustElements(std::move(one));
    ASSERT_EQ(laidOut.size(), 2u);
    EXPECT_EQ(region::ToJson(laidOut[1]),
              R"({"uid":null,"id":null,"title":null,"toggle":null,"active":null,"component":null,"col":5,)"
              R"("class":null,"componentClass":null,"showHeader":false,"gutter":true,"storeState":null})");
}

// Wraps an item as a form element. sequence sets the order in which LayOut places it, and col 0
// asks for an automatic width.
region::form::FormElement itemOf(const std::string& name, int32_t col, int32_t seq, bool newRow = false) {
    item::Item it;
    it.Name = name;
    it.Column = col;
    it.sequence = seq;
    it.newRow = newRow;
    return region::form::FormElement::Value(std::move(it));
}

// Buttons are named by Alias, which is what formShape prints for them.
region::form::FormElement buttonOf(const std::string& text, int32_t col, int32_t seq, bool newRow = false) {
    button::Button b;
    b.Alias = text;
    b.Column = col;
    b.sequence = seq;
    b.newRow = newRow;
    return region::form::FormElement::Value(std::move(b));
}

// "name:width" per element, "_:width" for a placeholder.
std::string formShape(const region::form::Elements& elements) {
    std::string out;
    for (const auto& e : elements) {
        if (!out.empty()) out += " ";
        // Placeholders print "_" and their own col field; other elements print GetName and
        // GetColumn.
        const bool placeholder = std::holds_alternative<region::form::Placeholder>(e.value());
        out += (placeholder ? "_" : e.GetName()) + ":" +
               std::to_string(placeholder ? std::get<region::form::Placeholder>(e.value()).col : e.GetColumn());
    }
    return out;
}

// Returns the laid-out shape, or the core::Error message when layout fails.
std::string layOutForm(region::form::Elements elements) {
    try {
        return formShape(region::form::LayOut(std::move(elements)));
    } catch (const core::Error& e) {
        return e.what();
    }
}

// Unlike regions, leftover form columns become placeholders rather than gutter fillers. Traced:
// A:4 followed by B on a new row leaves 8 as a placeholder, and automatic B takes the 10 columns
// that Save:2 leaves free. With equal sequences the item stays before the button, and the 6 unused
// columns end in a placeholder.
TEST(FormLayout, ItemsAndButtonsShareTheGrid) {
    using region::form::Elements;
    const struct {
        const char* what;
        Elements elements;
        std::string expected;
    } cases[] = {
        {"automatic item and button", {itemOf("A", 6, 1), itemOf("B", 0, 2), buttonOf("Save", 0, 3)},
         "A:6 B:3 Save:3"},
        {"sorted by sequence", {buttonOf("Save", 4, 1), itemOf("A", 4, 3), itemOf("B", 4, 2)}, "Save:4 B:4 A:4"},
        {"equal sequence keeps items first", {itemOf("A", 3, 1), buttonOf("Go", 3, 1)}, "A:3 Go:3 _:6"},
        {"new rows and placeholders", {itemOf("A", 4, 1), itemOf("B", 0, 2, true), buttonOf("Save", 2, 3)},
         "A:4 _:8 B:10 Save:2"},
        {"overflow names the button", {itemOf("A", 10, 1), buttonOf("Save", 3, 2)},
         "Component Save cannot be rendered as the grid settings for this component are invalid"},
        {"overflow names the item", {itemOf("A", 12, 1), itemOf("B", 0, 2)},
         "Component B cannot be rendered as the grid settings for this component are invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(layOutForm(c.elements), c.expected) << c.what;
}

// A placeholder serializes only its col, 12 - 5 = 7 here. A default-constructed Placeholder writes
// an empty object.
TEST(FormLayout, PlaceholderJson) {
    const auto laidOut = region::form::LayOut({itemOf("A", 5, 1)});
    ASSERT_EQ(laidOut.size(), 2u);
    core::JsonWriter w;
    laidOut[1].WriteJson(w);
    EXPECT_EQ(w.str(), R"({"col":7})");
    core::JsonWriter empty;
    region::form::FormElement(region::form::Placeholder{}).WriteJson(empty);
    EXPECT_EQ(empty.str(), "{}");
}

}  // namespace
}  // namespace lumo
