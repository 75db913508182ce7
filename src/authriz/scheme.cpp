/*
 * Reads one authorization scheme row from the repository and evaluates it as a condition. getAuthz
 * maps each nullable column to an optional field, parsing the bind-name array and the data-source
 * id from their text. Callers check hasKnownType before calling check, which builds a condition
 * from the scheme and runs it over the session's raw values, on the scheme's data-source
 * transaction or with none when the scheme names no source.
 */
#include "authriz/scheme.hpp"

#include <charconv>

#include "condition/condition.hpp"
#include "core/error.hpp"
#include "init/ds/text_array.hpp"

namespace lumo::authriz {

namespace {

constexpr const char* kSelectScheme =
    "select source, input, error_message, id_source, caching, schema_type, named_binds "
    "from app.t_authorization_schemes where id = $1";

// Accepts only text that is a whole decimal int64: "12x" stops early and "99999999999999999999"
// overflows, and both throw with the text quoted.
int64_t parseInt(std::string_view text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw core::Error("authorization scheme: not an integer: \"" + std::string(text) + "\"");
    }
    return v;
}

}  // namespace

Scheme getAuthz(int64_t id, init::db::xtx::Tx& repo) {
    auto r = repo.exec(kSelectScheme, {std::to_string(id)});
    if (r.rows() == 0) throw core::NoRowsError();
    Scheme s;
    s.id = id;
    s.code = r.optText(0, 0);
    if (!r.isNull(0, 1)) s.input = init::ds::parseTextArray(r.text(0, 1));
    s.errMsg = r.optText(0, 2);
    if (!r.isNull(0, 3)) s.sourceID = parseInt(r.text(0, 3));
    s.caching = r.optText(0, 4);
    s.schemaType = r.optText(0, 5);
    // Any text other than "t" reads as false; NULL leaves namedBinds unset.
    if (!r.isNull(0, 6)) s.namedBinds = r.text(0, 6) == "t";
    return s;
}

bool hasKnownType(const Scheme& scheme) { return scheme.schemaType && condition::isKnownType(*scheme.schemaType); }

bool check(const Scheme& scheme, RequestContext& ctx) {
    utils::TextMap& values = ctx.session().RawValues();
    // Opening the transaction runs the data source's init procedure, which may set
    // session values the scheme then reads.
    std::shared_ptr<init::ds::Tx> tx;
    if (scheme.sourceID) tx = ctx.GetTx(*scheme.sourceID);
    const condition::Condition c{
        .Type = scheme.schemaType,
        .First = scheme.code,
        .FirstInput = scheme.input,
        .NamedBinds = scheme.namedBinds,
    };
    return c.Check(values, tx.get());
}

}  // namespace lumo::authriz
