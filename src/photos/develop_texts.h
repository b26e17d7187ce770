/*
 * Holds the wording of raw developing as plain constants, most of them whole sentences and some
 * openings that end in a colon and a space for a reason to follow.
 */
#pragma once
// Every sentence of raw developing, in one place.
#include <string_view>

namespace mk::develop_text {

inline constexpr const char* kDevelopHelperMissing = "This copy of Mavikord can't develop raws (its helper is missing).";
inline constexpr const char* kDevelopCouldNotStart = "Couldn't start the developer: ";
inline constexpr const char* kDevelopTooSlow = "The developer took too long to answer.";
inline constexpr const char* kDevelopStopped = "The developer stopped unexpectedly.";
inline constexpr const char* kDevelopUnreadable = "The developer's answer couldn't be read: ";
// Used by the export when the helper's answer is not ok and carries no error text.
inline constexpr const char* kDevelopFailed = "Couldn't develop it.";
// The exiftool reason is joined on directly, so the final space matters.
inline constexpr const char* kDevelopMetadataNotCopied = "The picture was made, but its metadata couldn't be copied: ";
// A file base name, not a sentence: exports give "Developed.jpg", then "Developed-2.jpg".
inline constexpr const char* kDevelopedName = "Developed";

}  // namespace mk::develop_text
