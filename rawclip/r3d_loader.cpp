/*
 * Opens the decoder library at run time, looks up its exported functions by name and keeps them in
 * one table that the rest of the helper calls through. load_and_start binds the whole table before
 * it stores the handle, so a non-null g_library means that no slot is empty. The handle, the table
 * and the last failure reason are shared by these functions without locks. finalise_and_unload
 * undoes the load, after which pointers taken from the table must not be called.
 */
#include "rawclip/r3d_loader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "rawclip/platform.h"

namespace rawclip {
namespace {

#ifdef _WIN32
using LibraryHandle = HMODULE;
#else
using LibraryHandle = void*;
#endif

LibraryHandle g_library = nullptr;
R3dSdk g_sdk{};
std::string g_reason;  // why no decoder is loaded, when none is

LibraryHandle open_library(const std::string& folder) {
#ifdef _WIN32
  std::string path = folder + "\\" + kDecoderLibraryName;
  // The altered search path lets the decoder find libraries of its own in its folder.
  return LoadLibraryExW(wide_from_utf8(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
  std::string path = folder + "/" + kDecoderLibraryName;
  // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load and
  // not a later call. RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded
  // afterwards.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* find_operation(LibraryHandle library, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(library, name));
#else
  return dlsym(library, name);
#endif
}

void close_library(LibraryHandle library) {
#ifdef _WIN32
  FreeLibrary(library);
#else
  dlclose(library);
#endif
}

template <typename Fn>
bool bind(LibraryHandle library, Fn& slot, const char* name) {
  // The cast takes its signature from the slot, so the type declared in R3dSdk must match the
  // exported function.
  slot = reinterpret_cast<Fn>(find_operation(library, name));
  if (!slot) g_reason = std::string(kDecoderLibraryName) + " has no " + name;
  return slot != nullptr;
}

bool bind_all(LibraryHandle l) {
  R3dSdk& s = g_sdk;
  // The chain stops at the first missing export, so g_reason names that one and the slots after it
  // stay unfilled.
  return bind(l, s.start, "mkr3d_start") && bind(l, s.finalise, "mkr3d_finalise") &&
         bind(l, s.version_text, "mkr3d_version_text") && bind(l, s.clip_kind, "mkr3d_clip_kind") &&
         bind(l, s.open_clip, "mkr3d_open_clip") && bind(l, s.clip_status, "mkr3d_clip_status") &&
         bind(l, s.close_clip, "mkr3d_close_clip") && bind(l, s.width, "mkr3d_width") &&
         bind(l, s.height, "mkr3d_height") &&
         bind(l, s.video_frame_count, "mkr3d_video_frame_count") &&
         bind(l, s.frame_rate, "mkr3d_frame_rate") && bind(l, s.timecode, "mkr3d_timecode") &&
         bind(l, s.sound_channel_count, "mkr3d_sound_channel_count") &&
         bind(l, s.sound_sample_count, "mkr3d_sound_sample_count") &&
         bind(l, s.decode_sound, "mkr3d_decode_sound") &&
         bind(l, s.default_settings, "mkr3d_default_settings") &&
         bind(l, s.decode_frame, "mkr3d_decode_frame") &&
         bind(l, s.metadata_count, "mkr3d_metadata_count") &&
         bind(l, s.metadata_exists, "mkr3d_metadata_exists") &&
         bind(l, s.metadata_key, "mkr3d_metadata_key") &&
         bind(l, s.metadata_text_at, "mkr3d_metadata_text_at") &&
         bind(l, s.metadata_text_named, "mkr3d_metadata_text_named");
}

}  // namespace

std::int32_t load_and_start(const std::string& libraries_folder, std::uint32_t components) {
  if (!g_library) {
    LibraryHandle library = open_library(libraries_folder);
    if (!library) {
      g_reason = std::string("no loadable ") + kDecoderLibraryName;
      return kStartNoLibrary;
    }
    if (!bind_all(library)) {
      close_library(library);
      // Slots bound before the failure point into the library just closed, so the table is
      // emptied.
      g_sdk = {};
      return kStartMissingOperation;
    }
    g_library = library;
  }
  // With a library already loaded, the folder is only passed on to start. A failed start leaves
  // the library loaded, so the caller can still ask for its version text before unloading.
  return g_sdk.start(libraries_folder.c_str(), components);
}

const R3dSdk& sdk() { return g_sdk; }

std::string loaded_version_text() {
  if (!g_library) return g_reason;
  const char* text = g_sdk.version_text();
  return text ? text : "";
}

void finalise_and_unload() {
  if (!g_library) return;
  // The function lives in the library, so it has to run before the unload.
  g_sdk.finalise();
  close_library(g_library);
  g_library = nullptr;
  g_sdk = {};
}

}  // namespace rawclip
