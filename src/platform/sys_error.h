#pragma once
#include <string>

namespace mk {

// The system's description of errno value `code` in the form the program shows everywhere:
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// os_error_text(errno) at the time of the call.
std::string last_os_error();

}  // namespace mk
