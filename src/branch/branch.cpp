/*
 * Chooses a page's branch and resolves it to a link. GetBranch reads the branches stored for the
 * page, point and request, and keeps the first one whose authorization scheme and condition both
 * pass. A PAGE_BY_ITEM branch goes to a page number through GetBranchToPage. A REDIRECT_URL branch
 * takes its stored URL, and a FUNCTION_RETURNING_URL branch runs its query; both are then
 * substituted and prepared. getLinkType finally sorts the link into url, page or modal by the page
 * number it carries, and the JSON holds only these resolved fields.
 */
#include "branch/branch.hpp"

#include <charconv>
#include <limits>

#include "app/settings.hpp"
#include "authriz/is_authorized.hpp"
#include "core/error.hpp"
#include "page/props.hpp"
#include "init/ds/text_array.hpp"
#include "subs/prepare_url.hpp"
#include "subs/substitute.hpp"
#include "utils/row_values.hpp"
#include "utils/to_string.hpp"
#include "xsql/prepare.hpp"

namespace lumo::branch {

namespace {

using init::db::pg::Result;

// NULL is nullopt; any other text must be a whole int64, so a malformed id throws instead of
// reading as no value.
std::optional<int64_t> optInt(const Result& r, int row, int col) {
    if (r.isNull(row, col)) return std::nullopt;
    std::string_view text = r.text(row, col);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw core::Error("branch: not an integer: \"" + std::string(text) + "\"");
    }
    return v;
}
std::vector<std::string> listColumn(const Result& r, int row, int col) {
    if (r.isNull(row, col)) return {};
    return init::ds::parseTextArray(r.text(row, col));
}
std::string textColumn(const Result& r, int row, int col) {
    return r.isNull(row, col) ? std::string() : std::string(r.text(row, col));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "/content/", "#/content/" or "/#/content/" at the start.
bool isInternalLink(std::string_view link) {
    for (std::string_view prefix : {"/content/", "#/content/", "/#/content/"}) {
        if (link.starts_with(prefix)) return true;
    }
    return false;
}

// The digits after the first "/content/" that is followed by one.
std::optional<std::string_view> pageDigits(std::string_view link) {
    constexpr std::string_view marker = "/content/";
    // Each occurrence is tried in turn: in "/content/x/content/12" the first marker is followed by
    // "x", so the search resumes one character past it and returns "12". Digits may be followed by
    // anything, so "/content/12abc" gives "12".
    for (size_t at = link.find(marker); at != std::string_view::npos; at = link.find(marker, at + 1)) {
        size_t begin = at + marker.size(), end = begin;
        while (end < link.size() && isDigit(link[end])) ++end;
        if (end > begin) return link.substr(begin, end - begin);
    }
    return std::nullopt;
}

std::vector<Branch> readBranches(RequestContext& ctx, const std::string& pageId, std::string_view point,
                                 const std::string& requestName) {
    // An empty REQUEST is passed as NULL, so `request_name = $3` matches no row and only branches
    // without a request name are read; with a name, both its own branches and the unnamed ones
    // come back in branch_seq order.
    auto r = ctx.repo().exec(
        "select id::text, branch_type, branch_action, action_input, condition_type, condition_first, "
        "condition_first_input, condition_second, condition_second_input, id_source, id_auth, named_binds "
        "from page.t_page_branches "
        "where id_page = $1::uuid and branch_point = $2 and (request_name = $3 or request_name is null) "
        "order by branch_seq",
        {pageId, std::string(point),
         requestName.empty() ? init::db::pg::Param(std::nullopt) : init::db::pg::Param(requestName)});
    std::vector<Branch> out;
    out.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
        Branch b;
        b.id = textColumn(r, i, 0);
        b.branchType = textColumn(r, i, 1);
        b.branchAction = textColumn(r, i, 2);
        b.actionInput = listColumn(r, i, 3);
        b.sourceID = optInt(r, i, 9);
        b.authID = optInt(r, i, 10);
        // A NULL named_binds reads as false.
        b.namedBinds = !r.isNull(i, 11) && r.text(i, 11) == "t";
        b.cond = condition::Condition{
            .Type = r.optText(i, 4),
            .First = r.optText(i, 5),
            .FirstInput = listColumn(r, i, 6),
            .Second = r.optText(i, 7),
            .SecondInput = listColumn(r, i, 8),
            .NamedBinds = b.namedBinds,
        };
        out.push_back(std::move(b));
    }
    return out;
}

bool applies(RequestContext& ctx, const Branch& b) {
    std::shared_ptr<init::ds::Tx> tx;
    if (b.sourceID) tx = ctx.GetTx(*b.sourceID);
    // The scheme is asked before the condition, so a refused branch's condition never runs; the
    // component is BRANCH with the branch id, which is what a once-per-component result is stored
    // under.
    if (!authriz::IsAuthorized(ctx, b.authID, authriz::Component{"BRANCH", b.id}).authorized) return false;
    return b.cond.Check(ctx.session().RawValues(), tx.get());
}

}  // namespace

void Branch::writeJson(core::JsonWriter& w) const {
    w.beginObject();
    w.key("link").value(Link);
    w.key("type").value(Type);
    if (!Title.empty()) w.key("title").value(Title);
    w.key("width");
    if (Width) w.value(*Width);
    else w.null();
    w.endObject();
}

std::string Branch::toJson() const {
    core::JsonWriter w;
    writeJson(w);
    return w.take();
}

int64_t extractPageNumber(std::string_view link) {
    auto digits = pageDigits(link);
    int64_t n = 0;
    if (digits) {
        // The digits must parse completely into an int64; a run too long for int64 ends in the
        // same error as a link with no number.
        auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), n);
        if (ec == std::errc() && end == digits->data() + digits->size()) return n;
    }
    throw core::Error("page number not found in: " + std::string(link));
}

void getLinkType(RequestContext& ctx, Branch& b) {
    // Cleared first so a link classified again after resolving carries no title or width from an
    // earlier modal target.
    b.Title.clear();
    b.Width.reset();
    if (!isInternalLink(b.Link)) {
        b.Type = "url";
        return;
    }
    // Only "/#" is stripped: "/#/content/5" becomes "/content/5", while "#/content/5" keeps its
    // "#" and still yields its number, since pageDigits searches anywhere in the link.
    if (b.Link.starts_with("/#")) b.Link.erase(0, 2);
    auto digits = pageDigits(b.Link);
    // A link such as "/content/abc" is internal by its prefix but carries no number, so it stays
    // "url".
    if (!digits) {
        b.Type = "url";
        return;
    }
    b.Type = "page";
    int64_t number = 0;
    // The digits are all decimal, so only overflow can fail here; such a link stays "page" with no
    // title or width.
    auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), number);
    // A number beyond the repository's page numbers names no page.
    if (ec != std::errc() || number > std::numeric_limits<int32_t>::max()) return;
    // The number is written back from the parsed value, so "/content/007" looks up page "7".
    const page::PageProps* target = page::FindPageByNum(ctx, std::to_string(number));
    if (target == nullptr) return;
    if (target->PageMode == "MODAL") {
        b.Type = "modal";
        // A modal page without a name gives an empty title, which writeJson then leaves out.
        b.Title = target->PageName.value_or("");
        b.Width = target->ModalWidth;
    }
}

Branch GetBranchToPage(RequestContext& ctx, const std::string& pageNum) {
    Branch b;
    // pageNum is not checked: "abc" gives "/content/abc", which getLinkType classifies as "url".
    b.Link = "/content/" + pageNum;
    getLinkType(ctx, b);
    return b;
}

std::string getLinkFromFunction(RequestContext& ctx, const Branch& b) {
    if (!b.sourceID) throw core::Error("branch query without a data source");
    auto tx = ctx.GetTx(*b.sourceID);
    // The query is prepared for the data source's type from the branch's bind names and the
    // session values.
    xsql::PreparedQuery q =
        xsql::Prepare(b.branchAction, b.actionInput, tx->Type(), b.namedBinds, ctx.session().RawValues());
    auto rows = tx->Query(q.code, q.args);
    xsql::RowsCloser closer(*rows);
    const size_t columns = rows->columns().size();
    // Exactly one column is required before any row is read.
    if (columns != 1) {
        throw core::Error("Branch query returned " + std::to_string(columns) + " fields, while expecting 1");
    }
    // A query that returns no row throws instead of yielding an empty link.
    if (!rows->next()) throw core::NoRowsError();
    // Only the first row's value is used; any further rows are ignored.
    return utils::ToString(utils::RowValues(*rows).at(0));
}

std::optional<Branch> GetBranch(RequestContext& ctx, std::string_view point) {
    const std::string pageId = ctx.session().Get("PAGE_ID");
    // Without a PAGE_ID in the session there is no page to branch from, and the repository is not
    // queried.
    if (pageId.empty()) return std::nullopt;
    std::optional<Branch> chosen;
    for (Branch& b : readBranches(ctx, pageId, point, ctx.session().Get("REQUEST"))) {
        // Testing stops at the first branch that applies, so the schemes and conditions of later
        // branches are never evaluated.
        if (applies(ctx, b)) {
            chosen = std::move(b);
            break;
        }
    }
    if (!chosen) return std::nullopt;
    Branch& b = *chosen;

    if (b.branchType == "PAGE_BY_ITEM") {
        // The item named by branch_action holds the target page number; when it is empty, the
        // HOME_PAGE setting is used, and the link is neither substituted nor prepared.
        std::string page = ctx.session().Get(b.branchAction);
        if (page.empty()) page = app::GetAppSetting("HOME_PAGE", ctx.repo()).value;
        Branch target = GetBranchToPage(ctx, page);
        // Only the resolved fields are copied, so the chosen branch keeps its stored id and type.
        b.Link = std::move(target.Link);
        b.Type = std::move(target.Type);
        b.Title = std::move(target.Title);
        b.Width = target.Width;
        return chosen;
    }
    if (b.branchType == "REDIRECT_URL") {
        b.Link = b.branchAction;
    } else if (b.branchType == "FUNCTION_RETURNING_URL") {
        b.Link = getLinkFromFunction(ctx, b);
    } else {
        // This is reached only after the branch's scheme and condition have passed.
        throw core::Error("Unrecognized branch type");
    }
    // Both URL types are substituted and prepared before they are classified, so a link built from
    // session values is classified by the page number it resolves to.
    b.Link = subs::Substitute(ctx, b.Link, subs::Mode::RAW);
    b.Link = subs::PrepareURL(ctx, b.Link, subs::LinkKind::UNDEF);
    getLinkType(ctx, b);
    return chosen;
}

}  // namespace lumo::branch
