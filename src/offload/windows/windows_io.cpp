#include "offload/windows/windows_io.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "offload/system_entry.h"

namespace mk {
namespace windows {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Directory-creating calls stop at 248 characters, the others at 260: past this the long form.
constexpr std::size_t kShortPathLimit = 248;
// WriteFile and ReadFile take a DWORD count; stay well below it.
constexpr std::size_t kMaxRequest = 1u << 30;

// Closes the handle on every way out.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() { close(); }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  void close() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// FindClose on every way out.
class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

Kind kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Kind::notFound;
    case ERROR_ACCESS_DENIED:
      return Kind::permissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return Kind::alreadyExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Kind::storageFull;
    case ERROR_WRITE_PROTECT:
      return Kind::readOnly;
    default:
      return Kind::other;
  }
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the part of an absolute path that has no parent: "C:\", "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\". 0 when the path has no recognisable root.
std::size_t root_length(std::wstring_view p) {
  auto after_components = [&](std::size_t start, int count) {
    std::size_t i = start;
    for (int n = 0; n < count; ++n) {
      while (i < p.size() && !is_separator(p[i])) ++i;
      if (n + 1 < count) {
        if (i >= p.size()) return p.size();
        ++i;
      }
    }
    return i < p.size() ? i + 1 : p.size();
  };
  if (p.starts_with(L"\\\\?\\UNC\\")) return after_components(8, 2);
  if (p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\")) {
    if (p.size() >= 6 && p[5] == L':') return std::min<std::size_t>(p.size(), 7);
    return after_components(4, 1);
  }
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) return after_components(2, 2);
  if (p.size() >= 2 && p[1] == L':') return p.size() >= 3 && is_separator(p[2]) ? 3 : 2;
  return 0;
}

// The parent of an absolute path, or nothing at its root.
std::optional<std::wstring> parent_of(std::wstring p) {
  const std::size_t root = root_length(p);
  while (p.size() > root && is_separator(p.back())) p.pop_back();
  if (p.size() <= root) return std::nullopt;
  std::size_t cut = p.size();
  while (cut > root && !is_separator(p[cut - 1])) --cut;
  p.resize(cut);
  while (p.size() > root && is_separator(p.back())) p.pop_back();
  return p;
}

Result<std::wstring> wide_from_utf8(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("The path is too long.");
  }
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  if (n <= 0) return fail("path contains invalid UTF-8 characters");
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// The absolute form of a path (separators turned into backslashes, "." and ".." resolved).
std::optional<std::wstring> full_path(const std::wstring& p) {
  DWORD size = ::GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  for (int tries = 0; size != 0 && tries < 3; ++tries) {
    std::wstring out(size, L'\0');
    const DWORD n = ::GetFullPathNameW(p.c_str(), size, out.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < size) {
      out.resize(n);
      return out;
    }
    size = n + 1;
  }
  return std::nullopt;
}

std::wstring long_form(std::wstring full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The plain form of a volume root that may have come back in the long form.
std::wstring short_form(std::wstring p) {
  if (p.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + p.substr(8);
  if (p.starts_with(L"\\\\?\\") && p.size() >= 6 && p[5] == L':') return p.substr(4);
  return p;
}

bool exists_following_links(const std::wstring& p) {
  return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// `path` or its nearest existing ancestor, absolute and in the form the Win32 calls take.
std::optional<std::wstring> nearest_existing(const std::string& path) {
  auto wide = wide_from_utf8(path);
  if (!wide || wide->empty()) return std::nullopt;
  auto full = full_path(*wide);
  if (!full) return std::nullopt;
  std::optional<std::wstring> p = std::move(*full);
  while (p) {
    const std::wstring probe = p->size() >= kShortPathLimit ? long_form(*p) : *p;
    if (exists_following_links(probe)) return probe;
    p = parent_of(std::move(*p));
  }
  return std::nullopt;
}

std::uint64_t ticks_of(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::uint64_t size_of(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

Status write_all_to(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min(bytes.size(), kMaxRequest));
    DWORD wrote = 0;
    if (!::WriteFile(h, bytes.data(), want, &wrote, nullptr)) return std::unexpected(last_error());
    if (wrote == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(wrote);
  }
  return {};
}

Status flush(HANDLE h) {
  if (!::FlushFileBuffers(h)) return std::unexpected(last_error());
  return {};
}

Result<Handle> open(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  auto wide = native_path(path);
  if (!wide) return std::unexpected(wide.error());
  Handle h(::CreateFileW(wide->c_str(), access, kShareAll, nullptr, disposition, flags, nullptr));
  if (!h.valid()) return std::unexpected(last_error());
  return h;
}

// Reads straight into the caller's buffer through the system cache: the fallback where a
// volume refuses unbuffered opens. The copy is still verified, only counted as cached.
class CachedReader final : public FileReader {
 public:
  explicit CachedReader(Handle h) : h_(std::move(h)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(buf.size(), kMaxRequest));
    if (!::ReadFile(h_.get(), buf.data(), want, &got, nullptr)) return std::unexpected(last_error());
    return static_cast<std::size_t>(got);
  }
  bool unbuffered() const override { return false; }

 private:
  Handle h_;
};

// Reads past the system cache so that a read-back measures the drive, not memory. The system
// accepts only whole-block requests into an aligned buffer, so the reader keeps one block and
// hands it out in whatever pieces the caller asks for.
class UnbufferedReader final : public FileReader {
 public:
  explicit UnbufferedReader(Handle h)
      : h_(std::move(h)), buffer_(new char[kBlock + kAlign]()) {
    const auto address = reinterpret_cast<std::uintptr_t>(buffer_.get());
    offset_ = static_cast<std::size_t>((kAlign - address % kAlign) % kAlign);
  }
  Result<std::size_t> read(std::span<char> out) override {
    if (position_ == filled_) {
      if (ended_) return 0;
      DWORD got = 0;
      if (!::ReadFile(h_.get(), buffer_.get() + offset_, static_cast<DWORD>(kBlock), &got, nullptr)) {
        return std::unexpected(last_error());
      }
      filled_ = got;
      position_ = 0;
      if (got < kBlock) ended_ = true;
      if (got == 0) return 0;
    }
    const std::size_t n = std::min(out.size(), filled_ - position_);
    std::memcpy(out.data(), buffer_.get() + offset_ + position_, n);
    position_ += n;
    return n;
  }
  bool unbuffered() const override { return true; }

 private:
  Handle h_;
  std::unique_ptr<char[]> buffer_;  // kBlock + kAlign bytes, zero-filled
  std::size_t offset_ = 0;          // to the buffer's first kAlign-aligned address
  std::size_t filled_ = 0;          // bytes the last request delivered
  std::size_t position_ = 0;        // of those, already handed out
  bool ended_ = false;              // a request came back short: the file has ended
};

class Writer final : public FileWriter {
 public:
  explicit Writer(Handle h) : h_(std::move(h)) {}
  Status write_all(std::string_view bytes) override { return write_all_to(h_.get(), bytes); }
  Status flush() override { return windows::flush(h_.get()); }
  Status set_modified(UnixTime t) override {
    const auto ticks = filetime_from_unix_time(t);
    if (!ticks) return {};
    FILETIME written{static_cast<DWORD>(*ticks & 0xffffffffu), static_cast<DWORD>(*ticks >> 32)};
    if (!::SetFileTime(h_.get(), nullptr, nullptr, &written)) return std::unexpected(last_error());
    return {};
  }

 private:
  Handle h_;
};

// The link's own last-write time, never that of what it points at.
Result<UnixTime> link_time(const std::wstring& path) {
  Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::unexpected(last_error());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::unexpected(last_error());
  return unix_time_from_filetime(ticks_of(info.ftLastWriteTime));
}

bool is_dot_entry(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

std::wstring child_pattern(const std::wstring& folder) {
  std::wstring pattern = folder;
  if (!pattern.empty() && !is_separator(pattern.back())) pattern += L'\\';
  return pattern + L'*';
}

std::wstring join(const std::wstring& folder, const wchar_t* name) {
  std::wstring p = folder;
  if (!p.empty() && !is_separator(p.back())) p += L'\\';
  return p + name;
}

// Starts enumerating a folder. An existing folder with no entries at all (a drive's empty root
// has not even "." and "..") answers "file not found": that is an empty folder, not an error.
HANDLE find_first(const std::wstring& folder, WIN32_FIND_DATAW& data, bool& empty) {
  empty = false;
  // An empty path names no folder (a bare "*" would list the working folder).
  if (folder.empty()) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring pattern = child_pattern(folder);
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) empty = true;
    ::SetLastError(ERROR_FILE_NOT_FOUND);
  }
  return h;
}

Failure with_rel(Failure e, const std::string& rel) {
  if (!rel.empty()) e.insert(0, rel + ": ");
  return e;
}

}  // namespace

Failure error_from_code(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (n > 0 && message != nullptr) {
    std::wstring_view view(message, n);
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    text = utf8_from_wide(view);
  }
  if (message != nullptr) ::LocalFree(message);
  if (text.empty()) text = "Unknown system error";
  return Failure(text + " (os error " + std::to_string(code) + ")", kind_of(code), static_cast<int>(code));
}

Failure last_error() { return error_from_code(::GetLastError()); }

std::string utf8_from_wide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  auto put = [&out](std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const std::uint32_t c = static_cast<std::uint16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    put(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
  }
  return out;
}

Result<std::wstring> native_path(const std::string& path) {
  auto wide = wide_from_utf8(path);
  if (!wide) return wide;
  if (wide->size() < kShortPathLimit || wide->starts_with(L"\\\\?\\")) return wide;
  auto full = full_path(*wide);
  if (!full) return wide;
  return long_form(std::move(*full));
}

UnixTime unix_time_from_filetime(std::uint64_t ticks) {
  // Unsigned arithmetic on both sides of 1970: a FILETIME may use all 64 bits.
  constexpr auto epoch = static_cast<std::uint64_t>(kEpochTicks);
  constexpr auto per_second = static_cast<std::uint64_t>(kTicksPerSecond);
  if (ticks >= epoch) {
    const std::uint64_t d = ticks - epoch;
    return UnixTime{static_cast<std::int64_t>(d / per_second), static_cast<std::uint32_t>(d % per_second * 100)};
  }
  const std::uint64_t d = epoch - ticks;
  const auto whole = static_cast<std::int64_t>(d / per_second);
  const std::uint64_t rest = d % per_second;
  if (rest == 0) return UnixTime{-whole, 0};
  return UnixTime{-whole - 1, static_cast<std::uint32_t>((per_second - rest) * 100)};
}

std::optional<std::uint64_t> filetime_from_unix_time(UnixTime t) {
  constexpr std::int64_t first_second = -kEpochTicks / kTicksPerSecond;  // 1601-01-01T00:00:00Z
  constexpr std::int64_t last_second = (std::numeric_limits<std::int64_t>::max() - kEpochTicks) / kTicksPerSecond - 1;
  if (t.secs < first_second) return std::nullopt;
  // SetFileTime takes no time with the top bit set: far-future times stop at the last one.
  if (t.secs > last_second) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::int64_t ticks = t.secs * kTicksPerSecond + static_cast<std::int64_t>(t.nanos / 100) + kEpochTicks;
  if (ticks <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(ticks);
}

std::string physical_drive_text(std::span<const DWORD> disks) {
  std::vector<DWORD> sorted(disks.begin(), disks.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string text;
  for (DWORD d : sorted) {
    if (!text.empty()) text += '+';
    text += "PhysicalDrive" + std::to_string(d);
  }
  return text;
}

VolumeInfo volume_from_facts(const VolumeFacts& facts) {
  VolumeInfo v;
  if (!facts.mount) return v;
  v.mount = facts.mount;
  const std::string& mount = *facts.mount;
  v.network = facts.remote || (mount.size() >= 2 && mount[0] == '\\' && mount[1] == '\\');
  if (v.network) {
    v.device = "net:" + mount;
    v.volumeId = v.device;
    return v;
  }
  v.fsType = facts.fs_name;
  if (facts.fs_name && facts.serial != 0) {
    static const char* hex = "0123456789abcdef";
    std::string id = "vol:";
    for (int shift = 28; shift >= 0; shift -= 4) id += hex[(facts.serial >> shift) & 0xF];
    v.volumeId = id;
  }
  if (facts.disks && !facts.disks->empty()) {
    v.device = physical_drive_text(*facts.disks);
    v.physical = true;
  } else {
    v.device = v.volumeId;
  }
  return v;
}

}  // namespace windows

using namespace windows;

Result<std::vector<Entry>> WindowsIo::list_folder(const std::string& root) const {
  auto wide_root = wide_from_utf8(root);
  if (!wide_root) return std::unexpected(wide_root.error());
  // Absolute from the start, so that folders deep enough to pass the 260-character limit can
  // be given the long form on the way down.
  if (auto full = full_path(*wide_root)) *wide_root = std::move(*full);
  if (wide_root->size() >= kShortPathLimit) *wide_root = long_form(std::move(*wide_root));

  struct Pending {
    std::wstring path;
    std::string rel;
    bool tolerant;
  };
  std::vector<Pending> stack{{std::move(*wide_root), std::string(), false}};
  std::vector<Entry> result;

  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();

    WIN32_FIND_DATAW data;
    bool empty = false;
    FindHandle find(find_first(folder.path, data, empty));
    if (find.get() == INVALID_HANDLE_VALUE) {
      if (empty || folder.tolerant) continue;
      return std::unexpected(with_rel(last_error(), folder.rel));
    }
    for (bool more = true; more;) {
      if (!is_dot_entry(data.cFileName)) {
        const std::string name = utf8_from_wide(data.cFileName);
        std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
        const bool tolerant = folder.tolerant || is_system_entry(rel);
        std::wstring full = join(folder.path, data.cFileName);
        if (full.size() >= kShortPathLimit) full = long_form(std::move(full));
        const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (reparse && IsReparseTagNameSurrogate(data.dwReserved0)) {
          auto t = link_time(full);
          if (t) {
            result.push_back(Entry{std::move(rel), 0, t->secs, t->nanos, EntryKind::link});
          } else if (!tolerant) {
            return std::unexpected(with_rel(t.error(), rel));
          }
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          stack.push_back(Pending{full, std::move(rel), tolerant});
        } else {
          const UnixTime t = unix_time_from_filetime(ticks_of(data.ftLastWriteTime));
          result.push_back(Entry{std::move(rel), size_of(data.nFileSizeHigh, data.nFileSizeLow), t.secs, t.nanos,
                                 EntryKind::file});
        }
      }
      if (!::FindNextFileW(find.get(), &data)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_NO_MORE_FILES && !folder.tolerant) {
          return std::unexpected(with_rel(error_from_code(code), folder.rel));
        }
        more = false;
      }
    }
  }
  std::stable_sort(result.begin(), result.end(), [](const Entry& a, const Entry& b) { return a.rel < b.rel; });
  return result;
}

Result<std::unique_ptr<FileReader>> WindowsIo::open_unbuffered(const std::string& path) const {
  auto wide = native_path(path);
  if (!wide) return std::unexpected(wide.error());
  Handle direct(::CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (direct.valid()) return std::make_unique<UnbufferedReader>(std::move(direct));
  // Some volumes (network shares, some card readers' drivers) refuse unbuffered access; the
  // ordinary open's error is the one that tells the user something.
  Handle cached(::CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!cached.valid()) return std::unexpected(last_error());
  return std::make_unique<CachedReader>(std::move(cached));
}

Result<std::unique_ptr<FileWriter>> WindowsIo::create_new(const std::string& path) const {
  // CREATE_NEW: the name must be free. A link of that name is not followed.
  auto h = open(path, GENERIC_WRITE, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!h) return std::unexpected(h.error());
  return std::make_unique<Writer>(std::move(*h));
}

Status WindowsIo::flush_file(const std::string& path) const {
  auto h = open(path, GENERIC_WRITE, OPEN_EXISTING, 0);
  if (!h) {
    // A read-only copy, or one the user may not write, has nothing of ours left to flush.
    if (h.error().kind == Kind::permissionDenied) return {};
    return std::unexpected(h.error());
  }
  return flush(h->get());
}

Status WindowsIo::flush_folder(const std::string& folder) const {
  // A folder opens as a handle only with backup semantics, and is flushed through one that may write.
  auto h = open(folder, GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return std::unexpected(h.error());
  return flush(h->get());
}

Status WindowsIo::rename_no_replace(const std::string& from, const std::string& to) const {
  auto wide_from = native_path(from);
  if (!wide_from) return std::unexpected(wide_from.error());
  auto wide_to = native_path(to);
  if (!wide_to) return std::unexpected(wide_to.error());
  // No MOVEFILE_REPLACE_EXISTING: a file that appeared under the target name stays untouched.
  // No MOVEFILE_COPY_ALLOWED: a rename is never a hidden copy to another volume.
  if (!::MoveFileExW(wide_from->c_str(), wide_to->c_str(), 0)) return std::unexpected(last_error());
  return {};
}

Status WindowsIo::remove_file(const std::string& path) const {
  auto wide = native_path(path);
  if (!wide) return std::unexpected(wide.error());
  if (::DeleteFileW(wide->c_str())) return {};
  const DWORD code = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A read-only part file or leftover is still ours to remove.
    if (::SetFileAttributesW(wide->c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      if (::DeleteFileW(wide->c_str())) return {};
      const DWORD again = ::GetLastError();
      ::SetFileAttributesW(wide->c_str(), attributes);
      return std::unexpected(error_from_code(again));
    }
  }
  return std::unexpected(error_from_code(code));
}

Status WindowsIo::create_dir_all(const std::string& path) const {
  auto wide = wide_from_utf8(path);
  if (!wide) return std::unexpected(wide.error());
  auto full = full_path(*wide);
  if (!full) return std::unexpected(last_error());

  // Walk up to the nearest existing folder, then create the missing ones from the top down.
  std::vector<std::wstring> missing;
  std::optional<std::wstring> p = std::move(*full);
  while (p) {
    const std::wstring probe = p->size() >= kShortPathLimit ? long_form(*p) : *p;
    const DWORD attributes = ::GetFileAttributesW(probe.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(error_from_code(ERROR_ALREADY_EXISTS));
      break;
    }
    missing.push_back(probe);
    p = parent_of(std::move(*p));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::CreateDirectoryW(it->c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    // Another thread (a second destination, a second run) may have made it meanwhile.
    const DWORD attributes = ::GetFileAttributesW(it->c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    return std::unexpected(error_from_code(code));
  }
  return {};
}

// Each folder is made as create_dir_all makes it, one name at a time from the destination's
// nearest existing folder down, and looked at before the next: a junction or a folder link (a
// reparse point) on the way is met, never gone through.
Status WindowsIo::make_folders_below(const std::string& root, const std::string& rel) const {
  auto attributes_of = [&](const std::string& path) -> Result<DWORD> {
    auto wide = native_path(path);
    if (!wide) return std::unexpected(wide.error());
    return ::GetFileAttributesW(wide->c_str());
  };
  std::string top = root;
  while (top.size() > 1 && (top.back() == '\\' || top.back() == '/')) top.pop_back();
  std::vector<std::string> names;
  for (;;) {
    auto a = attributes_of(top);
    if (!a) return std::unexpected(a.error());
    if (*a != INVALID_FILE_ATTRIBUTES) break;
    const auto cut = top.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0) break;
    names.push_back(top.substr(cut + 1));
    top.resize(cut);
  }
  std::reverse(names.begin(), names.end());
  for (std::string_view r = rel; !r.empty();) {
    const auto slash = r.find('/');
    if (std::string_view name = r.substr(0, slash); !name.empty()) names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    r.remove_prefix(slash + 1);
  }
  auto held = [&](const std::string& path) -> Status {
    auto a = attributes_of(path);
    if (!a) return std::unexpected(a.error());
    if (*a != INVALID_FILE_ATTRIBUTES && (*a & FILE_ATTRIBUTE_REPARSE_POINT))
      return std::unexpected(Failure(path + " is a link, not a folder: a copy never follows a link it meets on the way"));
    return {};
  };
  MK_TRY(held(top));
  std::string path = top;
  for (const std::string& name : names) {
    path += "\\" + name;
    MK_TRY(held(path));
    MK_TRY(create_dir_all(path));
    MK_TRY(held(path));
  }
  if (names.empty()) return create_dir_all(path);
  return {};
}

Result<std::optional<std::uint64_t>> WindowsIo::metadata(const std::string& path) const {
  auto wide = native_path(path);
  if (!wide) return std::unexpected(wide.error());
  Handle h(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.valid()) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) return std::unexpected(last_error());
    return size_of(info.nFileSizeHigh, info.nFileSizeLow);
  }
  const DWORD code = ::GetLastError();
  if (kind_of(code) == Kind::notFound) return std::optional<std::uint64_t>();
  if (code == ERROR_SHARING_VIOLATION) {
    // A file held open without sharing (a page file, another program's lock) is still
    // described by its folder's entry.
    WIN32_FIND_DATAW data;
    FindHandle find(::FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (find.get() != INVALID_HANDLE_VALUE) return size_of(data.nFileSizeHigh, data.nFileSizeLow);
  }
  return std::unexpected(error_from_code(code));
}

Result<std::optional<FileIdentity>> WindowsIo::identity(const std::string& path) const {
  auto wide = native_path(path);
  if (!wide) return std::unexpected(wide.error());
  Handle h(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) {
    const DWORD code = ::GetLastError();
    if (kind_of(code) == Kind::notFound) return std::optional<FileIdentity>();
    return std::unexpected(error_from_code(code));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::unexpected(last_error());
  const UnixTime t = unix_time_from_filetime(ticks_of(info.ftLastWriteTime));
  return std::optional<FileIdentity>{FileIdentity{size_of(info.nFileSizeHigh, info.nFileSizeLow), t.secs, t.nanos,
                                                  info.dwVolumeSerialNumber,
                                                  size_of(info.nFileIndexHigh, info.nFileIndexLow)}};
}

Status WindowsIo::write_atomic(const std::string& path, std::string_view bytes) const {
  const std::string temp = path + ".mavikord-part";
  // A leftover of an earlier attempt would make the CREATE_NEW below fail.
  (void)remove_file(temp);
  {
    auto h = open(temp, GENERIC_WRITE, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!h) return std::unexpected(h.error());
    if (auto w = write_all_to(h->get(), bytes); !w) return w;
    if (auto f = flush(h->get()); !f) return f;
  }
  auto wide_temp = native_path(temp);
  auto wide_path = native_path(path);
  if (!wide_temp) return std::unexpected(wide_temp.error());
  if (!wide_path) return std::unexpected(wide_path.error());
  // Write-through: the new name is on the drive when this returns, as the data already is;
  // otherwise a power cut could bring back the old document after the caller moved on.
  if (!::MoveFileExW(wide_temp->c_str(), wide_path->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_error());
  }
  return {};
}

Result<std::string> WindowsIo::read_all(const std::string& path) const {
  auto h = open(path, GENERIC_READ, OPEN_EXISTING, 0);
  if (!h) return std::unexpected(h.error());
  std::string bytes;
  LARGE_INTEGER size;
  if (::GetFileSizeEx(h->get(), &size) && size.QuadPart > 0 &&
      static_cast<std::uint64_t>(size.QuadPart) < (std::uint64_t{1} << 32)) {
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h->get(), chunk, sizeof chunk, &got, nullptr)) return std::unexpected(last_error());
    if (got == 0) return bytes;
    bytes.append(chunk, got);
  }
}

Status WindowsIo::append_sync(const std::string& path, std::string_view bytes) const {
  // Append-only access: the system puts every write at the current end of the file, also when
  // another handle has written meanwhile.
  auto h = open(path, FILE_GENERIC_WRITE & ~static_cast<DWORD>(FILE_WRITE_DATA), OPEN_ALWAYS, 0);
  if (!h) return std::unexpected(h.error());
  if (auto w = write_all_to(h->get(), bytes); !w) return w;
  return flush(h->get());
}

Result<std::vector<std::string>> WindowsIo::read_dir(const std::string& path) const {
  auto wide = native_path(path);
  if (!wide) return std::unexpected(wide.error());
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  bool empty = false;
  FindHandle find(find_first(*wide, data, empty));
  if (find.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (empty || kind_of(code) == Kind::notFound) return names;
    return std::unexpected(error_from_code(code));
  }
  do {
    if (!is_dot_entry(data.cFileName)) names.push_back(utf8_from_wide(data.cFileName));
  } while (::FindNextFileW(find.get(), &data));
  return names;
}

VolumeInfo WindowsIo::volume_info(const std::string& path) const {
  const auto existing = nearest_existing(path);
  if (!existing) return VolumeInfo{};
  wchar_t root[1024] = {};
  if (!::GetVolumePathNameW(existing->c_str(), root, 1024)) return VolumeInfo{};
  const std::wstring root_text = short_form(root);
  if (root_text.empty()) return VolumeInfo{};

  VolumeFacts facts;
  facts.mount = utf8_from_wide(root_text);
  facts.remote = ::GetDriveTypeW(root_text.c_str()) == DRIVE_REMOTE;
  DWORD serial = 0;
  wchar_t fs_name[64] = {};
  if (::GetVolumeInformationW(root_text.c_str(), nullptr, 0, &serial, nullptr, nullptr, fs_name, 64)) {
    facts.fs_name = utf8_from_wide(fs_name);
    facts.serial = serial;
  }

  if (!facts.remote) {
    wchar_t guid[128] = {};
    if (::GetVolumeNameForVolumeMountPointW(root_text.c_str(), guid, 128)) {
      std::wstring volume = guid;
      if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
      // No access rights: only a control query, which works while other programs use the volume.
      Handle h(::CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr));
      if (h.valid()) {
        alignas(VOLUME_DISK_EXTENTS) unsigned char out[1024] = {};
        DWORD returned = 0;
        if (::DeviceIoControl(h.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out, sizeof out,
                              &returned, nullptr)) {
          const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(out);
          const std::size_t room = (sizeof out - offsetof(VOLUME_DISK_EXTENTS, Extents)) / sizeof(DISK_EXTENT);
          const std::size_t count = std::min<std::size_t>({extents->NumberOfDiskExtents, 32, room});
          std::vector<DWORD> disks;
          for (std::size_t i = 0; i < count; ++i) disks.push_back(extents->Extents[i].DiskNumber);
          facts.disks = std::move(disks);
        }
      }
    }
  }
  return volume_from_facts(facts);
}

std::optional<std::uint64_t> WindowsIo::free_space(const std::string& path) const {
  const auto existing = nearest_existing(path);
  if (!existing) return std::nullopt;
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(existing->c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

std::optional<std::uint64_t> WindowsIo::allocation_unit(const std::string& path) const {
  const auto existing = nearest_existing(path);
  if (!existing) return std::nullopt;
  // GetDiskFreeSpaceW answers for a volume's root only.
  wchar_t root[1024] = {};
  if (!::GetVolumePathNameW(existing->c_str(), root, 1024)) return std::nullopt;
  const std::wstring root_text = short_form(root);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (root_text.empty() ||
      !::GetDiskFreeSpaceW(root_text.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    return std::nullopt;
  const std::uint64_t unit = std::uint64_t{sectorsPerCluster} * bytesPerSector;
  if (unit == 0) return std::nullopt;
  return unit;
}

}  // namespace mk
