// The download address: a file from a page's download definition, or an export.
#include "core/error.hpp"
#include "download/download.hpp"
#include "page/props.hpp"
#include "service/frame.hpp"
#include "service/handler_steps.hpp"
#include "service/session_check.hpp"

namespace lumo::service {

void lumoHandler::downloadHandler(http::Request& req, http::Response& res) const {
    runInFrame(kDataFrame, db_, options_, req, res, [](Frame& f) -> std::optional<ServiceResponse> {
        f.openRepository();
        // The trace of a download stays at its default level: `debug` is an ordinary
        // parameter here.
        auto params = f.queryValues(false);
        const std::string* pageParam = core::url::firstValue(params, "page");
        if (!pageParam || pageParam->empty()) f.refuse(401, "Page not found");
        const std::string pageNum = *pageParam;

        requireCookieSession(f);
        auto& ctx = f.ctx();
        auto& session = ctx.session();
        const page::PageProps props =
            f.attempt([&] { return page::GetPropsByNum(ctx, pageNum); }, fail(500));
        session.Put("PAGE_ID", props.PageID);

        auto downloader = f.attempt([&] { return download::GetDownloader(params); }, fail(500));
        // A grid export checks its own checksum with the grid's settings.
        if (props.PageProt.value_or(false) && downloader->GetType() != download::kGridDownloader) {
            f.attempt([&] { checkProtectedPage(f.req().rawQuery, ProtectionMode::DOWNLOAD, pageNum, session.Salt); },
                      fail(403));
            params.erase("cs");
        }
        std::map<std::string, std::string> requestValues;
        for (const auto& [name, values] : params) {
            if (!values.empty()) requestValues.emplace(name, values.front());
        }
        f.attempt([&] { session.SetRequestValues(f.diag(), requestValues, ctx.repo()); },
                  failRollingBack(500));
        putServerInfo(f);
        requireSignedInForPrivatePage(f, props);
        requirePageAuthorization(f, props);

        download::File file = f.attempt([&] { return downloader->Download(ctx); }, failRollingBack(500));
        // The values come from application data: a line break would add a header of its
        // own, and a type like text/html served inline would run in this site's origin.
        if (!download::SafeHeaderValue(file.MimeType) || !download::SafeHeaderValue(file.Disposition)) {
            f.raise(failRollingBack(500),
                    core::Error("The download's MIME type or disposition holds a line break or control character"));
        }
        f.commitAll();

        auto& out = f.res();
        out.status = 200;
        out.setHeader("Content-Type", file.MimeType.empty() ? "application/octet-stream" : file.MimeType);
        out.setHeader("Content-Disposition", download::ContentDisposition(file));
        out.setHeader("Content-Length", std::to_string(file.FileContent.size()));
        out.setHeader("X-Content-Type-Options", "nosniff");
        out.body = std::move(file.FileContent);
        return std::nullopt;
    });
}

}  // namespace lumo::service
