/*
 * Serves files from one resolved root folder. serve walks the decoded relative path segment by
 * segment and rejects hidden or NUL-containing segments. It resolves the joined path with realpath
 * and requires the result to stay under root_. A folder is answered with its index.html, or with a
 * 301 to the slashed name when the slash is missing; a file named with a trailing slash, a missing
 * path and anything that is not a regular file answer 404. A found file is read whole into the
 * body, typed by its extension. addStaticRoute passes a prefix route's "path" variable and raw
 * query to serve.
 */
#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/url.hpp"

namespace lumo::http {

namespace {

struct TypeOf {
    std::string_view extension;
    std::string_view type;
};

// What a front-end folder holds; module scripts need a JavaScript type to run at all.
constexpr TypeOf kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
};

// The resolved form of `path`, symbolic links followed; nothing when it does not exist.
std::optional<std::string> resolved(const std::string& path) {
    // realpath writes at most PATH_MAX bytes here; when it returns null (a missing component, a
    // link loop, a permission error), the result is nullopt.
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

// Compares whole path components, not raw prefixes: with root "/srv/web", "/srv/web/a" is inside
// but "/srv/webx" is not, because the root is matched with its trailing slash. Root "/" gets no
// second slash, so every absolute path is inside it. Both arguments are expected already resolved.
bool isInside(const std::string& path, const std::string& root) {
    if (path == root) return true;
    const std::string rootSlash = root == "/" ? root : root + "/";
    return path.starts_with(rootSlash);
}

void notFound(Response& res) { replyError(res, "404 page not found", 404); }

enum class Kind { Missing, File, Folder, Other };

Kind kindOf(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file counts as File; any stat failure
    // counts as Missing.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    return Kind::Other;
}

// The whole file, or nothing when it cannot be read as a regular file.
std::optional<std::string> readFile(const std::string& path) {
    // Callers pass a realpath result, so the last component should not be a link; if it is one by
    // now, O_NOFOLLOW makes open fail and the caller answers 404.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    // fstat checks the descriptor actually opened rather than the path, so what is read is known
    // to be a regular file even if the path changed after kindOf.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string content;
        // st_size only sizes the reservation; the loop reads until end of file, so a file that
        // changes size while being read is taken as read.
        content.reserve(static_cast<size_t>(st.st_size));
        char buffer[64 * 1024];
        bool failed = false;
        while (true) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // EINTR is retried; any other read error drops the partial content, so nothing is
            // returned and the caller answers 404.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0) break;
            content.append(buffer, static_cast<size_t>(n));
        }
        if (!failed) out = std::move(content);
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string_view contentTypeOf(std::string_view fileName) {
    // Only the last segment's extension counts: "a.d/readme" has no dot after its slash and gets
    // octet-stream, "app.min.JS" matches "js". A trailing dot leaves an empty extension that
    // matches no entry.
    auto slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    auto dot = fileName.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view extension = fileName.substr(dot + 1);
        for (const auto& t : kTypes) {
            if (equalsIgnoreCase(t.extension, extension)) return t.type;
        }
    }
    return "application/octet-stream";
}

StaticFolder::StaticFolder(const std::string& folder) {
    auto root = resolved(folder);
    if (!root || kindOf(*root) != Kind::Folder) {
        throw core::Error("web folder \"" + folder + "\" is not a folder" +
                          (root ? std::string() : std::string(": ") + std::strerror(errno)));
    }
    root_ = std::move(*root);
}

void StaticFolder::serve(std::string_view relativePath, std::string_view rawQuery, Response& res) const {
    res.setHeader("X-Content-Type-Options", "nosniff");
    // Taken before the walk, because empty segments are skipped there: "a.html/" and "a.html"
    // build the same candidate and differ only in this flag.
    const bool namesFolder = relativePath.empty() || relativePath.ends_with('/');
    std::string candidate = root_;
    std::string_view lastSegment;
    size_t pos = 0;
    while (pos < relativePath.size()) {
        size_t end = relativePath.find('/', pos);
        if (end == std::string_view::npos) end = relativePath.size();
        std::string_view segment = relativePath.substr(pos, end - pos);
        pos = end + 1;
        if (segment.empty()) continue;
        // Hidden files stay private; the router already cleaned "." and "..", these
        // checks keep a caller that did not from leaving the folder.
        if (segment.front() == '.' || segment.find('\0') != std::string_view::npos) {
            notFound(res);
            return;
        }
        candidate += "/";
        candidate += segment;
        lastSegment = segment;
    }
    // Resolving after the join follows links anywhere on the path before the containment check, so
    // a link that points out of the root answers 404.
    auto real = resolved(candidate);
    if (!real || !isInside(*real, root_)) {
        notFound(res);
        return;
    }
    std::string file = *real;
    switch (kindOf(file)) {
        case Kind::File:
            if (namesFolder) {
                notFound(res);  // "a.html/" names no folder
                return;
            }
            break;
        case Kind::Folder: {
            // The index.html is served only if it, too, lies inside the folder.
            auto index = resolved(file + "/index.html");
            // index.html is resolved on its own because it may itself be a link leading out of the
            // root.
            if (!index || !isInside(*index, root_) || kindOf(*index) != Kind::File) {
                notFound(res);
                return;
            }
            if (!namesFolder) {
                // Relative links of the index resolve against the folder only with its slash.
                std::string location = core::url::escapePath(lastSegment) + "/";
                if (!rawQuery.empty()) location += "?" + std::string(rawQuery);
                res.status = 301;
                res.setHeader("Location", location);
                return;
            }
            file = *index;
            break;
        }
        case Kind::Missing:
        case Kind::Other: notFound(res); return;
    }
    auto content = readFile(file);
    if (!content) {
        notFound(res);
        return;
    }
    res.status = 200;
    // The type comes from the resolved file, so a link's target's extension decides it, not the
    // requested name.
    res.setHeader("Content-Type", contentTypeOf(file));
    // The front-end changes with the server: browsers ask again rather than keep an old copy.
    res.setHeader("Cache-Control", "no-cache");
    res.body = std::move(*content);
}

void addStaticRoute(Router& router, std::shared_ptr<const StaticFolder> folder) {
    // The lambda holds its own shared_ptr, so the folder lives as long as the registered handler.
    router.addPrefix("/", "path", {"GET", "HEAD"}, [folder](Request& req, Response& res) {
        folder->serve(req.pathVars["path"], req.rawQuery, res);
    });
}

}  // namespace lumo::http
