#include "conservation/verified_copy.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <span>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/path_checks.h"
#include "conservation/conservation_texts.h"
#include "offload/io/posix_io.h"
#include "platform/file_reads.h"

namespace mk {

namespace {

namespace texts = conservation_texts;

constexpr std::size_t kBlock = 1 << 20;
// O_DIRECT wants the buffer on the device's block boundary; 4096 covers every drive here.
constexpr std::size_t kAlign = 4096;

struct FreeBlock {
  void operator()(char* p) const { std::free(p); }
};
using Block = std::unique_ptr<char, FreeBlock>;

Block new_block() {
  void* p = nullptr;
  if (::posix_memalign(&p, kAlign, kBlock) != 0) throw std::bad_alloc();
  return Block(static_cast<char*>(p));
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const char* data, std::size_t n) {
    EVP_DigestUpdate(ctx_, data, n);
    bytes_ += n;
  }
  FileDigest finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    FileDigest d{.sha256 = {}, .bytes = bytes_};
    for (unsigned int i = 0; i < len; ++i) d.sha256 += fmt::format("{:02x}", md[i]);
    return d;
  }

 private:
  EVP_MD_CTX* ctx_;
  std::uint64_t bytes_ = 0;
};

Result<FileDigest> hash_reader(FileReader& reader, char* block) {
  Sha256 sha;
  for (;;) {
    auto n = reader.read(std::span<char>(block, kBlock));
    if (!n) return fail(n.error().words());
    if (*n == 0) return sha.finish();
    sha.update(block, *n);
  }
}

// The original's last modification, to the nanosecond.
std::optional<UnixTime> modified_time(const std::string& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(t).time_since_epoch()).count();
  auto secs = ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
  return UnixTime{.secs = secs, .nanos = static_cast<std::uint32_t>(ns - secs * 1'000'000'000)};
}

// Hidden, and named for the program, so that a copy cut off by a crash is plainly not one of
// the user's files and never sits under the name a retry wants.
std::string temporary_beside(const std::string& to) {
  static std::atomic<std::uint64_t> serial{0};
  auto folder = std::filesystem::path(to).parent_path();
  return (folder / fmt::format(".mavikord-copy-{}-{}", ::getpid(), serial.fetch_add(1))).string();
}

CopyCheckResult failed(const CopyItem& item, std::string sentence) {
  return {.from = item.from, .to = item.to, .ok = false, .sha256 = {}, .bytes = 0, .error = std::move(sentence)};
}

std::string say(const char* pattern, const std::string& error) { return fmt::format(fmt::runtime(pattern), error); }

// From the new temporary's creation to the final name. The caller removes the temporary
// when this fails; `renamed` tells it the temporary has the final name already.
Result<FileDigest> copy_and_prove(const CopyItem& item, const FileDigest& original, const std::string& temp,
                                  const Io& io, bool& renamed) {
  auto writer = io.create_new(temp);
  if (!writer) return fail(say(texts::kCopyNotCreated, writer.error().words()));
  auto from = RegularFileReader::open(item.from);
  if (!from) return fail(from.error());
  Block block = new_block();
  for (;;) {
    auto n = from->read(block.get(), kBlock);
    if (!n) return fail(say(texts::kCopyFailed, n.error()));
    if (*n == 0) break;
    if (auto w = (*writer)->write_all({block.get(), *n}); !w) return fail(say(texts::kCopyFailed, w.error().words()));
  }
  // Before the flush, so the time reaches the drive with the data; a time that can't be set
  // doesn't make the copy any less good.
  if (auto time = modified_time(item.from)) (void)(*writer)->set_modified(*time);
  if (auto f = (*writer)->flush(); !f) return fail(say(texts::kCopyNotFlushed, f.error().words()));
  writer->reset();

  auto reader = io.open_unbuffered(temp);
  if (!reader) return fail(say(texts::kCopyNotReadBack, reader.error().words()));
  auto copy = hash_reader(**reader, block.get());
  reader->reset();
  if (!copy) return fail(say(texts::kCopyNotReadBack, copy.error()));
  if (copy->sha256 != original.sha256 || copy->bytes != original.bytes) return fail(texts::kCopyMismatch);

  if (auto moved = io.rename_no_replace(temp, item.to); !moved) {
    if (moved.error().kind == Kind::alreadyExists) return fail(texts::kAlreadyInExport);
    // The name was given but the folder couldn't be flushed: the new entry may not survive
    // a power cut, so the copy is not reported as made.
    auto still = io.metadata(temp);
    if (still && !*still) {
      renamed = true;
      return fail(say(texts::kCopyNotFlushed, moved.error().words()));
    }
    return fail(say(texts::kCopyNotCreated, moved.error().words()));
  }
  return *copy;
}

}  // namespace

void from_json(const nlohmann::json& j, CopyItem& item) {
  item.from = j.at("from").get<std::string>();
  item.to = j.at("to").get<std::string>();
}

void to_json(nlohmann::ordered_json& j, const CopyCheckResult& r) {
  j = nlohmann::ordered_json::object();
  j["from"] = r.from;
  j["to"] = r.to;
  j["ok"] = r.ok;
  j["sha256"] = r.sha256;
  j["bytes"] = r.bytes;
  j["error"] = r.error;
}

Result<FileDigest> hash_file_sha256(const std::string& path) {
  auto file = RegularFileReader::open(path);
  if (!file) return fail(file.error());
  Block block = new_block();
  Sha256 sha;
  for (;;) {
    auto n = file->read(block.get(), kBlock);
    if (!n) return fail(n.error());
    if (*n == 0) return sha.finish();
    sha.update(block.get(), *n);
  }
}

CopyCheckResult verified_copy(const CopyItem& item, const Io& io) {
  if (auto full = require_full_path(item.from); !full) return failed(item, full.error());
  if (auto full = require_full_path(item.to); !full) return failed(item, full.error());
  auto folder = std::filesystem::path(item.to).parent_path().string();
  if (!folder.empty())
    if (auto made = io.create_dir_all(folder); !made) return failed(item, say(texts::kFolderNotCreated, made.error().words()));
  auto original = hash_file_sha256(item.from);
  if (!original) return failed(item, say(texts::kOriginalUnreadable, original.error()));
  auto existing = io.metadata(item.to);
  if (!existing) return failed(item, say(texts::kCopyNotCreated, existing.error().words()));
  if (*existing) return failed(item, texts::kAlreadyInExport);

  const std::string temp = temporary_beside(item.to);
  bool renamed = false;
  auto proved = copy_and_prove(item, *original, temp, io, renamed);
  if (!proved) {
    (void)io.remove_file(renamed ? item.to : temp);
    return failed(item, proved.error());
  }
  return {.from = item.from, .to = item.to, .ok = true, .sha256 = original->sha256, .bytes = original->bytes, .error = {}};
}

CopyCheckResult verified_copy(const CopyItem& item) { return verified_copy(item, posix_io()); }

std::vector<CopyCheckResult> copy_verified(const std::vector<CopyItem>& items) {
  std::vector<CopyCheckResult> rows;
  rows.reserve(items.size());
  for (const auto& item : items) rows.push_back(verified_copy(item));
  return rows;
}

}  // namespace mk
