/*
 * Keeps the REST call limits in one mutex-guarded global, so a reader on any thread gets a whole
 * copy.
 */
#include "process/http_client.hpp"

#include <mutex>

namespace lumo::process {

namespace {
std::mutex limitsMu;
RestLimits configured;
}  // namespace

void setRestLimits(RestLimits limits) {
    std::lock_guard lock(limitsMu);
    configured = limits;
}

RestLimits restLimits() {
    std::lock_guard lock(limitsMu);
    return configured;
}

}  // namespace lumo::process
