#pragma once
// The 12-column grid that regions of a page and the fields of a form are laid out on.
//
// Elements fill rows from left to right; an element asks for a new row or for a width
// (0: automatic). Automatic elements share what the fixed ones leave of their row,
// and a row that is still short gets a filler at its end, so every row the front-end
// draws is exactly 12 columns wide.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace lumo::layout {

inline constexpr int32_t kColumns = 12;

inline std::string overflowMessage(const std::string& name) {
    return "Component " + name + " cannot be rendered as the grid settings for this component are invalid";
}

// One row while laying out.
template <class E>
struct Row {
    std::vector<E> elements{};
    int32_t colCount = 0;
    std::vector<size_t> autoIdxs{};  // positions of the automatic elements in `elements`
};

// Lays `elements` out row by row and returns them with their widths set, a filler
// from `makeFiller(width)` closing every short row. E offers GetColumn, SetColumn,
// IsAuto, IsNewRow and GetName. A row wider than 12 columns throws core::Error naming
// the element that made it overflow.
template <class E, class MakeFiller>
std::vector<E> Arrange(std::vector<E> elements, MakeFiller&& makeFiller) {
    std::vector<Row<E>> rows;
    for (E& e : elements) {
        if (rows.empty() || e.IsNewRow()) rows.emplace_back();
        Row<E>& row = rows.back();
        if (e.IsAuto()) {
            row.autoIdxs.push_back(row.elements.size());
            row.colCount += 1;
        } else {
            row.colCount += e.GetColumn();
        }
        if (row.colCount > kColumns) throw core::Error(overflowMessage(e.GetName()));
        row.elements.push_back(std::move(e));
    }

    std::vector<E> out;
    out.reserve(elements.size() + rows.size());
    for (Row<E>& row : rows) {
        if (!row.autoIdxs.empty()) {
            const auto n = static_cast<int32_t>(row.autoIdxs.size());
            const int32_t fixed = row.colCount - n;
            int32_t width = (kColumns - fixed) / n;
            if (width < 1) width = 1;
            for (size_t idx : row.autoIdxs) row.elements[idx].SetColumn(width);
            row.colCount = fixed + width * n;
        }
        for (E& e : row.elements) out.push_back(std::move(e));
        if (row.colCount < kColumns) out.push_back(makeFiller(kColumns - row.colCount));
    }
    return out;
}

}  // namespace lumo::layout
