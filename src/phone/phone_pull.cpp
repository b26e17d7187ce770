#include "phone/phone_pull.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "offload/io/durable_files.h"
#include "offload/io/posix_io.h"
#include "phone/phone_client.h"
#include "phone/phone_registry.h"
#include "phone/phone_rules.h"
#include "phone/phone_texts.h"
#include "platform/stream_file.h"
#include "platform/sys_error.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kOneFileMegabytes = kOneFileCap / (1024 * 1024);

// Read from the connection this much at a time: with the library's 16 KiB a 256 KiB photo took
// sixteen reads and sixteen waits, and 2,000 of them 1.44 times curl's time into memory
// (1.00 times with this).
constexpr std::size_t kFetchBuffer = 512 * 1024;

std::string format_text(const char* pattern, const auto&... args) { return fmt::format(fmt::runtime(pattern), args...); }

std::string path_text(const fs::path& p) { return lossy_utf8(p.string()); }

// The listed "/"-separated path under the phone folder, one segment at a time (the path passed
// phone_path_allowed, so no segment is "." or "..").
fs::path local_copy(const fs::path& phone_dir, std::string_view listed) {
  fs::path p = phone_dir;
  std::size_t start = 0;
  while (start <= listed.size()) {
    std::size_t slash = listed.find('/', start);
    if (slash == std::string_view::npos) slash = listed.size();
    if (slash > start) p /= std::string(listed.substr(start, slash - start));
    start = slash + 1;
  }
  return p;
}

// A refused name as a sentence can show it: control characters as "?", at most 300 characters
// (a name can be as long as the phone likes).
std::string shown_name(std::string_view listed) {
  constexpr std::size_t kShown = 300;
  const std::u32string cps = utf8_code_points(listed);
  std::string out;
  for (std::size_t i = 0; i < cps.size() && i < kShown; ++i) {
    const char32_t c = cps[i];
    append_utf8(out, c < 0x20 || (c >= 0x7f && c <= 0x9f) ? U'?' : c);
  }
  if (cps.size() > kShown) out += "\u2026";
  return out;
}

fs::path with_enc(const fs::path& p) { return fs::path(p.string() + ".enc"); }

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool needs_fetch(const SyncedState& state, const ListingEntry& e, const fs::path& copy) {
  auto it = state.find(e.path);
  if (it == state.end() || it->second.first != e.size || it->second.second != e.mtime) return true;
  return !is_regular(copy) && !is_regular(with_enc(copy));
}

HttpRequest phone_get(const std::string& url, const std::string& token) {
  HttpRequest req = HttpRequest::get(url);
  req.secret_header("Authorization", "Bearer " + token);
  return req;
}

// How one file's fetch ended: stored, left out with a problem, not kept here (its folder or
// its copy couldn't be written: a problem too, unless the phone's folder itself is gone), or
// the pull stops because the phone stopped answering.
enum class Fetched { stored, skipped, unwritable, stop };

struct FileOutcome {
  Fetched how = Fetched::stored;
  std::string sentence;  // the problem, or the sentence the pull stops with
  fs::path copy;         // where a stored file is
};

// Receives one file's body: holds the first four bytes until they tell which form the copy
// takes, then writes everything to the copy's temporary file as it arrives.
class CopyWriter {
 public:
  CopyWriter(fs::path copy, WritebackLane& lane) : plain_(std::move(copy)), lane_(&lane) {}

  Status take(std::string_view piece) {
    if (!file_) {
      head_.append(piece);
      if (head_.size() < 4) return ok();
      MK_TRY(open());
      std::string held = std::move(head_);
      head_.clear();
      return write(held);
    }
    return write(piece);
  }

  // The whole body arrived (a short one is decided here).
  Status end() {
    if (!file_) {
      MK_TRY(open());
      MK_TRY(write(head_));
    }
    if (auto st = file_->finish(); !st) {
      write_error_ = st.error();
      return st;
    }
    return ok();
  }

  void discard() {
    file_.reset();
    if (temp_) {
      std::error_code ec;
      fs::remove(*temp_, ec);
    }
  }

  const fs::path& copy() const { return copy_; }
  const fs::path& other() const { return other_; }
  const fs::path& temp() const { return *temp_; }
  // Set when the copy's folder couldn't be made, or a write failed.
  const std::optional<std::string>& folder_error() const { return folder_error_; }
  const std::optional<std::string>& write_error() const { return write_error_; }

 private:
  Status open() {
    bool sealed = head_.size() >= 4 && std::string_view(head_).substr(0, 4) == "MKE1";
    copy_ = sealed ? with_enc(plain_) : plain_;
    other_ = sealed ? plain_ : with_enc(plain_);
    const fs::path folder = copy_.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      folder_error_ = format_text(phone_text::kCouldntMake, path_text(folder), os_error_text(ec.value()));
      return fail(*folder_error_);
    }
    temp_ = folder / ("." + copy_.filename().string() + ".part");
    auto f = StreamFile::create(temp_->string(), lane_);
    if (!f) {
      write_error_ = f.error();
      return fail(f.error());
    }
    file_.emplace(std::move(*f));
    return ok();
  }

  Status write(std::string_view bytes) {
    if (bytes.empty()) return ok();
    if (auto st = file_->write(bytes); !st) {
      write_error_ = st.error();
      return st;
    }
    return ok();
  }

  fs::path plain_, copy_, other_;
  WritebackLane* lane_;
  std::optional<fs::path> temp_;
  std::string head_;
  std::optional<StreamFile> file_;
  std::optional<std::string> folder_error_, write_error_;
};

FileOutcome fetch_one(const HttpClient& client, const std::string& base_url, const std::string& token,
                      const fs::path& phone_dir, const ListingEntry& e, WritebackLane& lane) {
  // No total limit: a large file takes as long as its pieces keep coming; only the wait for
  // the answer's head and each gap between pieces are bounded.
  HttpSendOptions options = phone_local_only(std::chrono::milliseconds(0));
  options.head_limit = kPhoneHeadLimit;
  options.receive_buffer = kFetchBuffer;
  auto answer = send_once_detailed(client, phone_get(base_url + "/v1/files/" + escape_url_path(e.path), token), options);
  if (!answer) return {Fetched::stop, format_text(phone_text::kCouldntFetch, e.path, phone_connect_error(answer.error()))};
  if (answer->status() < 200 || answer->status() > 299)
    return {Fetched::skipped, phone_answer_error(*answer, format_text(phone_text::kFetchSubject, e.path))};

  CopyWriter writer(local_copy(phone_dir, e.path), lane);
  auto read = read_response_capped_to(*answer, kOneFileCap, kPhoneIdleLimit,
                                      [&writer](std::string_view piece) { return writer.take(piece); });
  Status ended = read ? writer.end() : Status(ok());
  auto write_failure = [&](const std::string& error) {
    writer.discard();
    return FileOutcome{Fetched::unwritable, format_text(phone_text::kCouldntWrite, path_text(writer.copy()), error)};
  };
  if (writer.folder_error()) {
    writer.discard();
    return {Fetched::unwritable, format_text(phone_text::kLeftOutBecause, *writer.folder_error(), e.path)};
  }
  if (writer.write_error()) return write_failure(*writer.write_error());
  if (!read) {
    writer.discard();
    switch (read.error().kind) {
      case Kind::tooLarge: return {Fetched::skipped, format_text(phone_text::kOverLimit, e.path, kOneFileMegabytes)};
      case Kind::timedOut: return {Fetched::stop, format_text(phone_text::kCouldntFetch, e.path, phone_text::kNoAnswer)};
      default: break;
    }
    // The phone answered and then broke off this one file (cut short, the connection lost): the
    // rest may still come, and this file is asked for again next time. A phone that is gone
    // stops the pull at the next request.
    return {Fetched::skipped, format_text(phone_text::kCutShort, e.path, phone_connect_error(read.error().transport))};
  }
  if (!ended) return write_failure(ended.error());
  std::error_code ec;
  fs::remove(writer.other(), ec);  // the file changed form; a failure here leaves a stale twin only
  if (auto st = rename_replacing(writer.temp().string(), writer.copy().string()); !st) return write_failure(st.error());
  return {Fetched::stored, {}, writer.copy()};
}

// The record names only files that are on the device: what a crash could still lose is
// fetched again next time rather than taken for received.
Status save_record(const fs::path& phone_dir, const SyncedState& state, DurableFiles& stored) {
  if (auto s = stored.on_disk(); !s) return fail(std::move(s.error().error));
  return save_synced_state(phone_dir, state);
}

}  // namespace

Result<PhoneSyncResult> pull_phone_files(const HttpClient& client, const std::string& base_url, const std::string& token,
                                         const fs::path& phone_dir, std::string_view who) {
  auto answer = send_once_detailed(client, phone_get(base_url + "/v1/files", token),
                                   phone_local_only(kPhoneHeadLimit));
  if (!answer)
    return fail({format_text(phone_text::kCouldntReach, who, phone_connect_error(answer.error())), Kind::unreachable});
  const long status = answer->status();
  const std::string refused = format_text(phone_text::kListSubject, who);
  if (status == 401 || status == 403)
    return fail({phone_answer_error(*answer, refused, who), Kind::tokenRefused});
  if (status < 200 || status > 299) return fail(phone_answer_error(*answer, refused, who));
  auto body = read_phone_answer(*answer, kFileListCap, kPhoneIdleLimit, who);
  if (!body) return fail(format_text(phone_text::kListUnreadable, body.error()));
  auto listing = strict::from_text<Listing>(*body);
  if (!listing) return fail(format_text(phone_text::kListUnreadable, listing.error()));

  std::error_code ec;
  fs::create_directories(phone_dir, ec);
  if (ec)
    return fail(format_text(phone_text::kCouldntMakePhoneFolder, who, path_text(phone_dir), os_error_text(ec.value())));

  SyncedState state = load_synced_state(phone_dir);
  const SyncedState initial = state;
  PhoneSyncResult result;
  result.folder = path_text(phone_dir);
  // The device writes what has arrived while the next files come, so the flush before the
  // record is saved finds little left.
  WritebackLane lane;
  // One flush for the batch where the file system allows it: a sync of each of two thousand
  // small files cost more than fetching them (33 ms each on a busy disk against about 8 ms for
  // the fetch). Opened before the first file is written, so it answers for all of them.
  DurableFiles stored(posix_io(), phone_dir.string());
  result.total = listing->files.size();

  for (const ListingEntry& e : listing->files) {
    if (!phone_path_allowed(e.path)) {
      result.problems.push_back(format_text(phone_text::kNameRefused, shown_name(e.path)));
      continue;
    }
    if (e.size > kOneFileCap) {
      // Left out silently, the file would never arrive and nobody would know.
      result.problems.push_back(format_text(phone_text::kOverLimit, e.path, kOneFileMegabytes));
      continue;
    }
    if (!needs_fetch(state, e, local_copy(phone_dir, e.path))) continue;
    FileOutcome outcome = fetch_one(client, base_url, token, phone_dir, e, lane);
    switch (outcome.how) {
      case Fetched::stored:
        stored.stored(outcome.copy.string());
        state[e.path] = {e.size, e.mtime};
        ++result.copied;
        break;
      case Fetched::skipped: result.problems.push_back(std::move(outcome.sentence)); break;
      case Fetched::unwritable:
        // One file this computer can't hold (a name too long here, a file where its folder
        // goes) must not keep every later file of every later sync away. A phone folder that
        // is gone (its drive pulled) holds nothing more, so the pull stops there.
        if (!is_folder(phone_dir)) return fail(std::move(outcome.sentence));
        result.problems.push_back(std::move(outcome.sentence));
        break;
      case Fetched::stop: (void)save_record(phone_dir, state, stored); return fail(std::move(outcome.sentence));
    }
  }

  for (const std::string& gone : removed_phone_paths(state, listing->files)) {
    const fs::path plain = local_copy(phone_dir, gone);
    std::error_code rm;
    bool deleted = fs::remove(plain, rm);
    if (!deleted) deleted = fs::remove(with_enc(plain), rm);
    if (deleted) ++result.removed;
    state.erase(gone);
  }
  // An unchanged phone costs its list alone: no flush, no rewrite of the same record.
  if (state != initial) MK_TRY(save_record(phone_dir, state, stored));
  result.days = days_subdir(phone_dir);
  return result;
}

}  // namespace mk
