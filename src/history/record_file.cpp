#include "history/record_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/sys_error.h"

namespace mk {

Result<std::optional<std::string>> read_whole_file(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return std::optional<std::string>{};
  if (ec) return fail(os_error_text(ec.value()));
  // A FIFO or device in place of a record would block the reader for ever.
  if (st.type() != std::filesystem::file_type::regular) return fail("it is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int e = errno;
    if (e == ENOENT) return std::optional<std::string>{};
    return fail(os_error_text(e));
  }
  std::string text;
  text.resize(static_cast<size_t>(st.type() == std::filesystem::file_type::regular ? std::filesystem::file_size(path, ec) : 0));
  if (ec) text.clear();
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  // The file may have grown since its size was taken; take the rest too.
  if (in) text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(last_os_error());
  return std::optional<std::string>(std::move(text));
}

}  // namespace mk
