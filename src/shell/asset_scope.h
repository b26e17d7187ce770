#pragma once
// Which files on this computer the page may show through the asset protocol: the program's
// own folders, the home folder, mounted volumes and folders the user chose in a dialog; never
// a hidden file or folder below those, and never a system folder.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/folder_names.h"

namespace mk {

// A file the page may read, opened: its descriptor (closed with the value), the path it really
// lies at and its size.
class OpenedAsset {
 public:
  OpenedAsset(int fd, std::filesystem::path real, std::uint64_t size) : fd_(fd), real_(std::move(real)), size_(size) {}
  OpenedAsset(OpenedAsset&& other) noexcept;
  OpenedAsset& operator=(OpenedAsset&&) = delete;
  ~OpenedAsset();
  int fd() const { return fd_; }
  const std::filesystem::path& real() const { return real_; }
  std::uint64_t size() const { return size_; }
  // The descriptor, now the caller's to close.
  int release() { return std::exchange(fd_, -1); }

 private:
  friend class AssetScope;
  int fd_;
  std::filesystem::path real_;
  std::uint64_t size_;
};

class AssetScope {
 public:
  // Patterns of the form "<root>/**"; a root may start with $APPCACHE, $APPCONFIG, $APPDATA,
  // $APPLOCALDATA or $HOME. A variable that can't be resolved drops its pattern.
  AssetScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny);

  // Adds a folder the user chose, as named (a full path; the system volume's root is not
  // taken), with `place`, where it really lay when the command that names it read it (empty:
  // not taken, as for the drives the history offers). Never looks at the disk: where a folder
  // without a place really lies is taken when a request first asks for a file below it. Once
  // the name resolves elsewhere than that place (the folder renamed away and a link put in its
  // name, or a link replaced by a folder) it holds nothing, nor does a place that is hidden
  // itself. A later choice of the same folder with a place takes that place. A folder mounted
  // over since it was taken holds nothing either. Any thread.
  void allow_folder(const std::filesystem::path& folder, const std::filesystem::path& place = {});

  // The real file behind `path` when the page may read it. Links are resolved first, so a
  // link in the home folder to a system file is refused. Fails with "This file isn't
  // available to the page: <path>" or "The file isn't there any more: <path>". Any thread.
  Result<std::filesystem::path> resolve(std::string_view path) const;

  // The file at `path`, opened for reading when the page may read it. What was opened is
  // checked, not the name before it: a folder on the way swapped for a link meanwhile can't
  // lead out of the scope. A link as the file itself is refused, as is anything but a plain
  // file. Fails with resolve's sentences. Any thread.
  Result<OpenedAsset> open(std::string_view path) const;

 private:
  // `real` (a path with no links in it), asked for as `asked`, when the page may read the
  // file there.
  Result<std::filesystem::path> check_real(std::filesystem::path real, std::string_view asked,
                                           const std::string& shown) const;
  // Whether the real file `real`, asked for as `asked`, lies in a chosen folder, at the place
  // that folder had when first asked into, with nothing hidden below it.
  bool chosen_holds(const std::filesystem::path& real, std::string_view asked) const;

  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> allow_;  // the configured roots
  FolderNames chosen_;                         // the chosen folders as named, each once
  // Where each chosen folder really lay when the command that chose it read it, or else when a
  // request first looked below it, by its name; a folder that resolves elsewhere since holds
  // nothing.
  mutable std::unordered_map<std::string, std::filesystem::path> places_;
  // What each chosen folder is (its device and inode), by its name, from the choice where the
  // command read it, else from the first request that looked below it: a folder mounted over
  // since (a bind mount of another folder, hidden ones too) keeps its name and place but is
  // another folder, and holds nothing.
  mutable std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> identities_;
  // Whether the chosen folder `folder` (as named), now at `place`, is still the folder it was.
  bool still_the_folder(const std::string& folder, const std::filesystem::path& place) const;
  std::vector<std::filesystem::path> deny_;
};

// Decodes %XX sequences; fails on a malformed escape or a decoded NUL.
Result<std::string> percent_decode(std::string_view text);

// Content type by the file name's extension (the page's assets and local pictures).
std::string mime_type_for(std::string_view path);

// Whether a file of content type `mime` is a plain picture, video or sound: something a
// browser shows but never runs. SVG is not: it is a document that can hold scripts.
bool is_plain_media(std::string_view mime);

// The headers an asset-protocol answer of content type `mime` carries besides the type.
// Anything but plain media (HTML, SVG, XML, PDF, text, unknown kinds) goes out with
// "Content-Security-Policy: sandbox": opened as a document it runs no script and has no
// origin of its own, so nothing in a file on the computer can call the program's commands.
std::vector<std::pair<std::string, std::string>> asset_response_headers(std::string_view mime);

}  // namespace mk
