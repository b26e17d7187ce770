#pragma once
// The desktop side of the develop helper: the program is started on the first request and
// kept, one request line out and one answer line back at a time, replaced when it dies,
// hangs or stops answering. The only way this program talks to it.
#include <chrono>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

// "resources/vision/mavikord-vision" in the resource folder when anything is there (not
// checked to be a program), else none.
std::optional<std::filesystem::path> locate_vision_helper();

struct DevelopTimeLimits {
  std::chrono::milliseconds normal{std::chrono::seconds(25)};
  std::chrono::milliseconds export_op{std::chrono::seconds(90)};
};

// The limit for a request: the export limit when "op" is exactly the text "export".
std::chrono::milliseconds develop_time_limit(const nlohmann::json& request, const DevelopTimeLimits& limits);

// The request as the helper reads it: compact JSON, keys in byte order, text that is not
// UTF-8 written as U+FFFD, one line feed at the end.
std::string develop_request_line(const nlohmann::json& request);

// Sends `request` to the helper (starting one when none runs) and answers its answer, any
// JSON value, unchanged, whatever its "ok" says. Fails with "This copy of Mavikord can't
// develop raws (its helper is missing).", "Couldn't start the developer: <error>", "The
// developer took too long to answer." (the helper is then ended; no retry), "The developer
// stopped unexpectedly." (after a second helper failed too), "The developer's answer
// couldn't be read: <reason>" (the helper is kept), or the text of an internal fault (the
// helper is ended). Anything the helper wrote that no request asked for is dropped before
// each request, so an answer always belongs to its own request.
// Safe for concurrent use by multiple threads: requests are served one at a time, waiting
// for their turn without a limit; blocks for the whole exchange.
Result<nlohmann::ordered_json> develop_helper_request(const nlohmann::json& request, const DevelopTimeLimits& limits = {});

}  // namespace mk
