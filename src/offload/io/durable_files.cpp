#include "offload/io/durable_files.h"

#include <utility>

namespace mk {

namespace {

// The folder holding `path`, as the system names it.
std::string folder_of(const std::string& path) {
#ifdef _WIN32
  const auto slash = path.find_last_of("/\\");
#else
  const auto slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

}  // namespace

DurableFiles::DurableFiles(const Io& io, std::string folder, Whole whole)
    : io_(&io), folder_(std::move(folder)), whole_(whole == Whole::where_offered ? io.drive_flush(folder_) : nullptr) {}

void DurableFiles::written(const std::string& path) {
  if (!whole_) files_.push_back(path);
}

void DurableFiles::named(const std::string& path) {
  if (whole_) return;
  std::string folder = folder_of(path);
  if (seen_.insert(folder).second) folders_.push_back(std::move(folder));
}

Status DurableFiles::make_folder(const std::string& folder) { return make_folder_below(folder, ""); }

Status DurableFiles::make_folder_below(const std::string& root, const std::string& rel) {
  const std::string folder = rel.empty() ? root : root + "/" + rel;
  if (whole_) return io_->make_folders_below(root, rel);
  // The folders still to make, the innermost first; a folder that can't be looked at is taken
  // as there, and create_dir_all then says what is wrong.
  std::vector<std::string> missing;
  for (std::string p = folder; !p.empty() && p != "." && p != "/";) {
    auto there = io_->metadata(p);
    if (!there || there->has_value()) break;
    missing.push_back(p);
    std::string up = folder_of(p);
    if (up == p) break;
    p = std::move(up);
  }
  if (auto made = io_->make_folders_below(root, rel); !made) return made;
  if (missing.empty()) return {};
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) named(*it);
  if (auto s = on_disk(); !s) return std::unexpected(s.error().error);
  return {};
}

Status make_folder_durably(const Io& io, const std::string& folder) { return make_folder_durably_below(io, folder, ""); }

Status make_folder_durably_below(const Io& io, const std::string& root, const std::string& rel) {
  DurableFiles files(io, root, DurableFiles::Whole::never);
  return files.make_folder_below(root, rel);
}

FlushResult DurableFiles::on_disk() {
  if (whole_) {
    // A failed whole flush is never followed by each file's: the failed write it reported is
    // answered once, and a file's own flush afterwards could pass without it.
    if (auto s = whole_->flush(); !s) return std::unexpected(FlushStop{FlushStop::At::drive, folder_, s.error()});
    return {};
  }
  for (const std::string& file : files_) {
    if (auto s = io_->flush_file(file); !s) return std::unexpected(FlushStop{FlushStop::At::file, file, s.error()});
  }
  for (const std::string& folder : folders_) {
    if (auto s = io_->flush_folder(folder); !s)
      return std::unexpected(FlushStop{FlushStop::At::folder, folder, s.error()});
  }
  files_.clear();
  folders_.clear();
  seen_.clear();
  return {};
}

}  // namespace mk
