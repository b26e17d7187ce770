#pragma once
// Every sentence the conservation commands can say of their own, in one place. The texts of
// the HTTP client, the credential store and the system are put into them unchanged.
namespace mk::conservation_texts {

inline constexpr const char* kBadSite =
    "That isn't an EarthRanger site address (https://yourpark.pamdas.org).";
inline constexpr const char* kBadToken = "That doesn't look like an EarthRanger token.";
inline constexpr const char* kBadGundiKey = "That doesn't look like a Gundi API key.";
inline constexpr const char* kNoToken = "No EarthRanger token saved for this site. Add one in Settings.";
inline constexpr const char* kNoGundiKey = "No Gundi API key saved. Add one in Settings.";

inline constexpr const char* kBadEventId = "Bad event id.";
inline constexpr const char* kBadFileName = "Bad file name.";
inline constexpr const char* kCouldntRead = "Couldn't read {}: {}";  // file name, system text
inline constexpr const char* kFileShrank = "the file got shorter while it was being sent";
inline constexpr const char* kNoGundiId = "Gundi didn't return an id for the event.";
inline constexpr const char* kGundiNotHttps =
    "The Gundi address in MAVIKORD_URL_GUNDI must be an https address.";

// Answers (subject, status, excerpt, parser error as each names them).
inline constexpr const char* kErUnreadable = "EarthRanger's answer for {} couldn't be read: {}";
inline constexpr const char* kErRefused = "EarthRanger refused the token ({}). Check it in Settings.";
inline constexpr const char* kErNotFound = "EarthRanger couldn't find {} ({}). Check the site address.";
inline constexpr const char* kErSaid = "EarthRanger said {} for {}: {}";
inline constexpr const char* kGundiUnreadable = "Gundi's answer for {} couldn't be read: {}";
inline constexpr const char* kGundiNotAccepted = "Gundi didn't accept {}: {}";
inline constexpr const char* kGundiRefused =
    "Gundi refused the API key ({}). Check it in Settings, and that its route is turned on.";
inline constexpr const char* kGundiNotFound = "Gundi couldn't find {} ({}).";
inline constexpr const char* kGundiSaid = "Gundi said {} for {}: {}";
// Why a success's answer couldn't be read (after "…'s answer for {} couldn't be read: "): the
// request may well have been taken, so the user looks before sending it again.
inline constexpr const char* kAnswerStopped =
    "it stopped coming in (a slow or dropped connection), so the site may have taken the request; look there "
    "before sending it again";
inline constexpr const char* kAnswerBrokeOff =
    "it broke off ({}), so the site may have taken the request; look there before sending it again";

// No answer at all (platform, host or description, details).
inline constexpr const char* kReachTooSlow = "Couldn't send to {}: {}.";
inline constexpr const char* kReachTimeOut =
    "Couldn't reach {}: {} didn't answer in time (a slow or dropped connection).";
inline constexpr const char* kReachNotFound =
    "Couldn't reach {}: {} can't be found. Check the site address in Settings, or there's no internet here.";
inline constexpr const char* kReachNoConnection =
    "Couldn't reach {}: no connection to {} (no internet, or the site is down).{}";
inline constexpr const char* kReachOther = "Couldn't reach {}: {}{}";
inline constexpr const char* kUnnamedHost = "the site";

// Exports.
inline constexpr const char* kNotFullPath = "Not a full path.";
inline constexpr const char* kNotExportKind = "Exports can't be .{} files.";
inline constexpr const char* kCouldntCreate = "Couldn't create {}: {}";  // folder, system text

// Verified copies ({} the system's text).
inline constexpr const char* kFolderNotCreated = "couldn't create the folder: {}";
inline constexpr const char* kOriginalUnreadable = "couldn't read the original: {}";
inline constexpr const char* kAlreadyInExport = "a file with this name is already in the export; nothing was replaced";
inline constexpr const char* kCopyNotCreated = "couldn't create the copy: {}";
inline constexpr const char* kCopyFailed = "copy failed: {}";
inline constexpr const char* kCopyNotFlushed = "couldn't flush the copy: {}";
inline constexpr const char* kCopyNotReadBack = "couldn't read the copy back: {}";
inline constexpr const char* kCopyMismatch = "the copy didn't match the original and was removed";

// The incident suggestion.
inline constexpr const char* kNoGeminiKey = "No Gemini key is saved. Add one in Settings › AI suggestions.";
inline constexpr const char* kNoPreviews = "This incident has no photo previews yet.";
inline constexpr const char* kPreviewUnreadable = "Couldn't read a preview: {}";  // system text
inline constexpr const char* kNoIncidentText = "Gemini sent no text back (the photos may have been blocked).";

}  // namespace mk::conservation_texts
