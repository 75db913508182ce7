#include "core/os_error.hpp"

#include <cctype>
#include <cstring>

namespace lumo::core {

std::string osErrorText(int errnum) {
    char buf[256];
    // GNU strerror_r returns the message, which may or may not be in buf.
    std::string text = strerror_r(errnum, buf, sizeof buf);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace lumo::core
