#pragma once
// The model-pack commands: what is installed, the one download at a time with its progress
// events, stopping it, and removing the pack. They always work on the app's models folder.
#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/events.h"
#include "app/services.h"
#include "base/result.h"
#include "sense/pack.h"

namespace mk {

inline constexpr const char* kPackCredit = "CLIP ViT-B/32 (OpenAI), YuNet and SFace (OpenCV Zoo), ONNX Runtime";

struct PackLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(20)};
  // A body that sends nothing this long is cut off, so a stalled server can't hold the
  // download (and every later install) for ever.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  // How soon "Stop" is seen while no data comes.
  std::chrono::milliseconds tick{std::chrono::milliseconds(200)};
};

// The temporary download name in the models folder: ".download-" and the url's last segment
// ("file" when that segment is empty).
std::string download_name(const sense::PackItem& item);
// The download's name with its last extension replaced by "lib".
std::string extracted_name(const std::string& download);
// The address fetched: MAVIKORD_URL_MODELS, when set, joined with the url's last segment;
// else the url itself.
std::string download_url(const sense::PackItem& item);

// Installs one fetched item from `download`: its member taken out (at most 4 x its listed size),
// the digest compared, the candidate renamed onto `destination` or deleted with "{} didn't
// match its published checksum, so it wasn't kept. Try again later." (code 0); a failure of the
// system keeps its number.
Status install_pack_files(const std::filesystem::path& download, const std::filesystem::path& destination,
                                const sense::PackItem& item);

nlohmann::ordered_json sense_status(Services& services);
Status sense_install(Services& services, EventSink& events, const PackLimits& limits = {});
void sense_cancel(Services& services);
Status sense_remove(Services& services);

}  // namespace mk
