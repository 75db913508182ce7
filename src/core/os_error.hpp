#pragma once
#include <string>

namespace lumo::core {

// The text of an operating-system error number in the lower-case form used in every
// message of the server ("no such file or directory", "address already in use").
std::string osErrorText(int errnum);

}  // namespace lumo::core
