#include "sense/pack.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace mk::sense {

namespace {

constexpr std::string_view kRuntimeVersion = "1.30.0";
// An archive item's file counts as there once it is larger than this, whatever its content:
// the listed size is the archive's, not the library's.
constexpr std::uint64_t kArchiveMemberFloor = 1'000'000;

std::string system_text(int err) { return std::generic_category().message(err); }

// Every address names content that can't change under its digest: the model hub's files at one
// revision, the model zoo's large files at one commit, the runtime in one published package.
constexpr std::string_view kHubRevision = "d15189d7028b43f1d3e65039190477f6af591c2a";
constexpr std::string_view kZooCommit = "966be4cb6eefc2a4f586ed0581bf4bbaa2533070";

std::vector<PackItem> make_table() {
  const std::string hub = fmt::format("https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/{}/", kHubRevision);
  const std::string zoo = fmt::format("https://media.githubusercontent.com/media/opencv/opencv_zoo/{}/models/", kZooCommit);
  // The runtime comes out of the onnxruntime-node package of the npm registry: the digest is of
  // its Linux x64 library, as the package holds it. The size is the package's, all platforms.
  const std::string runtime_package = fmt::format("onnxruntime-node-{}.tgz", kRuntimeVersion);
  return {
      {"clip-vision.onnx", hub + "onnx/vision_model_quantized.onnx", "",
       "583fd1110a514667812fee7d684952aaf82a99b959760c8d7dca7e0ab9839299", 89'117'001},
      {"clip-text.onnx", hub + "onnx/text_model_quantized.onnx", "",
       "73baab855d406190da9faa498cfedf65f15cf309f4cc7385b7b032e6d08e5c3a", 64'504'507},
      {"clip-tokenizer.json", hub + "tokenizer.json", "",
       "f7f3b7af117d467b58374797691a6438d3e6b9e9cef800dfd5dced7f697a90cd", 2'224'119},
      {"face-find.onnx", zoo + "face_detection_yunet/face_detection_yunet_2023mar.onnx", "",
       "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4", 232'589},
      {"face-print.onnx", zoo + "face_recognition_sface/face_recognition_sface_2021dec.onnx", "",
       "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79", 38'696'353},
      {"onnxruntime/libonnxruntime.so.1",
       fmt::format("https://registry.npmjs.org/onnxruntime-node/-/{}", runtime_package),
       "package/bin/napi-v6/linux/x64/libonnxruntime.so.1",
       "ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23", 113'507'888},
  };
}

struct ArchiveClose {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveClose>;

std::string archive_text(archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown error";
}

// Copies the current entry's data into `destination`, at most a little past `most_bytes`.
Status copy_entry(archive* a, const std::filesystem::path& destination, std::uint64_t most_bytes) {
  // A candidate under a temporary name: the install step checks its digest and renames it.
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail_system(errno, system_text(errno));
  std::vector<char> buf(1 << 20);
  std::uint64_t written = 0;
  Status outcome;
  while (written <= most_bytes) {
    const la_ssize_t got = archive_read_data(a, buf.data(), buf.size());
    if (got == 0) break;
    if (got < 0) {
      outcome = fail_system(0, archive_text(a));
      break;
    }
    std::size_t off = 0;
    while (off < static_cast<std::size_t>(got)) {
      const ssize_t w = ::write(fd, buf.data() + off, static_cast<std::size_t>(got) - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        outcome = fail_system(errno, system_text(errno));
        break;
      }
      off += static_cast<std::size_t>(w);
    }
    if (!outcome) break;
    written += static_cast<std::uint64_t>(got);
  }
  if (::close(fd) != 0 && outcome) outcome = fail_system(errno, system_text(errno));
  return outcome;
}

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

enum class ZipMember { usable, unusable, unknown };

// What the central directory says of `member`: the reader used below takes any method it
// knows and gives no per-entry method, so the stored-or-deflate rule is read here. Unknown when
// the directory can't be found this way (zip64 archives); the reader then decides alone.
ZipMember zip_member_state(const std::filesystem::path& zip, const std::string& member) {
  // Read only, a few bytes at known offsets; the archive reader below opens it again.
  const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ZipMember::unknown;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 22) {
    ::close(fd);
    return ZipMember::unknown;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(tail_len);
  if (::pread(fd, tail.data(), tail_len, static_cast<off_t>(size - tail_len)) != static_cast<ssize_t>(tail_len)) {
    ::close(fd);
    return ZipMember::unknown;
  }
  std::optional<std::size_t> eocd;
  for (std::size_t i = tail_len - 22 + 1; i-- > 0;)
    if (le32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  if (!eocd) {
    ::close(fd);
    return ZipMember::unknown;
  }
  const std::uint32_t cd_size = le32(&tail[*eocd + 12]);
  const std::uint32_t cd_offset = le32(&tail[*eocd + 16]);
  if (cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF || std::uint64_t{cd_offset} + cd_size > size) {
    ::close(fd);
    return ZipMember::unknown;
  }
  std::vector<unsigned char> cd(cd_size);
  const bool read_all = ::pread(fd, cd.data(), cd_size, cd_offset) == static_cast<ssize_t>(cd_size);
  ::close(fd);
  if (!read_all) return ZipMember::unknown;
  for (std::size_t p = 0; p + 46 <= cd.size();) {
    if (le32(&cd[p]) != 0x02014b50) return ZipMember::unknown;
    const std::uint16_t flags = le16(&cd[p + 8]);
    const std::uint16_t method = le16(&cd[p + 10]);
    const std::size_t name_len = le16(&cd[p + 28]);
    const std::size_t extra_len = le16(&cd[p + 30]);
    const std::size_t comment_len = le16(&cd[p + 32]);
    if (p + 46 + name_len > cd.size()) return ZipMember::unknown;
    const std::string_view name(reinterpret_cast<const char*>(&cd[p + 46]), name_len);
    if (name == member) {
      const bool encrypted = (flags & 1) != 0;
      return !encrypted && (method == 0 || method == 8) ? ZipMember::usable : ZipMember::unusable;
    }
    p += 46 + name_len + extra_len + comment_len;
  }
  return ZipMember::unusable;
}

Status unzip_member(const std::filesystem::path& download, const std::string& member,
                    const std::filesystem::path& destination, std::uint64_t most_bytes) {
  const std::string absent = fmt::format("{} isn't in the download", member);
  {
    // Only to tell a missing download (the system's words) from an unreadable one.
    const int fd = ::open(download.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_system(errno, system_text(errno));
    ::close(fd);
  }
  ArchivePtr a(archive_read_new());
  if (!a) return fail_system(0, "out of memory");
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), download.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail_system(0, fmt::format("the download isn't a readable zip: {}", archive_text(a.get())));
  archive_entry* entry = nullptr;
  bool first = true;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return fail_system(0, absent);
    if (r < ARCHIVE_WARN) {
      if (first) return fail_system(0, fmt::format("the download isn't a readable zip: {}", archive_text(a.get())));
      return fail_system(0, absent);
    }
    first = false;
    const char* name = archive_entry_pathname(entry);
    if (!name || member != name) continue;
    if (archive_entry_is_encrypted(entry) || zip_member_state(download, member) == ZipMember::unusable) return fail_system(0, absent);
    auto copied = copy_entry(a.get(), destination, most_bytes);
    // The reader's own failure (code 0) means the member can't be read out; the system's
    // failure while writing it is told as it is.
    if (!copied && copied.error().code == 0) return fail_system(0, absent);
    return copied;
  }
}

Status untar_member(const std::filesystem::path& download, const std::string& member,
                    const std::filesystem::path& destination, std::uint64_t most_bytes) {
  // Read only, streamed through the decoder; the download is never changed here.
  const int fd = ::open(download.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_system(errno, system_text(errno));
  ArchivePtr a(archive_read_new());
  if (!a) {
    ::close(fd);
    return fail_system(0, "out of memory");
  }
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  // The reader takes the descriptor over only once opened; close it ourselves after freeing.
  const int opened = archive_read_open_fd(a.get(), fd, 32 * 1024);
  if (opened != ARCHIVE_OK) {
    std::string why = archive_text(a.get());
    a.reset();
    ::close(fd);
    return fail_system(0, why);
  }
  archive_entry* entry = nullptr;
  Status outcome = fail_system(0, fmt::format("{} isn't in the download", member));
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      outcome = fail_system(0, archive_text(a.get()));
      break;
    }
    const char* raw = archive_entry_pathname(entry);
    if (!raw) {
      outcome = fail_system(0, "an entry's name couldn't be read");
      break;
    }
    std::string_view name(raw);
    while (name.starts_with("./")) name.remove_prefix(2);
    if (name != member) continue;
    outcome = copy_entry(a.get(), destination, most_bytes);
    break;
  }
  a.reset();
  ::close(fd);
  return outcome;
}

bool ends_with_zip(const std::filesystem::path& p) {
  std::string s = p.string();
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".zip";
}

}  // namespace

const std::vector<PackItem>& pack_items() {
  static const std::vector<PackItem> table = make_table();
  return table;
}

const PackItem& pack_runtime_item() { return pack_items().back(); }

std::uint64_t pack_total_bytes(std::span<const PackItem> items) {
  std::uint64_t total = 0;
  for (const auto& i : items) total += i.size;
  return total;
}

std::uint64_t pack_total_bytes() { return pack_total_bytes(pack_items()); }

bool pack_installed(const std::filesystem::path& models, std::span<const PackItem> items) {
  for (const auto& item : items) {
    struct stat st {};
    // Metadata only, asked on every keyword call.
    if (::stat((models / item.file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (item.member.empty() ? size != item.size : size <= kArchiveMemberFloor) return false;
  }
  return true;
}

bool pack_installed(const std::filesystem::path& models) { return pack_installed(models, pack_items()); }

std::vector<PackItem> pack_items_to_fetch(const std::filesystem::path& models, std::span<const PackItem> items) {
  std::vector<PackItem> out;
  for (const auto& item : items) {
    auto digest = file_sha256(models / item.file);
    if (!digest || item.sha256.empty() || *digest != item.sha256) out.push_back(item);
  }
  return out;
}

std::vector<PackItem> pack_items_to_fetch(const std::filesystem::path& models) {
  return pack_items_to_fetch(models, pack_items());
}

std::optional<std::string> fd_sha256(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(got)) != 1) return std::nullopt;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

std::optional<std::string> file_sha256(const std::filesystem::path& path) {
  // Read only to hash; the content decides, so no writer of the project's is involved.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto digest = fd_sha256(fd);
  ::close(fd);
  return digest;
}

Status install_download(const std::filesystem::path& download, const std::string& member,
                              const std::filesystem::path& destination, std::uint64_t most_bytes) {
  if (destination.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(destination.parent_path(), ec);
    if (ec) return fail_system(ec.value(), ec.message());
  }
  if (ends_with_zip(download)) return unzip_member(download, member, destination, most_bytes);
  return untar_member(download, member, destination, most_bytes);
}

}  // namespace mk::sense
