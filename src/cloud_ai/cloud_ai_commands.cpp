// The page's cloud AI commands: the Gemini key settings, the key test, tagging, transcripts
// and tagging instructions, each request noted in the job's log of what left this computer.
#include <fmt/format.h>

#include "app/commands.h"
#include "cloud_ai/gemini_key.h"
#include "cloud_ai/key_test.h"
#include "cloud_ai/sent_log.h"
#include "cloud_ai/tag_image.h"
#include "cloud_ai/transcribe.h"
#include "cloud_ai/write_prompt.h"

namespace mk {

// Each handler holds `services` by reference, so it has to outlive every command bound here. The
// three commands that send content share one order: check the log note, build a SentRecord, make
// the call with that record's options, then finish the record on both the failing and the
// succeeding path.
void register_cloud_ai_commands(CommandTable& t, Services& services) {
  // The store is looked up on every call: tests put an in-memory one in its place.
  t.bind("api_key_status", [&services]() -> Result<Answer> { return Answer(api_key_status(*services.credentials)); });
  t.bind("save_api_key", [&services](std::string key, std::string label) -> Status {
    return store_api_key(*services.credentials, key, label);
  });
  t.bind("delete_api_key", [&services]() -> Status { return delete_api_key(*services.credentials); });
  t.bind("test_api_key", [&services](std::string model) -> Result<Answer> {
    MK_ASSIGN(sentence, test_api_key(*services.credentials, model));
    return Answer(sentence);
  });
  // The log's file name is a hash of this path's text and each line is matched against it too, so
  // the page must pass the same spelling it put in the note's "jobFile"; another spelling of the
  // same folder finds other entries or none.
  t.bind("sent_log_read", [](FullPath job_file) -> Result<Answer> {
    MK_ASSIGN(log, read_sent_log(job_file.str()));
    return Answer(std::move(log));
  });
  t.bind("tag_image", [&services](FullPaths previews, std::string model, std::string prompt, std::optional<double> lat,
                                  std::optional<double> lon, std::optional<std::string> captured,
                                  std::optional<std::string> place, std::optional<std::string> speech,
                                  std::optional<std::vector<double>> frame_times, std::optional<double> duration_sec,
                                  std::optional<nlohmann::json> sent) -> Result<Answer> {
    // A malformed note ends the command here, before a request is built, while a missing or null
    // one gives an empty note and the call goes ahead unlogged.
    MK_ASSIGN(note, read_sent_note(sent));
    TagRequest request{.previews = std::move(previews.paths), .model = std::move(model), .prompt = std::move(prompt),
                       .lat = lat, .lon = lon, .captured = std::move(captured), .place = std::move(place),
                       .speech = std::move(speech), .frame_times = std::move(frame_times), .duration_sec = duration_sec};
    // Must stay alive in this scope until the call returns: the hook made by options() points back
    // at this record.
    SentRecord record(std::move(note));
    auto result = tag_image(*services.credentials, request, record.options());
    if (!result) {
      // The error is read for the log before the next line moves it out. When the call was refused
      // before its hook ran, nothing was noted as sent and finish() writes nothing.
      record.finish(false, result.error());
      return fail(std::move(result).error());
    }
    record.finish(true, tag_result_text(*result), result->usage);
    return Answer(*result);
  });
  t.bind("transcribe_clip", [&services](FileToRead<FullPath> clip, std::string model, std::optional<std::string> context,
                                        std::optional<nlohmann::json> sent) -> Result<Answer> {
    MK_ASSIGN(note, read_sent_note(sent));
    SentRecord record(std::move(note));
    auto result = transcribe_clip(*services.credentials, clip.str(), model, context, record.options());
    if (!result) {
      record.finish(false, result.error());
      return fail(std::move(result).error());
    }
    // Only the two lengths go into the log, not the words themselves, counted in UTF-16 units as
    // the page's own strings are.
    record.finish(true, fmt::format("transcript {} chars, summary {} chars", page_length(result->transcript),
                                    page_length(result->summary)), result->usage);
    return Answer(*result);
  });
  t.bind("write_prompt", [&services](std::string brief, std::string model, std::optional<nlohmann::json> sent) -> Result<Answer> {
    MK_ASSIGN(note, read_sent_note(sent));
    SentRecord record(std::move(note));
    auto instructions = write_prompt(*services.credentials, brief, model, record.options());
    if (!instructions) {
      record.finish(false, instructions.error());
      return fail(std::move(instructions).error());
    }
    // Unlike the other two commands, no token counts are handed over here, since `instructions` is
    // plain text without usage.
    record.finish(true, fmt::format("instructions {} chars", page_length(*instructions)));
    return Answer(*instructions);
  });
}

}  // namespace mk
