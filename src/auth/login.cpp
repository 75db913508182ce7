/*
 * Picks and runs the authentication row of a login page. Authenticate reads the page's rows in
 * sequence order and keeps the first whose condition holds against the current session. It hands
 * that row to the authenticator its type selects, and on success runs the row's post-login
 * statement into the new session before committing it. Only the custom type signs anyone in; the
 * directory, Kerberos and OpenID Connect types check that their auth_config.json scheme exists and
 * then always fail. ExecuteLoginProcess copies a statement's result columns into session values.
 */
#include "auth/login.hpp"

#include <charconv>

#include "auth/schemes.hpp"
#include "core/error.hpp"
#include "init/ds/executor.hpp"
#include "init/ds/text_array.hpp"
#include "utils/to_string.hpp"

namespace lumo::auth {

namespace {

// Column positions here are the indexes readRow reads, so both must change together. The left
// joins leave the item and list names null when the row names none, and readRow turns those into
// empty strings.
constexpr const char* kSelectRows =
    "select a.id::text, a.auth_name, a.auth_code, a.auth_code_input, a.auth_code_type, a.post_login_func, "
    "a.input_params, a.output_params, a.id_source, a.auth_type, ui.name, pi.name, l.auth_name, a.error_message, "
    "a.condition_type, a.condition_first, a.condition_first_input, a.condition_second, a.condition_second_input, "
    "a.named_binds "
    "from app.t_authentications a "
    "left join item.t_page_items ui on ui.id = a.ldap_user_item "
    "left join item.t_page_items pi on pi.id = a.ldap_pass_item "
    "left join app.t_auth_list l on l.id = a.id_list "
    "where a.id_page = $1::uuid order by a.auth_seq";

// A null array column yields an empty list; otherwise the database's text form is parsed.
std::vector<std::string> textArray(const init::db::pg::Result& r, int row, int col) {
    if (r.isNull(row, col)) return {};
    return init::ds::parseTextArray(r.text(row, col));
}

// The whole text must be an integer: "12" gives 12, while "12x" stops parsing before the end and
// is rejected, as is a null.
int64_t sourceId(const init::db::pg::Result& r, int row, int col) {
    if (r.isNull(row, col)) throw core::Error("authentication row without a data source");
    std::string_view text = r.text(row, col);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw core::Error("authentication row: not an integer: \"" + std::string(text) + "\"");
    }
    return v;
}

Auth readRow(const init::db::pg::Result& r, int i) {
    Auth a;
    a.ID = std::string(r.text(i, 0));
    a.Name = r.optText(i, 1).value_or("");
    a.authCode = r.optText(i, 2);
    a.authInput = textArray(r, i, 3);
    a.authCodeType = r.optText(i, 4).value_or("");
    a.Code = r.optText(i, 5);
    a.Input = textArray(r, i, 6);
    a.Output = textArray(r, i, 7);
    a.SourceID = sourceId(r, i, 8);
    a.authType = r.optText(i, 9).value_or("");
    a.ldapUser = r.optText(i, 10).value_or("");
    a.ldapPass = r.optText(i, 11).value_or("");
    a.ListName = r.optText(i, 12).value_or("");
    a.ErrorMessage = r.optText(i, 13);
    a.When.Type = r.optText(i, 14);
    a.When.First = r.optText(i, 15);
    a.When.FirstInput = textArray(r, i, 16);
    a.When.Second = r.optText(i, 17);
    a.When.SecondInput = textArray(r, i, 18);
    // Stays empty when null, and namedBinds then reads it as false; the database's boolean text
    // "t" means true, anything else false.
    if (!r.isNull(i, 19)) a.When.NamedBinds = r.text(i, 19) == "t";
    return a;
}

bool namedBinds(const Auth& a) { return a.When.NamedBinds.value_or(false); }

// The custom scheme: the row's own boolean statement decides, and the first value it
// binds names the user.
class CustomAuthenticator : public Authenticator {
public:
    // Runs the row's auth statement on the row's data source, binding values from the current
    // session; its boolean result decides Success.
    void authenticate(request::RequestContext& ctx, Auth& row, session::Session& current) override {
        auto tx = ctx.GetTx(row.SourceID);
        auto executor = init::ds::GetExecutor(*tx, init::ds::ExecOptions{.Type = row.authCodeType,
                                                                          .Code = row.authCode.value_or(""),
                                                                          .Input = row.authInput,
                                                                          .Named = namedBinds(row)});
        row.Success = executor->ExecuteBool(current.RawValues());
        if (!row.Success) return;
        // A statement that binds nothing names nobody: no session is made for an
        // empty user name, whatever the statement said.
        const std::vector<std::string> bound = executor->GetInput();
        // The user name is the session value named by the statement's first bound input, e.g.
        // inputs ["P1_USER", "P1_PASS"] take the value of P1_USER.
        const std::string user = bound.empty() ? std::string() : current.Get(bound.front());
        if (user.empty()) {
            ctx.diag().Error("Sign-in refused: the scheme's statement binds no user name");
            row.Success = false;
            return;
        }
        // Only a non-empty user gets a session, created for the row's auth type.
        row.Session = session::CreateSession(user, row.authType, ctx.repo());
    }
};

// A scheme of auth_config.json whose protocol client is not part of this server yet:
// the configuration is looked up as usual, then the sign-in fails with a clear error.
class UnavailableAuthenticator : public Authenticator {
public:
    explicit UnavailableAuthenticator(std::string kind) : kind_(std::move(kind)) {}
    // The lookup runs so that a missing or empty scheme gets its own message; when the scheme
    // exists, the last line still throws.
    void authenticate(request::RequestContext&, Auth& row, session::Session&) override {
        const auto& schemes = Schemes();
        const std::string& type = row.authType;
        if (type == "LDAP" || type == "MICROSOFT_LDAP") {
            // No registry, as when the server has no auth_config.json, counts as the name not
            // being found.
            const auto* table = schemes ? (type == "LDAP" ? &schemes->Ldap : &schemes->MicrosoftLdap) : nullptr;
            if (table == nullptr || table->count(row.ListName) == 0) {
                throw core::Error("Error authenticating: ldap configuration with name = '" + row.ListName +
                                  "' not found\n");
            }
            if (table->at(row.ListName).empty()) {
                throw core::Error("Error authenticating: ldap configuration '" + row.ListName +
                                  "' is missing or incorrect\n");
            }
        } else {
            // Any type other than the two Kerberos ones is looked up among the OpenID Connect
            // schemes.
            const bool found =
                schemes && (type == "KERBEROS_SSO"             ? schemes->KerberosSSO.count(row.ListName) != 0
                            : type == "MICROSOFT_KERBEROS_SSO" ? schemes->MicrosoftKerberosSSO.count(row.ListName) != 0
                                                               : schemes->OIDC.count(row.ListName) != 0);
            if (!found) {
                throw core::Error("Error authenticating: auth configuration with name = '" + row.ListName +
                                  "' and type = '" + type + "' not found\n");
            }
        }
        throw core::Error("Error authenticating: " + kind_ + " sign-in is not supported by this server yet");
    }

private:
    std::string kind_;
};

}  // namespace

// Matching is exact and case-sensitive, so "ldap" falls through to the thrown error.
std::unique_ptr<Authenticator> getAuthenticator(const std::string& authType, http::Request&, http::Response&) {
    if (authType == "CUSTOM") return std::make_unique<CustomAuthenticator>();
    if (authType == "LDAP" || authType == "MICROSOFT_LDAP") return std::make_unique<UnavailableAuthenticator>("LDAP");
    if (authType == "KERBEROS_SSO" || authType == "MICROSOFT_KERBEROS_SSO") {
        return std::make_unique<UnavailableAuthenticator>("Kerberos");
    }
    if (authType == "OIDC") return std::make_unique<UnavailableAuthenticator>("OpenID Connect");
    throw core::Error("Unsuported authenticator: " + authType);
}

std::optional<Auth> Authenticate(request::RequestContext& ctx, http::Request& req, http::Response& res,
                                 const std::string& pageId, bool exclusive) {
    session::Session& current = ctx.session();
    auto rows = ctx.repo().exec(kSelectRows, {pageId});
    std::optional<Auth> chosen;
    // The loop stops at the first row whose condition holds, so later rows are never evaluated.
    for (int i = 0; i < rows.rows() && !chosen; ++i) {
        Auth row = readRow(rows, i);
        // Each condition is evaluated on a transaction of its own row's data source.
        auto tx = ctx.GetTx(row.SourceID);
        if (row.When.Check(current.RawValues(), *tx)) chosen = std::move(row);
    }
    if (!chosen) return std::nullopt;
    Auth& row = *chosen;

    getAuthenticator(row.authType, req, res)->authenticate(ctx, row, current);
    // A failed row, or one whose scheme made no session, comes back as it is, with no post-login
    // statement run.
    if (!row.Success || !row.Session) return chosen;

    session::Session& fresh = *row.Session;
    auto& repo = ctx.repo();
    // Exclusivity is taken before the post-login statement and the commit, on the new session.
    if (exclusive) fresh.AcquireExclusive(repo);
    if (row.Code) {
        // The post-login transaction is opened with the new session's values, not the request's
        // old session.
        auto tx = ctx.txs().GetTx(row.SourceID, fresh.RawValues());
        auto executor = init::ds::GetExecutor(*tx, init::ds::ExecOptions{.Type = row.authCodeType,
                                                                          .Code = *row.Code,
                                                                          .Input = row.Input,
                                                                          .Output = row.Output,
                                                                          .Named = namedBinds(row)});
        // Each name and value the statement produces is written into the new session.
        for (auto& [name, value] : executor->ExecuteProcess(fresh.RawValues())) fresh.Put(name, value);
    }
    // Commit stores the new session with the values just put; it runs whether or not there was a
    // post-login statement.
    fresh.Commit(repo);
    return chosen;
}

void ExecuteLoginProcess(init::ds::Tx& tx, session::Session& session, const std::string& statement,
                         const xsql::BindValues& binds, const std::vector<std::string>& outputs) {
    auto rows = tx.Query(statement, binds);
    // Declared before any return, so it spans every exit below, the early return and the throw
    // included.
    xsql::RowsCloser closer(*rows);
    // With no output names the statement still runs, but no row is read.
    if (outputs.empty()) return;
    const size_t columns = rows->columns().size();
    // Extra columns are ignored: three columns for two names fill the two names from the first two
    // columns, while one column for two names throws.
    if (columns < outputs.size()) {
        throw core::Error("Query returned " + std::to_string(columns) + " arguments, while expecting " +
                          std::to_string(outputs.size()));
    }
    // Every row writes the same names again, so the last row's values remain.
    while (rows->next()) {
        const auto values = rows->values();
        for (size_t i = 0; i < outputs.size(); ++i) session.Put(outputs[i], utils::ToString(values[i]));
    }
}

}  // namespace lumo::auth
