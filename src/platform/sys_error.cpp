#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace mk {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace mk
