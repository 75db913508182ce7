/*
 * Builds the page the browser front-end draws and writes it as JSON. RenderPage reads the page
 * row, then loads the application settings once and shares them across every later step: the
 * settings' CSS and script URL lines are merged with the page's own URLs, and the navigation lists
 * are read when the layout is SIDEBAR. It then sets the page items' defaults, fills the five
 * region positions from one read of the region rows, and adds dynamic actions, hidden item names
 * and the current item values. WriteJson writes the Page with its keys in a fixed order and leaves
 * out empty positions, scripts, css and actions.
 */
#include "page/comp/page.hpp"

#include <cctype>
#include <charconv>
#include <iterator>

#include "app/settings.hpp"
#include "core/error.hpp"
#include "cs/checksum.hpp"
#include "item/item.hpp"
#include "page/page.hpp"
#include "page/settings.hpp"
#include "rowread/rowread.hpp"
#include "subs/substitute.hpp"

namespace lumo::page::comp {

namespace {

// RenderPage reads these eight columns by position (name, number, mode, id as text, script URL
// array, has inline code, style URL array, has inline CSS), so reordering them means changing the
// indices there.
constexpr const char* kSelectPage =
    "select p.page_name, p.page_num, p.page_mode, p.id::text, p.javascript_file_urls, "
    "p.javascript_code is not null, p.css_file_urls, p.inline_css is not null "
    "from page.t_pages p where p.id = $1";

// The value of a setting that is present (not blank once trimmed).
const std::string* present(const app::Settings& settings, const std::string& key) {
    auto it = settings.find(key);
    // A missing key and a key whose value is an empty optional both give nullptr; otherwise the
    // pointer points into the settings map and lives as long as it does.
    if (it == settings.end() || !it->second) return nullptr;
    return &*it->second;
}

// Splits on '\n' only and keeps empty pieces: "a\n\nb" gives "a", "", "b", a trailing newline adds
// a final "", and "" gives one empty string; a '\r' before '\n' stays in the line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// A setting's URL lines, the page's own URLs, then the URL of the page's inline code.
std::vector<std::string> urls(const app::Settings& settings, const std::string& key,
                              const std::vector<std::string>& pageUrls, bool hasInline, const std::string& inlineUrl) {
    // Example: a setting "x.css\ny.css", page URLs {"p.css"}, inline CSS on page 7 give x.css,
    // y.css, p.css, /lumo/content-styles/7.css, in that order.
    std::vector<std::string> out;
    if (const std::string* v = present(settings, key)) out = lines(*v);
    out.insert(out.end(), pageUrls.begin(), pageUrls.end());
    if (hasInline) out.push_back(inlineUrl);
    return out;
}

int64_t listId(const std::string& key, const std::string& value) {
    int64_t id = 0;
    // from_chars must consume the whole text: "12" gives 12 and "-3" gives -3, while "", " 12",
    // "12 " and "+12" throw core::Error naming the setting.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (ec != std::errc() || end != value.data() + value.size()) {
        throw core::Error("Setting " + key + " is not a list id: " + value);
    }
    return id;
}

std::optional<std::vector<list::ListItem>> navigation(RequestContext& ctx, const app::Settings& settings,
                                                      const std::string& key, const std::string& place,
                                                      const std::string& what) {
    // No setting gives nullopt, written later as null items; a non-numeric setting or any GetList
    // error propagates and ends the render.
    const std::string* v = present(settings, key);
    if (!v) return std::nullopt;
    ctx.diag().Info("> Rendering " + what);
    auto items = list::GetList(ctx, listId(key, *v), place);
    ctx.diag().Info("< Rendering " + what);
    return items;
}

bool isPassword(const item::Item& it) {
    if (!it.Type) return false;
    // Compares an upper-cased copy, so "password" and "Password" count; an item without a type is
    // never a password.
    std::string t = *it.Type;
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t == "PASSWORD";
}

void writeNavigation(core::JsonWriter& w, const char* key, const std::optional<std::vector<list::ListItem>>& items) {
    // The object and its "items" key are always written, with null when there is no list;
    // list::WriteJson also writes an empty list as null.
    w.key(key).beginObject().key("items");
    if (items) list::WriteJson(w, *items);
    else w.null();
    w.endObject();
}

void writeTexts(core::JsonWriter& w, const std::map<std::string, std::string>& m) {
    w.beginObject();
    for (const auto& [k, v] : m) w.key(k).value(v);
    w.endObject();
}

void writeList(core::JsonWriter& w, const std::vector<std::string>& texts) {
    w.beginArray();
    for (const std::string& t : texts) w.value(t);
    w.endArray();
}

void writeRegions(core::JsonWriter& w, const char* key, const std::vector<region::Region>& regions) {
    // An empty position writes no key at all, unlike the navigation objects, which are always
    // present.
    if (regions.empty()) return;
    w.key(key);
    region::WriteJson(w, regions);
}

}  // namespace

void WriteJson(core::JsonWriter& w, const Page& p) {
    w.beginObject();
    w.key("name");
    if (p.Name) w.value(*p.Name);
    else w.null();
    w.key("layout");
    if (p.Layout) w.value(*p.Layout);
    else w.null();
    w.key("appName").value(p.AppName);
    w.key("items");
    writeTexts(w, p.Items);
    w.key("cs");
    writeTexts(w, p.CS);
    writeNavigation(w, "navMenu", p.NavMenu);
    writeNavigation(w, "navBar", p.NavBar);
    writeRegions(w, "left", p.Left);
    writeRegions(w, "top", p.Top);
    writeRegions(w, "body", p.Body);
    writeRegions(w, "footer", p.Footer);
    writeRegions(w, "right", p.Right);
    if (!p.Scripts.empty()) {
        w.key("scripts");
        writeList(w, p.Scripts);
    }
    if (!p.CSS.empty()) {
        w.key("css");
        writeList(w, p.CSS);
    }
    if (!p.Actions.empty()) {
        w.key("dynamicActions");
        da::WriteJson(w, p.Actions);
    }
    w.key("hidden");
    if (p.Hidden) writeList(w, *p.Hidden);
    else w.null();
    w.key("homePage");
    // HomePage already holds JSON, so it goes in unquoted.
    if (p.HomePage) w.raw(*p.HomePage);
    else w.null();
    w.key("version").value(p.Version);
    w.endObject();
}

std::string ToJson(const Page& page) {
    core::JsonWriter w;
    WriteJson(w, page);
    return w.take();
}

Page RenderPage(RequestContext& ctx, const std::string& pageId) {
    diag::Diagnostic& diag = ctx.diag();
    Page page;
    auto r = ctx.repo().exec(kSelectPage, {pageId});
    // A missing page ends with NoRowsError before any setting or list is read.
    if (r.rows() == 0) throw core::NoRowsError();
    const auto pageName = rowread::text(r, 0, 0);
    page.number = rowread::int32(r, 0, 1);
    page.Layout = rowread::text(r, 0, 2);
    page.id = rowread::textOrEmpty(r, 0, 3);
    const auto jsUrls = rowread::textArray(r, 0, 4);
    const bool hasScript = rowread::boolean(r, 0, 5).value_or(false);
    const auto cssUrls = rowread::textArray(r, 0, 6);
    const bool hasStyle = rowread::boolean(r, 0, 7).value_or(false);
    // With a null page number, num is "" and the inline URLs become "/lumo/content-styles/.css"
    // and "/lumo/content-scripts/.js".
    const std::string num = page.number ? std::to_string(*page.number) : "";

    if (pageName) page.Name = subs::Substitute(ctx, *pageName, subs::Mode::RAW);

    // One read serves every setting the page needs.
    const app::Settings& settings = page::AppSettings(ctx);
    page.CSS = urls(settings, "CSS_FILES", cssUrls, hasStyle, "/lumo/content-styles/" + num + ".css");
    page.Scripts = urls(settings, "JS_FILES", jsUrls, hasScript, "/lumo/content-scripts/" + num + ".js");
    if (const std::string* name = present(settings, "APP_NAME")) {
        page.AppName = subs::Substitute(ctx, *name, subs::Mode::RAW);
    }
    page.Version = app::GetVersion(ctx.repo());

    // Other layouts leave both navigation lists nullopt, which WriteJson writes as {"items":null}.
    if (page.Layout && *page.Layout == "SIDEBAR") {
        page.NavBar = navigation(ctx, settings, "NAVIGATION_BAR", "#APP_NAV_BAR", "navigation bar");
        page.NavMenu = navigation(ctx, settings, "NAVIGATION_MENU", "#APP_NAV_MENU", "navigation menu");
    }

    // Page-level items get their defaults before any region reads them.
    diag.Info("> Page params rendering");
    for (item::Item& it : item::GetPageHiddenItems(ctx, pageId)) item::SetDefaultValue(it, ctx);
    diag.Info("< Page params rendering");

    // Positions and labels pair by index, so both arrays must keep the same order; rendering runs
    // top, left, body, footer, right, while WriteJson writes left first.
    const std::pair<const char*, std::vector<region::Region>*> positions[] = {
        {"top", &page.Top}, {"left", &page.Left}, {"body", &page.Body}, {"footer", &page.Footer},
        {"right", &page.Right}};
    const char* const labels[] = {"Top", "Left", "Body", "Footer", "Right"};
    // The region rows are read once here and each GetRegions call takes the rows of its own
    // position from them.
    region::PageRegionRows regionRows = region::ReadPageRegions(ctx, pageId);
    for (size_t i = 0; i < std::size(positions); ++i) {
        const std::string label = std::string(labels[i]) + " position rendering";
        diag.Info("> " + label);
        *positions[i].second = region::GetRegions(ctx, regionRows, positions[i].first);
        diag.Info("< " + label);
    }

    diag.Info("> Dynamic actions");
    page.Actions = da::GetDynamicActions(ctx, pageId);
    diag.Info("< Dynamic actions");

    diag.Info("> Hidden items");
    auto hidden = GetHidden(ctx, pageId);
    // Hidden stays nullopt when the page has no hidden items, so "hidden" is written as null
    // rather than [].
    if (!hidden.empty()) page.Hidden = std::move(hidden);
    diag.Info("< Hidden items");

    // Values of items whose scheme refuses the user stay on the server, and a
    // password never travels back to the browser.
    const session::Session& session = ctx.session();
    for (const auto& [name, it] : item::GetPageValueItems(ctx, pageId)) {
        // Items with no name or of type PASSWORD are skipped, and so are items whose session value
        // is empty, which therefore appear in neither map.
        if (name.empty() || isPassword(it)) continue;
        std::string value = session.Get(name);
        if (value.empty()) continue;
        // A protected item keeps its plain value in Items and also gets a hex checksum of that
        // value and the session salt in CS; an unprotected one gets no CS entry.
        if (it.Protected.value_or(false)) page.CS[name] = cs::hexEncode(cs::Compute(value, session.Salt));
        page.Items[name] = std::move(value);
    }
    return page;
}

}  // namespace lumo::page::comp
