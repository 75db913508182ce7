#include "action/region_actions.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "authriz/is_authorized.hpp"
#include "component/factory.hpp"
#include "core/error.hpp"
#include "core/json_decode.hpp"
#include "core/json_writer.hpp"
#include "region/region.hpp"

namespace lumo::action {

namespace {

using Json = nlohmann::json;
namespace cj = core::json;

// A region of the page an action works on.
struct Target {
    std::string id;
    std::string staticId;
    std::string type;
    std::optional<int64_t> listId;
};

// The region with `staticId` on the page, when the user may see it: its own scheme
// and those of the regions around it apply, outermost first, as when the page is
// shown. Display conditions do not: the action may be what changes their inputs.
// No such region is core::NoRowsError; a refusal fails with the scheme's message.
Target findRegion(RequestContext& ctx, const std::string& staticId, const std::string& pageId) {
    const region::StaticIdLookup found = region::GetByStaticID(ctx, staticId, pageId);
    Target target{found.regionId, staticId, found.componentType.value_or(""), std::nullopt};

    struct Link {
        std::string id;
        std::optional<int64_t> authId;
    };
    std::vector<Link> chain;
    std::set<std::string> seen;
    for (std::string current = target.id; !current.empty() && seen.insert(current).second;) {
        auto r = ctx.repo().exec(
            "select r.id_auth, r.id_parent::text, r.id_list from region.t_regions r where r.id::text = $1", {current});
        if (r.rows() == 0) break;
        std::optional<int64_t> authId;
        if (!r.isNull(0, 0)) authId = std::stoll(std::string(r.text(0, 0)));
        if (current == target.id && !r.isNull(0, 2)) target.listId = std::stoll(std::string(r.text(0, 2)));
        chain.push_back({current, authId});
        current = r.optText(0, 1).value_or("");
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const auto result = authriz::IsAuthorized(ctx, it->authId, authriz::Component{"REGION", it->id});
        if (!result.authorized) {
            const std::string message = result.errorMessage.value_or("");
            throw core::Error(message.empty() ? "Not Authorized" : message);
        }
    }
    return target;
}

// The region's component rendered anew, as the region's `data` of a page; "null" for a
// container, which has no component.
std::string render(RequestContext& ctx, const Target& target, std::unique_ptr<component::Renderer> component) {
    if (!component) return "null";
    component->Render(ctx, component::RegionRef{target.id, target.staticId, target.listId});
    core::JsonWriter w;
    component->WriteJson(w);
    return w.take();
}

std::string render(RequestContext& ctx, const Target& target) {
    return render(ctx, target, component::RegionComponentFactory(target.type));
}

void storeItems(RequestContext& ctx, const std::map<std::string, std::string>& items) {
    ctx.session().SetRequestValues(ctx.diag(), items, ctx.repo());
}

std::string sessionId(RequestContext& ctx) { return std::to_string(ctx.session().ID); }

void setTablePagination(RequestContext& ctx, const std::string& regionId, const std::string& value) {
    ctx.repo().exec(
        "call cmp.p_set_table_pagination(p_id_region => $1::uuid, p_id_session => $2::bigint, p_value => $3)",
        {regionId, sessionId(ctx), value});
}

// A scalar argument the front-end may send as a text or as a number.
cj::Field scalarTextField(const char* name, std::string& out) {
    return {name, [&out](const Json& v, const std::string& path) {
                if (v.is_string()) {
                    out = v.get<std::string>();
                } else if (v.is_number()) {
                    out = v.dump();
                } else {
                    cj::typeError(v, path, "string");
                }
            }};
}

// A region shown again with the values the page holds now.
struct RefreshAction final : IAction {
    std::string id;
    std::map<std::string, std::string> items;
    std::string options;  // JSON

    std::string Calculate(RequestContext& ctx, const std::string& pageId) override {
        ctx.setProcType("action");
        takeRequest(ctx, items);
        const Target target = findRegion(ctx, id, pageId);
        auto component = component::RegionComponentFactory(target.type);
        if (!component) return "null";
        storeItems(ctx, items);
        if (resetsPagination()) {
            if (target.type == "TABLE") {
                setTablePagination(ctx, target.id, "0");
            } else if (target.type == "REPORT") {
                ctx.repo().exec(
                    "update cmp.t_saved_reports set pagination_row = null "
                    "where id_session = $1::bigint and id_region::text = $2",
                    {sessionId(ctx), target.id});
            }
        }
        return render(ctx, target, std::move(component));
    }

    // The region starts again at its first row unless the options say {"rp": false}.
    bool resetsPagination() const {
        if (options.empty()) return true;
        const Json o = Json::parse(options);
        return !(o.is_object() && o.contains("rp") && o["rp"].is_boolean() && !o["rp"].get<bool>());
    }
};

// Sorting or paging a table region.
struct TableAction final : IAction {
    std::string id;
    std::string operation;
    std::string column;
    std::string value;

    std::string Calculate(RequestContext& ctx, const std::string& pageId) override {
        const Target target = findRegion(ctx, id, pageId);
        if (operation == "SORT") {
            ctx.repo().exec(
                "call cmp.p_set_table_sort(p_id_region => $1::uuid, p_id_session => $2::bigint, "
                "p_column => nullif($3, ''), p_order => nullif($4, ''))",
                {target.id, sessionId(ctx), column, value});
        } else if (operation == "PAGINATE") {
            setTablePagination(ctx, target.id, value);
        } else {
            throw core::Error("Unsuported operation");
        }
        return render(ctx, target);
    }
};

// Removing a filter or highlight condition from the session's working copy of a
// report: only that copy, never a stored template another user owns.
struct DeleteTA final : IAction {
    std::string id;
    std::string uid;

    std::string Calculate(RequestContext& ctx, const std::string& pageId) override {
        const Target target = findRegion(ctx, id, pageId);
        auto copy = ctx.repo().exec(
            "select s.id::text from cmp.t_saved_reports s where s.id_session = $1::bigint and s.id_region::text = $2",
            {sessionId(ctx), target.id});
        for (int i = 0; i < copy.rows(); ++i) {
            ctx.repo().exec("call cmp.p_delete_report_condition($1::uuid, $2::uuid, $3::uuid)",
                            {target.id, std::string(copy.text(i, 0)), uid});
        }
        return render(ctx, target);
    }
};

template <class Action>
std::unique_ptr<IAction> decode(const Json& data, const char* type, std::vector<cj::Field> fields,
                                std::unique_ptr<Action> action) {
    cj::decodeObject(data, "", fields, type);
    return action;
}

}  // namespace

std::unique_ptr<IAction> CreateRegionAction(const std::string& kind, const nlohmann::json& data) {
    if (kind == "REFRESH") {
        auto a = std::make_unique<RefreshAction>();
        auto& r = *a;
        return decode(data, "action.RefreshAction",
                      {cj::stringField("id", r.id), cj::stringMapField("items", r.items), cj::rawField("options", r.options)},
                      std::move(a));
    }
    if (kind == "TABLE_ACTION") {
        auto a = std::make_unique<TableAction>();
        auto& r = *a;
        return decode(data, "action.TableAction",
                      {cj::stringField("id", r.id), cj::stringField("operation", r.operation),
                       scalarTextField("column", r.column), scalarTextField("value", r.value)},
                      std::move(a));
    }
    if (kind == "DELETE_TA") {
        auto a = std::make_unique<DeleteTA>();
        auto& r = *a;
        return decode(data, "action.DeleteTA", {cj::stringField("id", r.id), cj::stringField("uid", r.uid)},
                      std::move(a));
    }
    return nullptr;
}

}  // namespace lumo::action
