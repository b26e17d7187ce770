/*
 * Streams one file as a form upload without loading it whole. multipart_file_body opens the file
 * and fixes the head, the tail and the total length before anything is sent; attach_to then gives
 * the request a callback that draws the bytes through read. Copies of an UploadBody share one
 * State, so the position moves for all of them, and the caller's copy can report a read error that
 * happened inside the callback.
 */
#include "conservation/upload_body.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "common/text.h"
#include "conservation/conservation_texts.h"
#include "platform/file_reads.h"

namespace mk {

namespace texts = conservation_texts;

// After construction only `sent`, `read_error` and the reader's own position change. `sent` alone
// decides which part comes next.
struct UploadBody::State {
  std::string boundary;
  std::string file_name;
  std::string head;
  std::string tail;
  RegularFileReader file;
  std::uint64_t file_size = 0;
  std::uint64_t sent = 0;  // bytes of the whole body handed out so far
  std::optional<std::string> read_error;

  // `file` must stay declared before `file_size`: members are initialised in that order, and the
  // size is taken from the moved-in reader.
  State(RegularFileReader f) : file(std::move(f)), file_size(file.size()) {}
};

const std::string& UploadBody::boundary() const { return state_->boundary; }
const std::string& UploadBody::file_name() const { return state_->file_name; }
std::uint64_t UploadBody::size() const { return state_->head.size() + state_->file_size + state_->tail.size(); }
std::optional<std::string> UploadBody::read_error() const { return state_->read_error; }

// Fills the buffer across part borders. With a head of 200 bytes, a file of 1,000, a tail of 40
// and room for 512, and file reads that return all they are asked for, the calls give 512 (200
// head, 312 file), 512, 216 (176 file, 40 tail) and then 0.
std::size_t UploadBody::read(char* buffer, std::size_t room) const {
  State& s = *state_;
  if (s.read_error) return kStreamAbort;
  std::size_t given = 0;
  auto copy_from = [&](const std::string& part, std::uint64_t part_start) {
    // Does nothing unless the position lies inside this part, which also keeps the subtraction
    // below from wrapping.
    if (s.sent < part_start || s.sent >= part_start + part.size() || given == room) return;
    auto at = static_cast<std::size_t>(s.sent - part_start);
    std::size_t n = std::min(room - given, part.size() - at);
    std::memcpy(buffer + given, part.data() + at, n);
    given += n;
    s.sent += n;
  };
  const std::uint64_t file_start = s.head.size();
  const std::uint64_t tail_start = file_start + s.file_size;
  copy_from(s.head, 0);
  // For an empty file both borders are equal, so the file isn't read and its 0 bytes aren't taken
  // for a file that shrank.
  if (given < room && s.sent >= file_start && s.sent < tail_start) {
    // Capped at the size taken on opening, so a file that has grown since still matches the
    // announced length. The minimum is taken at 64 bits, before the cast.
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room - given, tail_start - s.sent));
    auto got = s.file.read(buffer + given, want);
    if (!got || *got == 0) {
      // A file cut short while it is sent would leave the server waiting for bytes that never
      // come; stop the transfer and say so instead.
      s.read_error = fmt::format(fmt::runtime(texts::kCouldntRead), s.file_name, got ? texts::kFileShrank : got.error());
      return kStreamAbort;
    }
    given += *got;
    s.sent += *got;
  }
  // After a short file read the position is still before the tail, so this adds nothing and the
  // next call goes on with the file.
  copy_from(s.tail, tail_start);
  return given;
}

void UploadBody::attach_to(HttpRequest& request) const {
  request.header("Content-Type", "multipart/form-data; boundary=" + state_->boundary);
  // The callback holds its own copy, which keeps the State and the open file alive for as long as
  // the request needs them.
  request.body_stream([body = *this](char* buffer, std::size_t room) { return body.read(buffer, room); }, size());
}

namespace {

// The final component as a path library names it: trailing "/" and "/." don't count, and
// a path ending in ".." (or a root, or nothing) has none.
std::optional<std::string_view> final_component(std::string_view path) {
  // "/a/b.jpg/" gives "b.jpg", and "/a/b/." gives "b": only the dot is removed, and the next round
  // strips the slash it leaves.
  for (;;) {
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
      if (path.empty()) return std::nullopt;
      continue;
    }
    break;
  }
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

std::string boundary_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which is written as 0.
  return fmt::format("----mavikord{}", ns < 0 ? 0 : ns);
}

}  // namespace

std::string_view multipart_content_type(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // A name like ".jpg" is all name and no extension, so it gets the general type.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext = ascii_lower(file_name.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  return "application/octet-stream";
}

std::string multipart_safe_filename(std::string_view name) {
  std::string out(name);
  // These characters would end the quoted file name or the header line early.
  std::ranges::replace_if(out, [](char c) { return c == '\n' || c == '\r' || c == '"'; }, '_');
  return out;
}

Result<UploadBody> multipart_file_body(std::string_view path, std::string_view field) {
  auto last = final_component(path);
  if (!last) return fail(texts::kBadFileName);
  // The lossy form is for the header and the sentences; the file is opened by the path's original
  // bytes.
  std::string name = lossy_utf8(*last);
  auto file = RegularFileReader::open(std::string(path));
  if (!file) return fail(fmt::format(fmt::runtime(texts::kCouldntRead), name, file.error()));

  auto state = std::make_shared<UploadBody::State>(std::move(*file));
  // The boundary must be set before the head and tail are formatted with it, and `name` may be
  // moved away only after the head has used it.
  state->boundary = boundary_now();
  state->head = fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n",
                            state->boundary, field, multipart_safe_filename(name), multipart_content_type(name));
  state->tail = fmt::format("\r\n--{}--\r\n", state->boundary);
  state->file_name = std::move(name);
  return UploadBody(std::move(state));
}

}  // namespace mk
