#include "crew/bundles.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>

#include "common/atomic_write.h"
#include "common/text.h"
#include "crew/zip_directory.h"
#include "phone/phone_rules.h"
#include "platform/file_reads.h"
#include "platform/private_files.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxEntry = 209'715'200;   // 200 MiB
constexpr std::uint64_t kMaxTotal = 838'860'800;   // 800 MiB
// Large pieces: a bundle at the limit unpacks faster than unzip does; 8 KiB pieces cost a
// third more.
constexpr std::size_t kPiece = 1 << 20;
constexpr const char* kNotABundle = "That isn't a Mavikord bundle (.mksync).";
constexpr const char* kTooBig = "The bundle is too big.";

// The bundle's private folder: a fresh name with mode 0700, so nothing planted in the shared
// temporary folder is used; removed with everything in it at every end.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path temporary_root() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

bool taken_name(const std::string& name) {
  if (name == "hello.json" || name == "index.json" || name == "bundle.json") return true;
  std::string_view rule = name;
  if (rule.ends_with(".enc")) rule.remove_suffix(4);
  return phone_path_allowed(rule);
}

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string archive_text(archive* a, const char* fallback) {
  const char* e = archive_error_string(a);
  return e && *e ? e : fallback;
}

std::string unreadable(std::string why) { return "The bundle couldn't be read: " + why; }

// Makes the folders of `rel` below `root`, then the file itself, never following a link.
Result<NewFile> create_entry_file(const fs::path& root, const std::string& rel) {
  const fs::path target = root / rel;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  return NewFile::create(target.string());
}

// Streams one entry's inflated bytes into `out`, holding it to what it declared.
Status copy_entry(archive* a, const std::string& name, std::uint64_t declared, std::uint64_t& inflated_total,
                  std::vector<char>& piece, NewFile& out) {
  std::uint64_t inflated = 0;
  while (true) {
    const la_ssize_t n = archive_read_data(a, piece.data(), piece.size());
    if (n == 0) break;
    // Wrong sizes and bad checksums are told at the entry's end, as warnings: still faults.
    if (n < 0) return fail(unreadable(archive_text(a, "damaged entry")));
    inflated += static_cast<std::uint64_t>(n);
    inflated_total += static_cast<std::uint64_t>(n);
    // What an entry inflates to counts, not what it declares: a few declared bytes must not
    // fill the disk.
    if (inflated > kMaxEntry || inflated_total > kMaxTotal) return fail(kTooBig);
    if (inflated > declared) return fail(unreadable(lossy_utf8(name) + " holds more than its stated size."));
    if (auto w = out.write(std::string_view(piece.data(), static_cast<std::size_t>(n))); !w)
      return fail("Couldn't unpack the bundle: " + w.error().words());
  }
  if (inflated != declared) return fail(unreadable(lossy_utf8(name) + " is shorter than its stated size."));
  if (auto c = out.close(); !c) return fail("Couldn't unpack the bundle: " + c.error().words());
  return {};
}

// Unpacks the taken entries of the open bundle into `root`.
Status unpack(int bundle_fd, const std::vector<ZipDirectoryEntry>& names, const fs::path& root) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a || archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK) return fail(kNotABundle);
  if (archive_read_open_fd(a.get(), bundle_fd, kPiece) != ARCHIVE_OK) return fail(kNotABundle);
  std::uint64_t declared_total = 0, inflated_total = 0;
  std::vector<char> piece(kPiece);
  for (std::size_t index = 0;; ++index) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(unreadable(archive_text(a.get(), "damaged entry")));
    if (archive_entry_is_encrypted(entry)) return fail(unreadable(archive_text(a.get(), "the entry is password-protected")));
    // The stored name decides, not the library's reading of it.
    if (index >= names.size()) return fail(unreadable("more entries than the directory lists"));
    const std::string& name = names[index].name;
    if (const char* seen = archive_entry_pathname(entry); seen && is_ascii(name)) {
      std::string stored = name;
      std::ranges::replace(stored, '\\', '/');
      if (stored != seen) return fail(unreadable("its directory doesn't match its entries"));
    }
    if (!taken_name(name)) continue;
    if (name.ends_with('/') || name.ends_with('\\') || archive_entry_filetype(entry) == AE_IFDIR) continue;
    const std::uint64_t declared =
        archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    if (declared > kMaxEntry) return fail(kTooBig);
    declared_total += declared;
    if (declared_total > kMaxTotal) return fail(kTooBig);
    // Whatever the entry claims to be (a link, a device), it becomes a plain file.
    auto out = create_entry_file(root, name);
    if (!out) return fail("Couldn't unpack the bundle: " + out.error());
    MK_TRY(copy_entry(a.get(), name, declared, inflated_total, piece, *out));
  }
  return {};
}

}  // namespace

Result<MemberReceipt> add_bundle(const fs::path& bundle, const BundleTarget& target) {
  auto in = ReadOnlyFile::open(bundle.string());
  if (!in) return fail("Couldn't open the bundle: " + in.error());
  auto names = read_zip_directory(in->fd());
  if (!names) return fail(kNotABundle);
  // The archive library hands entries out in the order of their data in the file.
  std::ranges::stable_sort(*names, {}, &ZipDirectoryEntry::local_offset);

  TempFolder temp;
  MK_ASSIGN(made, make_private_folder(temporary_root().string(), fmt::format("mavikord-bundle-{}-", ::getpid())));
  temp.path = made;
  MK_TRY(unpack(in->fd(), *names, temp.path));
  return ingest_member_folder(target.support, temp.path, target.key, target.shoot);
}

namespace {

std::map<std::string, std::uint64_t> read_marker(const fs::path& file) {
  std::map<std::string, std::uint64_t> marker;
  auto bytes = read_regular_file(file.string(), 64ull * 1024 * 1024);
  if (!bytes) return marker;
  auto tree = strict::parse(*bytes);
  if (!tree || !read_seq_map(strict::Value{&*tree}, marker)) marker.clear();
  return marker;
}

bool bundle_name(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "mksync";
}

MemberReceipt failure_receipt(const std::string& name, const std::string& message) {
  MemberReceipt r;
  r.refused.push_back(name + ": " + message);
  return r;
}

}  // namespace

Result<std::vector<MemberReceipt>> scan_inbox(const fs::path& inbox, const BundleTarget& target) {
  const fs::path marker_file = inbox / kInboxMarker;
  auto marker = read_marker(marker_file);
  auto entries = folder_entry_names(inbox.string());
  if (!entries) return fail("Couldn't read that folder.");
  std::vector<std::string> names;
  for (auto& n : *entries)
    if (bundle_name(n)) names.push_back(std::move(n));
  std::ranges::sort(names);

  std::vector<MemberReceipt> receipts;
  for (const auto& raw : names) {
    const fs::path path = inbox / raw;
    const std::string name = lossy_utf8(raw);
    std::error_code ec;
    std::uint64_t size = fs::file_size(path, ec);
    if (ec) size = 0;
    if (auto seen = marker.find(name); seen != marker.end() && seen->second == size) continue;
    auto receipt = add_bundle(path, target);
    if (receipt) {
      marker[name] = size;
      receipts.push_back(std::move(*receipt));
    } else {
      receipts.push_back(failure_receipt(name, receipt.error()));
    }
  }
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [n, s] : marker) out[n] = s;
  (void)write_file_locked(marker_file.string(), out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return receipts;
}

}  // namespace mk
