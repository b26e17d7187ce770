/*
 * Holds the phone commands' wording as fmt patterns, whose "{}" slots are filled by position, so
 * changing their order or number changes what callers must pass. Some texts are whole sentences;
 * others lack a capital or a final stop and read properly only inside another pattern.
 */
#pragma once
// Every sentence and fragment the phone commands can say. A "{}" where a sentence names the
// phone takes the name the user knows it by, or kThePhone.
namespace mk::phone_text {

inline constexpr const char* kThePhone = "the phone";

inline constexpr const char* kTypeAddress = "Type the address shown on the phone's Link screen.";
inline constexpr const char* kAddressIncomplete = "That address isn't complete.";
inline constexpr const char* kBadPort = "That port isn't a number.";
// A reason in lower case without a final stop, so it fits after the colon of a pattern such as
// kCouldntReach.
inline constexpr const char* kNoAnswer = "no answer (is the Link screen still open?)";
inline constexpr const char* kNobodyListening =
    "nothing is listening there (is the Link screen still open, and are both on the same Wi-Fi?)";
inline constexpr const char* kOtherDevice =
    "a different device answered at {}'s address, and nothing was sent to it";
inline constexpr const char* kTooBig = "{}'s answer is too big";
// The first slot suits a subject such as kListSubject, which filled with kThePhone gives "Couldn't
// list the phone's files: " and then the second text.
inline constexpr const char* kRefusalWithText = "{}: {}";
inline constexpr const char* kRefusal = "{}: {} answered {}.";
// The last slot follows the reason with no space or stop between them, so a tail must bring its
// own, as kMismatchHint does.
inline constexpr const char* kCouldntReachAt = "Couldn't reach the phone at {}: {}{}";
inline constexpr const char* kDetailsSubject = "Couldn't read the phone's details";
inline constexpr const char* kNotTheApp = "That address isn't Mavikord Field.";
inline constexpr const char* kNewerApp = "{} runs a newer Mavikord Field; update Mavikord.";
inline constexpr const char* kBadId = "The phone's identifier isn't one Mavikord understands.";
// Opens with ". " to close the text before it. The computer's network comes first, the phone's
// second.
inline constexpr const char* kMismatchHint =
    ". This computer is on {} and the phone on {}: different networks. Put both on the same Wi-Fi (not a second "
    "router or extender with its own network), or join this computer to the phone's hotspot";
inline constexpr const char* kNotLocal = "Mavikord talks to phones only on the local network, and {} isn't on it.";

inline constexpr const char* kBrowseFailed = "Couldn't look for phones on the network: {}";

inline constexpr const char* kBadCode = "The pairing code is the six digits shown on the phone.";
inline constexpr const char* kCouldntReach = "Couldn't reach {}: {}";
inline constexpr const char* kCodeRefusedSubject = "{} didn't accept the code";
inline constexpr const char* kUnreadableAnswer = "The phone's answer couldn't be read.";
inline constexpr const char* kThisPc = "This PC";

// The pull of a phone's files.
inline constexpr const char* kListSubject = "Couldn't list {}'s files";
inline constexpr const char* kListUnreadable = "The phone's file list couldn't be read: {}";
inline constexpr const char* kCouldntMakePhoneFolder = "Couldn't make {}'s folder {}: {}";
inline constexpr const char* kCouldntFetch = "Couldn't fetch {}: {}";
inline constexpr const char* kFetchSubject = "Couldn't fetch {}";
inline constexpr const char* kOverLimit = "Couldn't fetch {}: it's over {} MB, so it was left out.";
inline constexpr const char* kNameRefused = "Couldn't fetch {}: its name isn't one Mavikord takes, so it was left out.";
// A semicolon follows the second slot, so the reason put there shouldn't end in a full stop.
inline constexpr const char* kCutShort = "Couldn't fetch {}: {}; it's asked for again at the next sync.";
// Adds no stop of its own, so once filled it can open kLeftOutBecause, which carries on with a
// comma.
inline constexpr const char* kCouldntMake = "Couldn't make {}: {}";
// A listed file this computer can't hold, named as the phone lists it: the problem says which
// of the phone's files is missing here.
inline constexpr const char* kLeftOutBecause = "{}, so {} was left out.";
inline constexpr const char* kCouldntWrite = "Couldn't write {}: {}";

}  // namespace mk::phone_text
