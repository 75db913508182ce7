#include "region/html_text/html_text.hpp"

#include <exception>

#include "core/error.hpp"
#include "item/item.hpp"
#include "rowread/rowread.hpp"
#include "subs/replace_links.hpp"
#include "subs/substitute.hpp"
#include "utils/to_string.hpp"
#include "xsql/prepare.hpp"

namespace lumo::region::html_text {

namespace {

constexpr const char* kSelectSource =
    "select r.source_type, r.source_text, r.source_input, r.id_source, r.named_binds, r.id_page::text "
    "from region.t_regions r where r.id = $1";

struct Source {
    std::optional<std::string> type{};
    std::string text{};
    std::vector<std::string> input{};
    std::optional<int64_t> sourceId{};
    bool namedBinds = false;
    std::string pageId{};
};

Source readSource(RequestContext& ctx, const std::string& regionId) {
    auto r = ctx.repo().exec(kSelectSource, {regionId});
    if (r.rows() == 0) throw core::NoRowsError();
    Source s;
    s.type = rowread::text(r, 0, 0);
    s.text = rowread::textOrEmpty(r, 0, 1);
    s.input = rowread::textArray(r, 0, 2);
    s.sourceId = rowread::int64(r, 0, 3);
    s.namedBinds = rowread::boolean(r, 0, 4).value_or(false);
    s.pageId = rowread::textOrEmpty(r, 0, 5);
    return s;
}

std::shared_ptr<init::ds::Tx> sourceTx(RequestContext& ctx, const Source& s) {
    if (!s.sourceId) throw core::Error("HTML text region has no data source");
    return ctx.GetTx(*s.sourceId);
}

// The names among `inputs` that are items of the page, in their order. The page's
// items are read only when there is something to look up.
std::vector<std::string> pageItems(RequestContext& ctx, const std::string& pageId,
                                   const std::vector<std::string>& inputs) {
    std::vector<std::string> out;
    if (inputs.empty()) return out;
    const auto items = item::GetPageItemsSet(ctx, pageId);
    for (const std::string& name : inputs) {
        if (items.count(name) != 0) out.push_back(name);
    }
    return out;
}

// A fragment that a data source produced. It is HTML by the developer's choice, so it
// is not escaped; but it may carry what users stored, so "&NAME." in it stays as
// written (a stored "&SESSION." must not become the viewer's session). Its internal
// links are signed like those of any HTML text.
std::string fromData(RequestContext& ctx, const std::string& html) {
    return subs::replaceLinks(ctx, html, subs::Mode::HTML);
}

}  // namespace

void HtmlText::Render(RequestContext& ctx, const std::string& regionId) {
    text_.clear();
    items_.clear();
    const Source s = readSource(ctx, regionId);
    const std::string type = s.type.value_or("");
    if (type == "TEXT") {
        text_ = subs::Substitute(ctx, s.text, subs::Mode::HTML);
    } else if (type == "SQL") {
        auto tx = sourceTx(ctx, s);
        const auto prepared = xsql::Prepare(s.text, s.input, tx->Type(), s.namedBinds, ctx.session().RawValues());
        auto rows = tx->Query(prepared.code, prepared.args);
        // The items are named even when the rows cannot be read, so the error comes
        // last.
        std::exception_ptr readError;
        try {
            xsql::RowsCloser closer(*rows);
            if (rows->next()) {
                auto values = rows->values();
                if (!values.empty()) text_ = fromData(ctx, utils::ToString(values.front()));
            }
        } catch (const core::Error&) {
            readError = std::current_exception();
        }
        items_ = pageItems(ctx, s.pageId, prepared.input);
        if (readError) std::rethrow_exception(readError);
    } else if (type == "FUNC_BODY_RETURNING_STRING") {
        auto tx = sourceTx(ctx, s);
        auto executor = tx->GetExecutor({.Type = type, .Code = s.text, .Input = s.input, .Named = s.namedBinds});
        utils::TextMap values = ctx.session().RawValues();
        const std::string result = executor->ExecuteString(values);
        items_ = pageItems(ctx, s.pageId, executor->GetInput());
        text_ = fromData(ctx, result);
    }
}

void HtmlText::WriteJson(core::JsonWriter& w) const {
    w.beginObject().key("text").value(text_).key("items");
    if (items_.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const std::string& name : items_) w.value(name);
        w.endArray();
    }
    w.endObject();
}

}  // namespace lumo::region::html_text
