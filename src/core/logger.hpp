#pragma once
// The process log: one line per message on standard error, each line starting with
// the local date and time ("2006/01/02 15:04:05 "). It serves start-up and shutdown;
// request traces go to the repository instead.

#include <string_view>

namespace lumo::core {

void logLine(std::string_view message);
// Writes the message as a log line and ends the process with status 1 at once.
[[noreturn]] void logFatal(std::string_view message);

}  // namespace lumo::core
