/*
 * Starts the decoder through the loader, remembers success in g_started and gives each opened clip
 * an owner that closes it. Clip calls go through the loader's table, so start_raw_sdk must have
 * answered true first. OpenClip objects must be gone before finalise_raw_sdk, because their
 * destructor calls into the library.
 */
#include "rawclip/session.h"

#include "rawclip/platform.h"
#include "rawclip/r3d_loader.h"

namespace rawclip {
namespace {
bool g_started = false;
}

bool start_raw_sdk(mk::Failure& error) {
  if (g_started) return true;
  std::string folder;
  if (auto value = environment_value("MAVIKORD_RAWCLIP_LIBS"); value && !value->empty()) {
    folder = *value;
  } else {
    folder = executable_directory();
  }
  std::int32_t status = load_and_start(folder, 0);
  if (status == 0) {
    g_started = true;
    return true;
  }
  // Built before the unload, since loaded_version_text can't ask the decoder for its version
  // afterwards.
  error = mk::Failure("R3D SDK didn't start (status " + std::to_string(status) + ", libraries in " + folder +
                          "; " + loaded_version_text() + ")",
                      mk::Kind::notInstalled);
  finalise_and_unload();
  return false;
}

bool raw_sdk_started() { return g_started; }

void finalise_raw_sdk() {
  if (g_started) finalise_and_unload();
}

OpenClip::~OpenClip() {
  if (handle_) sdk().close_clip(handle_);
}

std::optional<OpenClip> OpenClip::open(const std::string& clip_path, std::string& error) {
  OpenClip clip(sdk().open_clip(clip_path.c_str()));
  std::int32_t status = sdk().clip_status(clip.handle_);
  if (status != 0) {
    error = "R3D SDK couldn't open the clip (status " + std::to_string(status) + ")";
    return std::nullopt;  // `clip` closes the handle on the way out
  }
  // The move leaves `clip` with a null handle, so only the returned object closes it.
  return std::optional<OpenClip>(std::move(clip));
}

std::string clip_metadata_text(R3dClip clip, const char* name) {
  if (!sdk().metadata_exists(clip, name)) return {};
  const char* text = sdk().metadata_text_named(clip, name);
  // Copied because the decoder's text lasts only until the next call on this clip.
  return text ? text : "";
}

}  // namespace rawclip
