#include "platform/real_place.h"

#include "platform/drive_look.h"
#include "platform/volumes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace mk {

namespace {

std::atomic<std::uint64_t> lookups{0};

// As the kernel allows links in one path (ELOOP past it).
constexpr int kMostLinks = 40;

std::string joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

// Pushes the names of `path` onto `pending` so that its first name comes off first.
void push_parts(std::vector<std::string>& pending, std::string_view path) {
  auto parts = folder_parts(path);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
}

// From this depth on the names aren't there (or couldn't be looked at) and are kept as named;
// kAll while every name so far was looked at.
constexpr std::size_t kAll = SIZE_MAX;

// One path's walk, name by name, as far as it has gone.
struct Walk {
  std::vector<std::string> pending;  // names still to walk, the next one last
  std::vector<std::string> place;    // real names from "/" down
  std::size_t named_from = kAll;
  int links = 0;
};

// Walks `w` on as far as the names lie on `drive` (a mount point; empty: none): the drive the
// next look needs, or empty when the walk is done. Each look is at a path whose every folder
// is real, so the mount table's names tell which drive it waits on.
std::string step(Walk& w, const std::string& drive, const std::vector<MountEntry>& mounts) {
  while (!w.pending.empty()) {
    std::string& next = w.pending.back();
    if (next == "..") {
      w.pending.pop_back();
      if (!w.place.empty()) w.place.pop_back();
      if (w.place.size() <= w.named_from) w.named_from = kAll;
      continue;
    }
    if (w.named_from != kAll) {
      w.place.push_back(std::move(next));
      w.pending.pop_back();
      continue;
    }
    w.place.push_back(next);
    const std::string here = joined(w.place);
    const std::string on = mount_point_by_name(mounts, here);
    if (on != drive) {
      w.place.pop_back();
      return on;
    }
    w.pending.pop_back();
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      w.named_from = w.place.size() - 1;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(here.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || ++w.links > kMostLinks) {
      w.named_from = w.place.size() - 1;
      continue;
    }
    target.resize(static_cast<std::size_t>(n));
    w.place.pop_back();
    if (target.starts_with('/')) w.place.clear();
    push_parts(w.pending, target);
  }
  return {};
}

// A walk under way on the drives' looks, and what its caller waits for.
struct Walking {
  std::mutex m;
  std::condition_variable cv;
  Walk walk;
  bool done = false;
  std::string at;                       // the drive it waits on now
  std::shared_ptr<DriveLook> look;      // that look
  std::optional<std::string> refused;   // the drive that refused it (doesn't answer)
  std::shared_ptr<const std::vector<MountEntry>> mounts;
};

// Goes on with the walk on the look of `drive`, then of each drive it leads onto: from the
// caller's thread first, then from each drive's own look thread.
void walk_on(const std::shared_ptr<Walking>& w, const std::string& drive) {
  auto look = DriveLook::start(drive, [w, drive] {
    const std::string next = step(w->walk, drive, *w->mounts);
    if (next.empty()) {
      std::lock_guard lock(w->m);
      w->done = true;
      w->cv.notify_all();
      return;
    }
    walk_on(w, next);
  });
  std::lock_guard lock(w->m);
  if (!look) {
    w->refused = drive;
    w->at = drive;
    w->cv.notify_all();
    return;
  }
  w->at = drive;
  w->look = std::move(look);
}

std::string unanswered(const std::string& drive, const FolderPath& path) {
  return fmt::format("{} doesn't answer: {} couldn't be looked at in time; try again once it answers.", drive,
                     path.str());
}

std::shared_ptr<Walking> begin_walk(const FolderPath& normal, std::shared_ptr<const std::vector<MountEntry>> mounts) {
  lookups.fetch_add(1, std::memory_order_relaxed);
  auto w = std::make_shared<Walking>();
  w->mounts = std::move(mounts);
  push_parts(w->walk.pending, normal.str());
  const std::string first = step(w->walk, std::string(), *w->mounts);
  if (first.empty()) {
    w->done = true;
    return w;
  }
  walk_on(w, first);
  return w;
}

Result<FolderPath> end_walk(Walking& w, const FolderPath& normal, std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<DriveLook> waiting;
  std::string at;
  {
    std::unique_lock lock(w.m);
    if (w.cv.wait_until(lock, deadline, [&] { return w.done || w.refused.has_value(); })) {
      if (w.done) return FolderPath::of_normal(joined(w.walk.place));
      return fail(unanswered(*w.refused, normal));
    }
    waiting = w.look;
    at = w.at;
  }
  // Given up: the drive is one that doesn't answer until this look of it ends.
  if (waiting && waiting->wait_until(std::chrono::steady_clock::now())) {
    std::unique_lock lock(w.m);
    if (w.done) return FolderPath::of_normal(joined(w.walk.place));
  }
  return fail(unanswered(at, normal));
}

}  // namespace

std::vector<Result<FolderPath>> real_places_each(const std::vector<FolderPath>& normal) {
  const auto deadline = std::chrono::steady_clock::now() + kRealPlaceLimit;
  std::shared_ptr<const std::vector<MountEntry>> mounts;
  std::vector<std::shared_ptr<Walking>> walks;
  walks.reserve(normal.size());
  for (const FolderPath& p : normal) {
    if (!p.full()) {
      walks.push_back(nullptr);
      continue;
    }
    if (!mounts) mounts = std::make_shared<const std::vector<MountEntry>>(read_mounts());
    walks.push_back(begin_walk(p, mounts));
  }
  std::vector<Result<FolderPath>> out;
  out.reserve(normal.size());
  for (std::size_t i = 0; i < normal.size(); ++i) {
    if (!walks[i]) out.emplace_back(normal[i]);
    else out.push_back(end_walk(*walks[i], normal[i], deadline));
  }
  return out;
}

Result<FolderPath> real_place_known(const FolderPath& normal) { return std::move(real_places_each({normal}).front()); }

FolderPath real_place(const FolderPath& normal) { return real_place_known(normal).value_or(normal); }

std::vector<FolderPath> real_places(const std::vector<FolderPath>& normal) {
  auto each = real_places_each(normal);
  std::vector<FolderPath> out;
  out.reserve(each.size());
  for (std::size_t i = 0; i < each.size(); ++i) out.push_back(each[i] ? std::move(*each[i]) : normal[i]);
  return out;
}

std::uint64_t real_place_lookups() { return lookups.load(std::memory_order_relaxed); }

}  // namespace mk
