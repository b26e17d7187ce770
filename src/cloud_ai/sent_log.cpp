/*
 * Keeps a log of cloud requests per job file, one JSON object per line, only ever appended to. A
 * request leaves up to two lines joined by their id: one with the page's entry, written just
 * before sending, and one with the outcome. SentRecord ties both to a Gemini call through its
 * before_send hook, and read_sent_log folds the pairs back into one list for the page.
 */
#include "cloud_ai/sent_log.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "base/fnv_hash.h"
#include "common/app_files.h"
#include "common/path_checks.h"
#include "common/text_files.h"
#include "platform/private_files.h"

namespace mk {

namespace {

constexpr std::size_t kMostEntryBytes = 4096;

std::string now_utc_text() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part of a second that gmtime_r's fields lack: 1700000000007 ms leaves 7,
  // printed as ".007".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, ms);
}

bool plain_id(std::string_view id) {
  return id.size() >= 8 && id.size() <= 64 &&
         id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") == std::string_view::npos;
}

// dump() escapes line breaks inside strings, so a record can't spill over its one line. Invalid
// UTF-8 is replaced instead of making dump() throw.
Status append_line(std::string_view job_file, const nlohmann::ordered_json& line) {
  MK_ASSIGN(path, app_file_path(sent_log_file_name(job_file)));
  return append_to_private_file(path, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace

std::string sent_log_file_name(std::string_view job_file) {
  const std::uint64_t h = fnv1a_64(job_file);
  return fmt::format("sent-log-{:016x}.jsonl", h);
}

Result<std::optional<SentNote>> read_sent_note(const std::optional<nlohmann::json>& sent) {
  if (!sent || sent->is_null()) return std::optional<SentNote>{};
  auto refuse = [](std::string_view why) { return fail(fmt::format("The request's log note isn't usable: {}", why)); };
  if (!sent->is_object()) return refuse("it isn't an object");
  const auto id = sent->find("id");
  const auto job = sent->find("jobFile");
  const auto entry = sent->find("entry");
  if (id == sent->end() || !id->is_string() || !plain_id(id->get<std::string>())) return refuse("no usable id");
  if (job == sent->end() || !job->is_string() || !is_full_path(job->get<std::string>())) return refuse("the job file isn't a full path");
  if (entry == sent->end() || !entry->is_object()) return refuse("no entry");
  // Measured on the compact JSON in bytes, not characters: 4096 still passes, 4097 is refused.
  if (entry->dump().size() > kMostEntryBytes) return refuse("the entry is too long");
  return std::optional<SentNote>(SentNote{id->get<std::string>(), job->get<std::string>(), *entry});
}

// Runs as the request's last step before sending, so a failure here stops the request: nothing
// noted leaves unlogged.
Status note_sent(const SentNote& note, std::string_view endpoint) {
  nlohmann::ordered_json line;
  line["id"] = note.id;
  line["jobFile"] = note.job_file;
  line["at"] = now_utc_text();
  line["endpoint"] = endpoint;
  line["entry"] = note.entry;
  auto wrote = append_line(note.job_file, line);
  if (!wrote)
    return fail(fmt::format("Couldn't note the request in the log of what left this computer, so it wasn't sent: {}", wrote.error()));
  return {};
}

// This line carries no "entry" member, and that absence is how read_sent_log tells an outcome from
// a request.
Status note_outcome(const SentNote& note, bool ok, std::string_view result, const std::optional<GeminiUsage>& usage) {
  nlohmann::ordered_json line;
  line["id"] = note.id;
  line["jobFile"] = note.job_file;
  line["ok"] = ok;
  line["result"] = result;
  if (usage)
    line["tokens"] = {{"prompt", usage->prompt_tokens}, {"candidates", usage->candidates_tokens}, {"total", usage->total_tokens}};
  return append_line(note.job_file, line);
}

Result<nlohmann::json> read_sent_log(const std::string& job_file) {
  // Read as it lies, not as a settings file whose whole text must be UTF-8: a last line cut by
  // a crash in the middle of a character would otherwise lose every line before it.
  MK_ASSIGN(text, load_app_file_bytes(sent_log_file_name(job_file)));
  nlohmann::json out = nlohmann::json::array();
  if (!text) return out;
  std::map<std::string, std::size_t> at;  // id -> its place in `out`
  std::istringstream lines(*text);
  for (std::string raw; std::getline(lines, raw);) {
    nlohmann::json line = nlohmann::json::parse(raw, nullptr, /*allow_exceptions=*/false);
    // A line that doesn't parse comes back as a discarded value, which is no object, so a cut-off
    // line is skipped and the rest still count.
    if (!line.is_object()) continue;
    const auto id = line.find("id");
    const auto job = line.find("jobFile");
    // The job path is compared as well because two paths could hash to the same file name.
    if (id == line.end() || !id->is_string() || job == line.end() || *job != job_file) continue;
    const std::string key = id->get<std::string>();
    if (const auto entry = line.find("entry"); entry != line.end()) {
      // The first entry with an id wins; a repeated one is ignored.
      if (!entry->is_object() || at.contains(key)) continue;
      nlohmann::json e = *entry;
      e["id"] = key;
      e["at"] = line.value("at", "");
      e["endpoint"] = line.value("endpoint", "");
      // Stays false when no outcome line follows, for instance after a crash during the call.
      e["answered"] = false;
      // An index, not a pointer, because push_back may move the array's elements. It is taken
      // before the push, when size() is the new element's place.
      at[key] = out.size();
      out.push_back(std::move(e));
    } else if (auto found = at.find(key); found != at.end()) {
      // An outcome whose request line wasn't seen earlier is dropped; a second outcome for one id
      // overwrites the first.
      nlohmann::json& e = out[found->second];
      e["answered"] = true;
      e["ok"] = line.value("ok", false);
      e["result"] = line.value("result", "");
      if (const auto tokens = line.find("tokens"); tokens != line.end()) e["tokens"] = *tokens;
    }
  }
  return out;
}

GeminiOptions SentRecord::options(GeminiOptions base) {
  if (!note_) return base;
  // Replaces any hook already in `base` and captures `this`, so the record must neither move nor
  // die before the call is over.
  base.before_send = [this]() -> Status {
    MK_TRY(note_sent(*note_, gemini_host()));
    // Set only once the request line is written, so finish() can't log an outcome for a request
    // that was never noted.
    sent_ = true;
    return {};
  };
  return base;
}

void SentRecord::finish(bool ok, std::string_view result, const std::optional<GeminiUsage>& usage) {
  // A failed write is ignored: the entry then stays unanswered in the log and the command's own
  // answer is unaffected.
  if (note_ && sent_) (void)note_outcome(*note_, ok, result, usage);
}

// Counts UTF-16 units without converting: "aé😀" is 1 + 2 + 4 bytes and gives 1 + 1 + 2 = 4.
std::size_t page_length(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    n += c >= 0xF0 ? 2 : 1;             // four-byte sequences are two UTF-16 units
  }
  return n;
}

std::string gemini_host() {
  std::string base = gemini_base();
  std::size_t start = base.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::size_t end = base.find_first_of(":/", start);
  return base.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace mk
