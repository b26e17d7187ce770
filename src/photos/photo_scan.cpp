#include "photos/photo_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <future>
#include <thread>

#include "clips/folder_signature.h"
#include "clips/frame_folders.h"
#include "clips/scan_events.h"
#include "common/text.h"
#include "metadata/sidecar_rule.h"
#include "offload_runs/record_index.h"
#include "photos/photo_metadata.h"
#include "photos/texts.h"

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
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(dir);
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

  std::deque<std::future<Result<std::vector<PhotoRecord>>>> running;
  std::size_t next = 0;
  auto start_more = [&] {
    while (next < batches.size() && running.size() < batches_in_flight()) {
      running.push_back(std::async(std::launch::async, [&batch = batches[next], sidecars] {
        return read_photo_metadata(batch, sidecars);
      }));
      ++next;
    }
  };
  std::vector<PhotoRecord> records;
  start_more();
  while (!running.empty()) {
    auto result = running.front().get();
    running.pop_front();
    if (!result) {
      // The batches still running end by themselves; their futures wait for them here.
      running.clear();
      return fail(std::move(result).error());
    }
    for (auto& r : *result) records.push_back(std::move(r));
    emit_scan_progress(events, photos_text::kStage, std::min<std::uint64_t>(records.size(), total), total);
    start_more();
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
