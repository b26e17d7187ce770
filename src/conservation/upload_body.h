#pragma once
// A one-file multipart/form-data body, streamed: the head, the file and the tail are sent as
// they are read, so a 4 GB clip takes no more memory than a photo. The bytes on the wire:
//   --{boundary}\r\n
//   Content-Disposition: form-data; name="{field}"; filename="{safe name}"\r\n
//   Content-Type: {type}\r\n
//   \r\n
//   {the file's bytes}\r\n
//   --{boundary}--\r\n
// with the boundary "----mavikord{nanoseconds since 1970}".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/http_client.h"

namespace mk {

class UploadBody {
 public:
  const std::string& boundary() const;
  // The path's final component, unescaped (for the sentences).
  const std::string& file_name() const;
  // The whole body's length, known before anything is sent.
  std::uint64_t size() const;

  // Makes `request` send this body (Content-Type "multipart/form-data; boundary=…" and a
  // one-time streamed body). The body can be sent once.
  void attach_to(HttpRequest& request) const;
  // "Couldn't read {file name}: {system text}" once a read failed while the body was sent;
  // the transfer was stopped then.
  std::optional<std::string> read_error() const;
  // The next bytes of the body (0 at the end, kStreamAbort after a failed read).
  std::size_t read(char* buffer, std::size_t room) const;

  struct State;
  explicit UploadBody(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Opens the file at `path` for a body under the form field `field`: "Bad file name." for a
// path without a final component (empty, a root, ending in ".."), "Couldn't read {}: {}" when
// it can't be opened. The part's type follows the extension (jpg/jpeg, png, tif/tiff, else
// application/octet-stream). Runs on the calling thread.
Result<UploadBody> multipart_file_body(std::string_view path, std::string_view field);

// `name` with every line feed, carriage return and double quote replaced by "_".
std::string multipart_safe_filename(std::string_view name);

// The part's content type for a final path component.
std::string_view multipart_content_type(std::string_view file_name);

}  // namespace mk
