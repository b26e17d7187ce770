/*
 * Keeps the wording of the cloud commands' answers in one place, as plain sentences and as fmt
 * patterns with one {} each. The patterns used through fmt::runtime aren't checked against their
 * arguments at compile time, so a {} added here without a matching argument at the call throws
 * only when that failure occurs.
 */
#pragma once
// The sentences the tagging, transcription and instruction commands answer with.
namespace mk::cloud_texts {

inline constexpr const char* kNoKey = "No Gemini key is saved. Add one in Gemini key settings.";
inline constexpr const char* kNoPreview = "No preview to send.";
inline constexpr const char* kPreviewUnreadable = "Couldn't read preview: {}";
inline constexpr const char* kNoTagText = "Gemini sent no text back (the image may have been blocked).";
inline constexpr const char* kNoTranscriptText = "Gemini sent no text back.";
inline constexpr const char* kNoSound = "No sound could be read from this clip. {}";
inline constexpr const char* kFfmpegNotStarted = "Couldn't start ffmpeg: {}";
inline constexpr const char* kNoBrief = "Describe the shoot first.";
// A Gemini answer lost part-way (the library's detail in brackets for the second).
inline constexpr const char* kAnswerStopped =
    "Gemini's answer stopped coming in before it was complete (a slow or dropped connection). Try again.";
// Takes whole megabytes: the Gemini reader passes its 16 * 1024 * 1024 byte limit divided by 1024
// * 1024, which reads "over 16 MB".
inline constexpr const char* kAnswerTooBig = "Gemini's answer was over {} MB, so it wasn't read. Try again.";
inline constexpr const char* kAnswerBrokeOff =
    "Gemini's answer broke off before it was complete ({}). Check the connection and try again.";
inline constexpr const char* kNoInstructions =
    "Gemini didn't return usable instructions. Try again, or write them by hand.";

}  // namespace mk::cloud_texts
