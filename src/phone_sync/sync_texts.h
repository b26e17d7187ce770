/*
 * Holds the wording as plain constants, so the code that picks a sentence stays apart from its
 * text. The phone sync run fills each "{}" in order through a run-time format string, so the
 * compiler doesn't check a pattern against its arguments: a changed count or order of placeholders
 * needs the same change at the call. Some texts are fragments set inside another sentence.
 */
#pragma once
// Every sentence the phone sync, the field folder and the client places can say.
namespace mk::sync_text {

// The push.
inline constexpr const char* kLockedNoKey =
    "This is a Locked shoot and this computer doesn't hold its key, so its files can't be read here. Make the key on "
    "the coordinator's computer, or restore it from the recovery code.";
inline constexpr const char* kKeyNotSent = "Couldn't send the shoot key: {}";
inline constexpr const char* kKeySent = "Shoot key (version {}) sent to the phone.";
inline constexpr const char* kKeyRefused = "The phone didn't take the shoot key";
inline constexpr const char* kRelayNotSent = "Couldn't send the crew online key: {}";
inline constexpr const char* kRelaySent = "Crew online key sent to the phone (relay {}).";
inline constexpr const char* kRelayRefused = "The phone didn't take the crew online key";
inline constexpr const char* kPackNotSent = "Couldn't hand over the pack: {}";
inline constexpr const char* kPackSent = "Pack handed to the phone.";
inline constexpr const char* kPackRefused = "The phone didn't take the pack";
// For a blocked device the run also skips the intake of its files and the receipt.
inline constexpr const char* kDeviceBlocked = "{} was removed from this shoot, so nothing of it was sent to the phone.";

// The pairing check before anything goes to a phone (fragments, after "Couldn't reach {}: ").
inline constexpr const char* kProofUnanswered =
    "{} didn't answer this computer's pairing check (an older Mavikord Field doesn't know it: update it on the "
    "phone), and nothing was sent to it";
inline constexpr const char* kProofRefused =
    "{} doesn't know this computer's pairing (pair again with the code on its Link screen), and nothing was sent to it";
inline constexpr const char* kProofWrong =
    "the device at {}'s address couldn't prove it's the phone paired with this computer, and nothing was sent to it";

// The run.
inline constexpr const char* kNotPairedHere = "That phone isn't paired with this computer.";
// Follows kForgotUs: that run empties the refused token, so the next one finds the record without
// a token and stops before any request.
inline constexpr const char* kPairAgain = "Pair with the phone again (open its Link screen and type the code).";
// The stored token is left alone here, since a locked keychain may give it later.
inline constexpr const char* kTokenUnreadable = "Couldn't read the phone's pairing from the keychain: {}";
inline constexpr const char* kNoOwnFolder = "Mavikord's own folder isn't available on this computer.";
inline constexpr const char* kForgotUs = "{} no longer knows this computer. Pair again with the code on its Link screen.";
// Filled with the name, the recorded host, the announced host and the announced port, in that
// order. Only a changed host leads here; a new port on the same host is tried instead.
inline constexpr const char* kMovedHost =
    "{} isn't answering at {}; the network announces it at {}:{}. If its Link screen shows that address, type it in "
    "and sync again.";
inline constexpr const char* kShootFiles = "Shoot files: {}";
// Only a note: the intake and receipt are skipped, but the card log still goes out and the sync
// time is saved.
inline constexpr const char* kNotItsOwnFiles =
    "Shoot files: {} didn't prove it holds the key its files are signed with, so none of them were taken in.";
inline constexpr const char* kReceiptNotSent = "The receipt for the phone's files wasn't sent: {}";
// Chosen when an answer came with a status outside 200 to 299, so 500 gives this note; 404 is
// passed over silently, and no answer at all gives kReceiptNotSent.
inline constexpr const char* kReceiptRefused = "The phone didn't take the receipt for its files";
inline constexpr const char* kCardLogNotSent = "The card log wasn't sent: {}";
// Lower case because the text built from it lands in the placeholder of kCardLogNotSent.
inline constexpr const char* kCardLogRefused = "refused";
// Not shown as a note: it's sent to the phone as the card log's "from" value, filled with this
// computer's name.
inline constexpr const char* kCardLogFrom = "Mavikord on {}";

// The field folder.
inline constexpr const char* kNotAFolder = "{} isn't a folder.";

// Client places.
inline constexpr const char* kClientNeedsName = "The client needs a name.";
inline constexpr const char* kNotGeoJson = "Not valid GeoJSON: {}";
inline constexpr const char* kClientNeedsPlainName = "The client needs a plain name.";
inline constexpr const char* kPlacesNotPaired = "not paired with this computer any more; pair again";
inline constexpr const char* kPlacesRefused = "refused";
inline constexpr const char* kFieldNotSetUp =
    "Mavikord Field isn't set up on this computer yet: its folder isn't here and no phone is paired.";

}  // namespace mk::sync_text
