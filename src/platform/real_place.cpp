#include "platform/real_place.h"

#include "platform/drive_look.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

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

FolderPath resolve(const FolderPath& normal) {
  if (!normal.full()) return normal;
  lookups.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::string> pending;
  push_parts(pending, normal.str());
  std::vector<std::string> place;  // real names from "/" down
  // From this depth on the names aren't there (or couldn't be looked at) and are kept as named;
  // kAll while every name so far was looked at.
  constexpr std::size_t kAll = SIZE_MAX;
  std::size_t named_from = kAll;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "..") {
      if (!place.empty()) place.pop_back();
      if (place.size() <= named_from) named_from = kAll;
      continue;
    }
    place.push_back(std::move(part));
    if (named_from != kAll) continue;
    const std::string here = joined(place);
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      named_from = place.size() - 1;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(here.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || ++links > kMostLinks) {
      named_from = place.size() - 1;
      continue;
    }
    target.resize(static_cast<std::size_t>(n));
    place.pop_back();
    if (target.starts_with('/')) place.clear();
    push_parts(pending, target);
  }
  return FolderPath::of_normal(joined(place));
}

// Runs `work` on a thread of its own that holds none of the program's files and waits for it at
// most kRealPlaceLimit. Not a DriveLook: two commands asking the place of one folder at once
// must both get it, where a second look at a drive still being looked at is refused.
template <class R, class Work>
std::optional<R> within_limit(Work work) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work = std::move(work)]() mutable {
      hold_no_files();
      R r = work();
      std::lock_guard lock(shared->m);
      shared->result = std::move(r);
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to spare: compared as named
  }
  std::unique_lock lock(shared->m);
  shared->cv.wait_for(lock, kRealPlaceLimit, [&] { return shared->result.has_value(); });
  return std::move(shared->result);
}

}  // namespace

FolderPath real_place(const FolderPath& normal) {
  if (!normal.full()) return normal;
  return within_limit<FolderPath>([normal] { return resolve(normal); }).value_or(normal);
}

std::vector<FolderPath> real_places(const std::vector<FolderPath>& normal) {
  bool any = false;
  for (const FolderPath& p : normal) any = any || p.full();
  if (!any) return normal;
  return within_limit<std::vector<FolderPath>>([normal] {
           std::vector<FolderPath> out;
           out.reserve(normal.size());
           for (const FolderPath& p : normal) out.push_back(resolve(p));
           return out;
         })
      .value_or(normal);
}

std::uint64_t real_place_lookups() { return lookups.load(std::memory_order_relaxed); }

}  // namespace mk
