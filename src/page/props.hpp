#pragma once
// A page's properties, found by the page number that URLs and the PAGE session value
// carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diag/diagnostic.hpp"
#include "init/db/xtx/tx.hpp"
#include "request/request_context.hpp"

namespace lumo::page {

struct PageProps {
    std::string PageID;  // the page's UUID as text
    std::optional<std::string> PageName;
    std::optional<int32_t> PageNumber;
    std::optional<bool> IsPublic;
    // Links to a protected page carry a checksum of their parameters (`cs`).
    std::optional<bool> PageProt;
    std::string PageMode;  // layout, e.g. "SIDEBAR" or "MODAL"
    std::optional<int64_t> ModalWidth;
};

// The page number as the repository's integer input reads it: blanks around, an
// optional sign, decimal digits, within 32 bits; nothing for any other text. A
// statement given anything else fails, and a failed statement would end the request's
// transaction, so numbers from requests are checked here first.
std::optional<int32_t> ParsePageNumber(std::string_view text);

// The page whose page_num equals `pageNum`. No such page is core::NoRowsError; so is a
// text that is not a 32-bit integer, which is refused before any statement runs so
// that the request's transaction stays usable. Other errors are the repository's.
PageProps GetPropsByNum(diag::Diagnostic& diag, std::string_view pageNum, init::db::xtx::Tx& tx);
// The same within a request: each page is read once, however many steps ask for it.
PageProps GetPropsByNum(request::RequestContext& ctx, std::string_view pageNum);
// The page of a number as above, or null when there is none (a text that is no page
// number included).
const PageProps* FindPageByNum(request::RequestContext& ctx, std::string_view pageNum);

}  // namespace lumo::page
