#pragma once
// Events the program sends to the page without being asked. Every module emits through an
// EventSink it is handed; the shell delivers to every window that shows the page.
#include <string_view>

#include <nlohmann/json.hpp>

namespace mk {

namespace event {
inline constexpr std::string_view open_files = "open-files";
inline constexpr std::string_view scan_progress = "scan-progress";
inline constexpr std::string_view scan_skipped = "scan-skipped";
inline constexpr std::string_view offload_progress = "offload-progress";
inline constexpr std::string_view offload_queue = "offload-queue";
inline constexpr std::string_view offload_done = "offload-done";
inline constexpr std::string_view sense_progress = "sense-progress";
}  // namespace event

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Safe for concurrent use by multiple threads; never blocks on the page. The payload reaches
  // the page with its keys in the order it was built in.
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// Drops every event; for callers that run without a page.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

}  // namespace mk
