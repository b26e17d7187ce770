#include "photos/develop_client.h"

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/develop_helper.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "photos/develop_texts.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What a reader thread hands back: the reader, and the line or the reason it has none.
struct HandBack {
  std::unique_ptr<PipeLineReader> reader;
  Result<std::string> line;
};

Result<std::unique_ptr<DevelopHelper>> start_helper() {
  auto program = locate_vision_helper();
  if (!program) return fail(develop_text::kDevelopHelperMissing);
  auto child = start_piped(*program, {"develop"});
  if (!child) return fail(std::string(develop_text::kDevelopCouldNotStart) + child.error());
  auto helper = std::make_unique<DevelopHelper>();
  helper->reader = std::make_unique<PipeLineReader>(child->from_child);
  helper->child = *child;
  helper->child.from_child = -1;
  return helper;
}

enum class Turn { answered, failed_helper };

// One exchange with the helper in the slot. Answers the request's result, or nothing when
// the helper failed (write failed, output ended, read error, bad UTF-8) and is to be replaced.
std::optional<Result<nlohmann::ordered_json>> exchange(std::unique_ptr<DevelopHelper>& slot, const std::string& line,
                                     std::chrono::milliseconds limit) {
  DevelopHelper& helper = *slot;
  // A helper that wrote more than it was asked for would otherwise have each later answer
  // taken for the request after it.
  helper.reader->discard_pending();
  if (!write_all(helper.child.to_child, line)) return std::nullopt;

  auto promise = std::make_shared<std::promise<HandBack>>();
  auto future = promise->get_future();
  auto reader = std::move(helper.reader);
  const auto started = std::chrono::steady_clock::now();
  try {
    std::thread([promise, reader = std::move(reader)]() mutable {
      auto got = reader->read_line();
      if (got && !is_valid_utf8(*got)) got = fail("invalid UTF-8");
      promise->set_value(HandBack{std::move(reader), std::move(got)});
    }).detach();
  } catch (const std::exception& e) {
    // The thread never started, so the reader died with the lambda; without it the helper
    // can't be asked again: end it and leave the slot empty for the next request.
    slot.reset();
    return Result<nlohmann::ordered_json>(fail(e.what()));
  }

  if (future.wait_until(started + limit) != std::future_status::ready) {
    slot.reset();  // ends the process; the abandoned thread then sees the output close
    return Result<nlohmann::ordered_json>(fail(develop_text::kDevelopTooSlow));
  }
  HandBack back = future.get();
  helper.reader = std::move(back.reader);
  if (!back.line || back.line->empty()) return std::nullopt;
  try {
    return Result<nlohmann::ordered_json>(nlohmann::ordered_json::parse(*back.line));
  } catch (const json::exception& e) {
    return Result<nlohmann::ordered_json>(fail(std::string(develop_text::kDevelopUnreadable) + e.what()));
  }
}

}  // namespace

std::optional<fs::path> locate_vision_helper() {
  auto base = resource_dir();
  if (!base) return std::nullopt;
  fs::path program = *base / "vision" / "mavikord-vision";
  std::error_code ec;
  (void)fs::status(program, ec);
  if (ec) return std::nullopt;
  return program;
}

std::chrono::milliseconds develop_time_limit(const json& request, const DevelopTimeLimits& limits) {
  if (request.is_object()) {
    auto op = request.find("op");
    if (op != request.end() && op->is_string() && op->get_ref<const std::string&>() == "export")
      return limits.export_op;
  }
  return limits.normal;
}

std::string develop_request_line(const json& request) {
  return request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<nlohmann::ordered_json> develop_helper_request(const json& request, const DevelopTimeLimits& limits) {
  auto slot = develop_helper_slot().lock();
  const auto limit = develop_time_limit(request, limits);
  const std::string line = develop_request_line(request);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (!*slot) {
      MK_ASSIGN(helper, start_helper());
      *slot = std::move(helper);
    }
    if (auto result = exchange(*slot, line, limit)) return std::move(*result);
    slot->reset();  // failed: ended now, replaced by the next attempt or the next request
  }
  return fail(develop_text::kDevelopStopped);
}

}  // namespace mk
