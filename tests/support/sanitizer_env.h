#pragma once
// The sanitizer options a test's child runs with: the ones this test runs with, and one more.
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace mk::test {

// ASAN_OPTIONS with `option` added, for a child's environment.
inline std::pair<std::string, std::string> asan_options_with(std::string_view option) {
  const char* now = std::getenv("ASAN_OPTIONS");
  std::string value = now ? now : "";
  if (!value.empty()) value += ':';
  value += option;
  return {"ASAN_OPTIONS", std::move(value)};
}

// A child run under strace checks no leaks: LeakSanitizer can't run under a tracer, and ends
// the child with an error instead. Every untraced run still checks them.
inline std::pair<std::string, std::string> traced_child_options() { return asan_options_with("detect_leaks=0"); }

}  // namespace mk::test
