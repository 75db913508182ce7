/*
 * Formats each line with a local timestamp outside the lock, then writes it in one call under a
 * process-wide mutex, so concurrent lines never interleave.
 */
#include "core/logger.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace lumo::core {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void logLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line(stamp);
    line.append(message);
    // A message already ending in a newline gets no second one.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(logMutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void logFatal(std::string_view message) {
    logLine(message);
    // std::_Exit skips atexit handlers and static destructors; logLine has already flushed the
    // line.
    std::_Exit(1);
}

}  // namespace lumo::core
