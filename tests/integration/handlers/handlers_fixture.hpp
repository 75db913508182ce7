#pragma once
// The server's routes over real HTTP on a loopback port, with a fresh repository that
// also serves as the application's data source (id 1), and a small application:
//   page 1  Login   public    P1_USER, P1_PASS (password); a custom sign-in
//   page 2  Home    not public
//   page 3  Form    public    P3_NAME (required, labelled "Name"), P3_CODE (protected);
//                             a process upper-casing the name into P3_UPPER
//   page 5  Orders  not public
//   page 6  Dialog  not public, modal
//   page 7  Secret  public, protected address
//   page 8  Moved   public, a branch before it is shown
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fixture.hpp"
#include "http/server.hpp"
#include "process.hpp"
#include "service/mux.hpp"
#include "session/session.hpp"

namespace lumo::testing {

inline constexpr const char* kApp = R"SQL(
insert into app.t_settings (key, value) values ('LOGIN_PAGE', '1'), ('HOME_PAGE', '2')
  on conflict (key) do update set value = excluded.value;
insert into page.t_pages (id, page_name, page_num, page_mode, is_public, page_protection) values
  ('00000000-0000-0000-0000-000000000001', 'Login', 1, 'STANDARD', true, false),
  ('00000000-0000-0000-0000-000000000002', 'Home', 2, 'SIDEBAR', false, false),
  ('00000000-0000-0000-0000-000000000003', 'Form', 3, 'STANDARD', true, false),
  ('00000000-0000-0000-0000-000000000005', 'Orders', 5, 'STANDARD', false, false),
  ('00000000-0000-0000-0000-000000000006', 'Dialog', 6, 'MODAL', false, false),
  ('00000000-0000-0000-0000-000000000007', 'Secret', 7, 'STANDARD', true, true),
  ('00000000-0000-0000-0000-000000000008', 'Moved', 8, 'STANDARD', true, false);
insert into item.t_page_items (id_page, name, type, label, required, protected) values
  ('00000000-0000-0000-0000-000000000001', 'P1_USER', 'TEXT', 'User', false, false),
  ('00000000-0000-0000-0000-000000000001', 'P1_PASS', 'PASSWORD', 'Password', false, false),
  ('00000000-0000-0000-0000-000000000003', 'P3_NAME', 'TEXT', 'Name', true, false),
  ('00000000-0000-0000-0000-000000000003', 'P3_CODE', 'TEXT', 'Code', false, true);
create table demo_users (login text, pass text);
insert into demo_users values ('alice', 'secret');
insert into app.t_auth_list (id, auth_name) values (1, 'custom');
insert into app.t_authentications (id_page, auth_seq, auth_name, auth_code, auth_code_type, id_source, auth_type,
  id_list, error_message, named_binds) values
  ('00000000-0000-0000-0000-000000000001', 1, 'users',
   'select exists(select 1 from demo_users where login = :P1_USER and pass = :P1_PASS)', 'SQL', 1, 'CUSTOM', 1,
   'Wrong user name or password', true);
insert into page.t_page_processes (id_page, process_point, process_name, process_code, output_parameters,
  success_message, process_seq, id_source, modal_return_params, named_binds) values
  ('00000000-0000-0000-0000-000000000003', 'PROCESS', 'upper', 'select upper(:P3_NAME)', '{P3_UPPER}', 'Saved',
   10, 1, '{P3_UPPER}', true);
insert into page.t_page_branches (id_page, branch_point, branch_seq, branch_type, branch_action) values
  ('00000000-0000-0000-0000-000000000008', 'SHOW', 1, 'REDIRECT_URL', 'https://example.org/a?x=1\u0026y=2');
)SQL";

class HandlersFixture : public DataSourceFixture {
protected:
    void SetUp() override {
        DataSourceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        repo_->exec(kApp);
        // The handlers use the process-wide registry, as the server does.
        auto settings = pgSettings("app");
        repository_->exec("insert into app.t_data_sources (id, source_name) values (1, 'app')");
        init::ds::AddSource(*repository_, init::db::sql::Open(settings), "app", settings.dbType);

        http::ServerOptions options;
        options.address = "127.0.0.1";
        options.port = "0";
        options.workerThreads = 4;
        server_ = std::make_unique<http::Server>(options, service::APIMux(repository_, service::ServiceOptions{}));
        server_->listen();
        port_ = server_->boundPort();
        serving_ = std::thread([this] { server_->serve(); });
    }
    void TearDown() override {
        if (server_) server_->close();
        if (serving_.joinable()) serving_.join();
        server_.reset();
        DataSourceFixture::TearDown();
    }

    HttpReply get(const std::string& target, const std::string& cookie = "") {
        std::vector<std::string> headers;
        if (!cookie.empty()) headers.push_back("Cookie: session=" + cookie);
        return httpRequest(port_, "GET", target, "", headers);
    }
    // A multipart form of (name, value) fields.
    HttpReply submit(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& cookie,
                     std::vector<std::string> headers = {}) {
        const std::string boundary = "----lumoTestBoundary7MA4YWxk";
        std::string body;
        for (const auto& [name, value] : fields) {
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        }
        body += "--" + boundary + "--\r\n";
        headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
        if (!cookie.empty()) headers.push_back("Cookie: session=" + cookie);
        return httpRequest(port_, "POST", "/lumo/processPage", body, headers);
    }

    // The session cookie an answer sets, or "".
    static std::string cookieOf(const HttpReply& r) {
        const std::string set = r.header("Set-Cookie");
        const std::string prefix = "session=";
        if (set.rfind(prefix, 0) != 0) return "";
        return set.substr(prefix.size(), set.find(';') - prefix.size());
    }
    // The stored values of a session, read outside any request.
    session::Session stored(const std::string& cookie) {
        init::db::xtx::Tx tx(repository_);
        return session::GetSession(cookie, tx);
    }
    // A visitor's first page: the cookie of a stored "nobody" session.
    std::string anonymousCookie() {
        const std::string cookie = cookieOf(get("/lumo/showPage?page=3"));
        EXPECT_FALSE(cookie.empty());
        return cookie;
    }
    static nlohmann::json json(const HttpReply& r) { return nlohmann::json::parse(r.body); }

    std::unique_ptr<http::Server> server_;
    std::thread serving_;
    unsigned short port_ = 0;
};

}  // namespace lumo::testing
