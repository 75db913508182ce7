#pragma once
// The one JSON shape of every answer to the front-end, and its error entries.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumo::service {

struct ServiceError {
    std::string id{};
    std::string title{};
    std::string detail{};
    std::string source{};
    std::string code{};
};

struct ServiceResponse {
    int code = 200;
    std::optional<std::string> data;                 // already-encoded JSON, written unchanged
    std::optional<std::vector<ServiceError>> errors;
    std::optional<std::string> rawErrors;            // already-encoded list (validation errors)
    std::optional<std::string> redirect;             // already-encoded branch object
};

// The `data` of a successful process-page answer.
struct ProcessPageResponse {
    std::string message;
    std::optional<std::string> redirect;             // already-encoded branch object
    std::map<std::string, std::string> items;
    bool acceptModal = false;
};

// Keys in order code, data, errors, redirect; absent parts omitted; empty texts of an
// error entry omitted. An already-encoded part that is not valid JSON is an error
// (core::Error), never written.
std::string encode(const ServiceResponse& r);
std::string encode(const ServiceError& e);
std::string encode(const ProcessPageResponse& r);

}  // namespace lumo::service
