#pragma once
// The files of one folder, served as they are: the browser front-end's pages, scripts
// and style sheets.
//
// Only regular files inside the folder are served. A path naming a folder serves that
// folder's index.html (a folder is never listed); a path whose file, once its symbolic
// links are resolved, lies outside the folder, a hidden name (".git") and anything
// else that is not a regular file answer 404. Every answer carries
// "X-Content-Type-Options: nosniff", so a browser never guesses a script out of
// another type.

#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/router.hpp"

namespace lumo::http {

// The content type of a file name, by its extension (case-insensitive);
// "application/octet-stream" for one not known.
std::string_view contentTypeOf(std::string_view fileName);

class StaticFolder {
public:
    // `folder`: relative to the working directory or absolute. Throws core::Error when
    // it does not name a folder.
    explicit StaticFolder(const std::string& folder);

    // Answers `res` with the file at `relativePath` below the folder ('/'-separated,
    // decoded, as a prefix route hands it on; "" or a trailing slash: a folder).
    // `rawQuery` is kept on the redirect of a folder named without its slash.
    void serve(std::string_view relativePath, std::string_view rawQuery, Response& res) const;

    // The folder with its symbolic links resolved.
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Registers `folder` under "/" for GET and HEAD (405 for other methods) as a prefix
// route: add it after every other route, so that theirs keep winning.
void addStaticRoute(Router& router, std::shared_ptr<const StaticFolder> folder);

}  // namespace lumo::http
