#include "photos/photo_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "clips/folder_signature.h"
#include "clips/frame_folders.h"
#include "clips/scan_events.h"
#include "common/text.h"
#include "history/record_index.h"
#include "metadata/still_files.h"
#include "photos/photo_metadata.h"
#include "photos/texts.h"
#include "platform/file_reads.h"
#include "platform/process.h"

namespace mk {
namespace {

// The last component of a POSIX path; "" for "/", "" and "..".
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "";
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == ".." ? std::string() : std::string(name);
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

void walk(const std::string& path, std::vector<std::string>& found, int depth, bool listed) {
  std::string name = last_component(path);
  if (name.starts_with('.')) return;
  struct stat st {};
  bool is_folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!is_folder) {
    auto ext = still_name_extension(path);
    if (ext && is_still_extension(*ext)) found.push_back(path);
    return;
  }
  if (listed) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0 || S_ISLNK(own.st_mode)) return;
  }
  if (depth <= 0) return;
  if (is_own_output_folder(path, name)) return;
  if (is_proxy_folder_name(name)) return;
  if (frame_folder_format(path)) return;
  auto listed_names = folder_entry_names(path);
  if (!listed_names) return;
  std::vector<std::string> names = std::move(*listed_names);
  std::ranges::sort(names);  // bytes, so capitals before small letters
  for (const auto& n : names) walk(join(path, n), found, depth - 1, true);
}

// How many batches may run at once: exiftool spends much of a short run starting up, so
// batches side by side finish a card in about the time of one long run.
std::size_t batches_in_flight() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::max<std::size_t>(1, cores == 0 ? 2 : cores);
}

}  // namespace

void collect_stills(const std::string& path, std::vector<std::string>& found, int depth) {
  walk(path, found, depth, false);
}

Result<std::vector<PhotoRecord>> scan_photo_folder(EventSink& events, const std::vector<std::string>& folders,
                                                   bool sidecars) {
  std::vector<std::string> found;
  for (const auto& f : folders) collect_stills(f, found, kStillWalkDepth);
  std::vector<std::string> kept;
  kept.reserve(found.size());
  for (auto& p : found) {
    if (has_line_break(p)) {
      emit_scan_skipped(events, left_out_sentence(lossy_utf8(p) + std::string(photos_text::kLineBreakInName)));
      continue;
    }
    if (keep_unless_empty(events, p)) kept.push_back(std::move(p));
  }
  const std::uint64_t total = kept.size();
  emit_scan_progress(events, photos_text::kStage, 0, total);

  std::vector<std::vector<std::string>> batches;
  for (std::size_t at = 0; at < kept.size(); at += kPhotoBatchSize) {
    auto end = kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), at + kPhotoBatchSize));
    batches.push_back(paths_to_strings(std::vector<std::string>(kept.begin() + static_cast<std::ptrdiff_t>(at), end)));
  }

  // Workers take the next batch as soon as they are free; this thread takes the results in
  // batch order, so events, answer and the failure rule stay those of one batch after another.
  using BatchResult = Result<std::vector<PhotoRecord>>;
  std::vector<std::optional<BatchResult>> results(batches.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    for (;;) {
      std::size_t k = next.fetch_add(1);
      if (k >= batches.size() || stop.load()) return;
      BatchResult r = read_photo_metadata(batches[k], sidecars);
      {
        std::lock_guard lock(mutex);
        results[k] = std::move(r);
      }
      ready.notify_all();
    }
  };
  std::vector<std::jthread> workers;  // joined before the state above goes away
  const auto group = current_helper_group();
  for (std::size_t i = 0; i < std::min(batches_in_flight(), batches.size()); ++i) {
    try {
      workers.emplace_back([&work, group] {
        HelperGroupScope scope(group);  // the exiftools it starts are the command's
        work();
      });
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: then this thread reads every batch itself
    }
  }
  std::vector<PhotoRecord> records;
  for (std::size_t k = 0; k < batches.size(); ++k) {
    BatchResult result = [&] {
      if (workers.empty()) return read_photo_metadata(batches[k], sidecars);
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return results[k].has_value(); });
      return std::move(*results[k]);
    }();
    if (!result) {
      stop.store(true);  // no batch starts after this one failed; running ones end by themselves
      return fail(std::move(result).error());
    }
    for (auto& r : *result) records.push_back(std::move(r));
    emit_scan_progress(events, photos_text::kStage, std::min<std::uint64_t>(records.size(), total), total);
  }
  return records;
}

Result<std::optional<PhotoRecord>> read_one_photo(const std::string& path, bool sidecars) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::optional<PhotoRecord>{};
  MK_ASSIGN(records, read_photo_metadata({path}, sidecars));
  if (records.empty()) return std::optional<PhotoRecord>{};
  return std::optional<PhotoRecord>(std::move(records.front()));
}

}  // namespace mk
