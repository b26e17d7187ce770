#include "photos/copy_selects.h"

#include <filesystem>
#include <memory>

#include "offload/io/posix_io.h"
#include "platform/file_reads.h"

#include "tools/file_names.h"
#include "tools/picture_convert.h"

namespace mk {
namespace fs = std::filesystem;

void from_json(const nlohmann::json& j, SelectItem& item) {
  if (!j.is_array()) throw nlohmann::json::type_error::create(302, "invalid type, expected a tuple of size 2", &j);
  if (j.size() != 2)
    throw nlohmann::json::other_error::create(
        501, "invalid length " + std::to_string(j.size()) + ", expected a tuple of size 2", &j);
  item.path = j[0].get<std::string>();
  item.name = j[1].get<std::string>();
}

std::string select_stem(std::string_view name) {
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
    rest.remove_prefix(2);
  // The last component that is not "." (as the path rules fold those away).
  std::string_view last;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && rest[j] != '\\' && rest[j] != '/') ++j;
    const std::string_view part = rest.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  if (last.empty() || last == "..") return std::string(name);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

namespace {

// Creates the first free name; none when even that fails for another reason than the name
// being taken. Only create_new makes the file, so a name taken between the look and the
// creation moves on to the next number instead of being replaced.
std::unique_ptr<FileWriter> create_free_name(const Io& io, const fs::path& dest, const std::string& stem,
                                             fs::path& chosen) {
  for (std::uint64_t n = 1;; ++n) {
    const fs::path p = dest / (n == 1 ? stem + ".jpg" : stem + " " + std::to_string(n) + ".jpg");
    if (auto there = io.metadata(p.string()); there && there->has_value()) continue;
    auto made = io.create_new(p.string());
    if (made) {
      chosen = p;
      return std::move(*made);
    }
    if (made.error().kind != Kind::alreadyExists) return nullptr;
  }
}

bool copy_one(const Io& io, const SelectItem& item, const fs::path& dest) {
  // Only a regular file is a preview; a device node or a folder is never copied.
  std::error_code ec;
  if (!fs::is_regular_file(item.path, ec)) return false;
  auto bytes = io.read_all(item.path);
  if (!bytes) return false;
  fs::path target;
  std::unique_ptr<FileWriter> out = create_free_name(io, dest, strip_file_name(select_stem(item.name)), target);
  if (!out) return false;
  const bool good = out->write_all(*bytes) && out->flush();
  out.reset();
  // A full disk must not leave a cut-off JPEG under the select's name.
  if (!good) (void)io.remove_file(target.string());
  return good;
}

}  // namespace

Result<std::uint32_t> copy_selects(const std::vector<SelectItem>& items, const std::string& dest) {
  return copy_selects(posix_io(), items, dest);
}

Result<std::uint32_t> copy_selects(const Io& io, const std::vector<SelectItem>& items, const std::string& dest) {
  // A preview that is a folder, a FIFO or a device would be skipped as a missing one is, and
  // the count would say nothing of it: it is refused, as the full-path rule refuses a path,
  // before anything is made.
  for (const auto& item : items)
    if (auto refused = not_a_file_refusal(item.path)) return fail(std::move(*refused));
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(io_error_text(ec));
  std::uint32_t count = 0;
  for (const auto& item : items)
    if (copy_one(io, item, dest)) ++count;
  return count;
}

}  // namespace mk
