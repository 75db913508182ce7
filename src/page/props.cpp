/*
 * Parses page numbers and reads a page's properties by number. ParsePageNumber allows surrounding
 * whitespace and one sign and yields a 32-bit value or nullopt; every lookup goes through it, so a
 * number that does not parse behaves like a missing page. The transaction overload of
 * GetPropsByNum queries directly, while the RequestContext overload goes through FindPageByNum,
 * which keeps the result on the request context under a key built from the parsed number.
 */
#include "page/props.hpp"

#include <charconv>
#include <limits>

#include "core/error.hpp"

namespace lumo::page {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<int32_t> ParsePageNumber(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // The negative limit is one larger because INT32_MIN's magnitude is INT32_MAX + 1.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int32_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int32_t>::max());
    if (magnitude > limit) return std::nullopt;
    // The negation happens in 64 bits, so negating 2147483648 cannot overflow before the narrowing
    // cast.
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
}

namespace {

std::optional<bool> optBool(const init::db::pg::Result& r, int col) {
    if (r.isNull(0, col)) return std::nullopt;
    // Only the text "t" is true; a null column gives nullopt.
    return r.text(0, col) == "t";
}

std::optional<PageProps> readPage(int32_t number, init::db::xtx::Tx& tx) {
    auto r = tx.exec(
        "select p.id::text, p.page_name, p.page_num, p.is_public, p.page_protection, p.page_mode, p.modal_width "
        "from page.t_pages p where p.page_num = $1",
        {std::to_string(number)});
    // No row gives nullopt, which the callers turn into NoRowsError or nullptr.
    if (r.rows() == 0) return std::nullopt;
    PageProps props;
    props.PageID = std::string(r.text(0, 0));
    props.PageName = r.optText(0, 1);
    // The stored page number is parsed again, so a value outside 32 bits leaves PageNumber empty.
    if (!r.isNull(0, 2)) props.PageNumber = ParsePageNumber(r.text(0, 2));
    props.IsPublic = optBool(r, 3);
    props.PageProt = optBool(r, 4);
    props.PageMode = std::string(r.text(0, 5));
    if (!r.isNull(0, 6)) props.ModalWidth = std::stoll(std::string(r.text(0, 6)));
    return props;
}

}  // namespace

PageProps GetPropsByNum(diag::Diagnostic& diag, std::string_view pageNum, init::db::xtx::Tx& tx) {
    diag.Debug("Getting page parameters for requested page: " + std::string(pageNum));
    auto number = ParsePageNumber(pageNum);
    if (!number) throw core::NoRowsError();
    auto props = readPage(*number, tx);
    if (!props) throw core::NoRowsError();
    return *props;
}

const PageProps* FindPageByNum(request::RequestContext& ctx, std::string_view pageNum) {
    auto number = ParsePageNumber(pageNum);
    if (!number) return nullptr;
    // The key uses the parsed number, so "7" and "+07" share one entry; a missing page is stored
    // as nullopt as well.
    const auto& page = ctx.cached<std::optional<PageProps>>("page.t_pages:" + std::to_string(*number),
                                                            [&] { return readPage(*number, ctx.repo()); });
    return page ? &*page : nullptr;
}

PageProps GetPropsByNum(request::RequestContext& ctx, std::string_view pageNum) {
    ctx.diag().Debug("Getting page parameters for requested page: " + std::string(pageNum));
    const PageProps* props = FindPageByNum(ctx, pageNum);
    // Returns a copy of the stored properties.
    if (!props) throw core::NoRowsError();
    return *props;
}

}  // namespace lumo::page
