#pragma once
// The job's log of what left this computer, kept by the side that sends: each Gemini request
// is written down before its first byte goes out and its outcome once it is known, one JSON
// line each, in a file of the app data folder kept for the job file. The page writes its own
// entries when answers reach it; a page that was reloaded, crashed or closed meanwhile reads
// the requests it never heard back from here, so the job's log counts every request sent.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "cloud_ai/gemini.h"

namespace mk {

// What the page tells about one request it is about to make: its own id for it, the job file
// it belongs to and the entry's facts it knows before sending (kind, file, model, what was
// sent), kept as the page gave them.
struct SentNote {
  std::string id;
  std::string job_file;
  nlohmann::json entry;
};

// The name of the job's log in the app data folder: "sent-log-<16 hex digits>.jsonl", from a
// 64-bit FNV-1a of the job file's path (the lines hold the path, and the reader keeps its own).
std::string sent_log_file_name(std::string_view job_file);

// The note of a command's `sent` argument, none when it is absent or null. Fails with
// "The request's log note isn't usable: <why>" for an id that isn't 8 to 64 of A-Z a-z 0-9
// and "-", a job file that isn't a full path, an entry that isn't an object or is longer
// than 4 KiB as JSON.
Result<std::optional<SentNote>> read_sent_note(const std::optional<nlohmann::json>& sent);

// Writes "sent" for `note` (its id, job file, the time now in UTC, the service's host name
// and the entry) to the job's log, flushed to the disk. Fails with "Couldn't note the request
// in the log of what left this computer, so it wasn't sent: <the system's text>". Safe for
// concurrent use.
Status note_sent(const SentNote& note, std::string_view endpoint);

// Writes the outcome of a noted request: `ok`, the result (a short summary or the error text)
// and the token counts when reported. A failure to write is given back as its sentence; the
// answer itself stands. Safe for concurrent use.
Status note_outcome(const SentNote& note, bool ok, std::string_view result, const std::optional<GeminiUsage>& usage);

// The requests noted for `job_file`, in the order they were sent: each the entry's facts with
// "id", "at" and "endpoint", and "ok", "result" and "tokens" once the outcome is known
// ("answered" false until then). Lines that don't read (the last one cut by a crash) are
// skipped. An empty list when nothing was noted. Fails with the app data folder's or the
// system's text.
Result<nlohmann::json> read_sent_log(const std::string& job_file);

// One command's request as the log follows it: the options it calls Gemini with note "sent"
// right before the request goes out, and finish() writes its outcome when it was sent. Without
// a note it notes nothing. By one thread at a time.
class SentRecord {
 public:
  explicit SentRecord(std::optional<SentNote> note) : note_(std::move(note)) {}
  SentRecord(const SentRecord&) = delete;
  SentRecord& operator=(const SentRecord&) = delete;
  // `base` with the noting step; the object must outlive the call made with them.
  GeminiOptions options(GeminiOptions base = {});
  // The outcome, written only for a request that was sent; a failure to write it is let go:
  // the answer stands and the page that gets it logs it too.
  void finish(bool ok, std::string_view result, const std::optional<GeminiUsage>& usage = std::nullopt);

 private:
  std::optional<SentNote> note_;
  bool sent_ = false;
};

// The length of a text as the page counts it (UTF-16 code units), for the results' "<n> chars".
std::size_t page_length(std::string_view utf8);

// The host name of the Gemini endpoint, as the log names it.
std::string gemini_host();

}  // namespace mk
