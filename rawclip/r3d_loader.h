#pragma once
// Fills the `R3dSdk` table from the decoder library in the libraries folder and starts it.
//
// The library is the file kDecoderLibraryName in that folder, loaded by dlopen (LoadLibraryW
// in the Windows build) and asked for every operation of the table by its exported name. When
// the library is missing or cannot be loaded, start answers kStartNoLibrary; when it lacks an
// operation, kStartMissingOperation. In both cases `loaded_version_text` then says what went
// wrong in a few words, for the start failure sentence. Single-threaded, like the helper.
#include <cstdint>
#include <string>

#include "rawclip/r3d_sdk.h"

namespace rawclip {

#ifdef _WIN32
inline constexpr const char* kDecoderLibraryName = "mavikord-r3d-decoder.dll";
#else
inline constexpr const char* kDecoderLibraryName = "mavikord-r3d-decoder.so";
#endif

inline constexpr std::int32_t kStartNoLibrary = -1001;
inline constexpr std::int32_t kStartMissingOperation = -1002;

// Loads the library from `libraries_folder` (UTF-8) and calls its start with `components`.
// Answers the start status: 0 when the decoder runs.
std::int32_t load_and_start(const std::string& libraries_folder, std::uint32_t components);

// The table; only valid after load_and_start answered 0.
const R3dSdk& sdk();

// The decoder's version text when the library is loaded, else the loader's own reason.
std::string loaded_version_text();

// Calls the decoder's finalise when a library is loaded, then unloads it. Safe to call when
// nothing was loaded.
void finalise_and_unload();

}  // namespace rawclip
