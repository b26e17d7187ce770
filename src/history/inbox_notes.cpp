/*
 * Lists the text notes waiting in the inbox folder and moves handled ones into its "done"
 * subfolder. Listing reads one directory level, drops entries it can't use and sorts the rest;
 * filing checks the name, makes the target folder and renames. Both apply the same test for the
 * .txt ending.
 */
#include "history/inbox_notes.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "common/text_files.h"
#include "platform/sys_error.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

fs::path inbox_of(const fs::path& support) { return support / "offload-inbox"; }

bool ends_txt(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view ext = name.substr(name.size() - 4);
  // Setting bit 0x20 folds ASCII capitals to small letters: 'T' is 0x54 and becomes 0x74, 't'.
  return ext[0] == '.' && (ext[1] | 0x20) == 't' && (ext[2] | 0x20) == 'x' && (ext[3] | 0x20) == 't';
}

// A note's name as the page may send it back: nothing that could reach outside the inbox.
bool is_note_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.front() != '.' && name.find('\0') == std::string_view::npos && ends_txt(name);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const InboxNote& n) {
  j = nlohmann::ordered_json::object();
  j["name"] = n.name;
  j["text"] = n.text;
}

std::vector<InboxNote> list_inbox_notes(const std::optional<fs::path>& support) {
  std::vector<InboxNote> notes;
  if (!support) return notes;
  std::error_code ec;
  fs::directory_iterator it(inbox_of(*support), ec);
  if (ec) return notes;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    const auto st = it->symlink_status(kind);
    // symlink_status doesn't follow links, so a link is seen as one and skipped; the directory
    // test also drops "done" itself.
    if (kind || fs::is_directory(st) || fs::is_symlink(st)) continue;
    const std::string raw = it->path().filename().native();
    if (raw.empty() || raw.front() == '.' || !ends_txt(raw)) continue;
    auto text = read_regular_file(it->path().string(), kTextFileLimit);
    if (!text || !is_valid_utf8(*text)) continue;
    notes.push_back({lossy_utf8(raw), std::move(*text)});
  }
  std::sort(notes.begin(), notes.end(), [](const InboxNote& a, const InboxNote& b) { return a.name < b.name; });
  return notes;
}

Status offload_inbox_note(const std::optional<fs::path>& support, const std::string& name) {
  // Has to come before a path is built from the name, since a separator in it could lead the
  // rename out of the inbox.
  if (!is_note_name(name)) return fail(kNotAnOffloadNote);
  if (!support) return fail(kNoHomeFolder);
  const fs::path inbox = inbox_of(*support);
  const fs::path done = inbox / "done";
  std::error_code ec;
  // A folder that already exists is no error here, and a missing inbox is made along with it.
  fs::create_directories(done, ec);
  if (ec) return fail(os_error_text(ec.value()));
  fs::rename(inbox / name, done / name, ec);
  if (ec) return fail(fmt::format(fmt::runtime(kInboxMoveFailed), name, os_error_text(ec.value())));
  return {};
}

}  // namespace mk
