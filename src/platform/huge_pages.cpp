/*
 * Sets the variable, then replaces the running process; finding the setting on the next start is
 * what keeps it from restarting for ever.
 */
#include "platform/huge_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace mk {

void restart_with_huge_pages(char** argv) {
  const char* before = std::getenv(kGlibcTunables);
  if (before && std::strstr(before, "glibc.malloc.hugetlb")) return;
  // Copied now, because setenv may invalidate the text getenv returned.
  const std::string kept = before ? before : "";
  const std::string value = kept.empty() ? kHugePagesTunable : kept + ":" + kHugePagesTunable;
  if (::setenv(kGlibcTunables, value.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  if (before) ::setenv(kGlibcTunables, kept.c_str(), 1);
  else ::unsetenv(kGlibcTunables);
}

}  // namespace mk
