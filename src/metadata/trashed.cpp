#include "metadata/trashed.h"

#include <fmt/format.h>

#include "app/command_args.h"
#include "metadata/trash_texts.h"

namespace mk {

void to_json(nlohmann::ordered_json& j, const Trashed& t) {
  j = nlohmann::ordered_json{{"path", t.path}, {"ok", t.ok}, {"to", t.to}, {"error", t.error}};
}
void to_json(nlohmann::json& j, const Trashed& t) {
  j = nlohmann::json{{"path", t.path}, {"ok", t.ok}, {"to", t.to}, {"error", t.error}};
}

strict::Check read_value(strict::Value v, Trashed& out) {
  using namespace strict;
  out = Trashed{};
  return read_record(v, "Trashed",
                     {required("path", out.path), required("ok", out.ok), defaulted("to", out.to),
                      defaulted("error", out.error)});
}

void from_json(const nlohmann::json& j, Trashed& out) { strict::from_json_or_throw(j, out); }

Status check_full_paths(const TrashedItems& items) {
  for (const auto& i : items.items) MK_TRY(check_record_path(i.path));
  for (const auto& i : items.items)
    if (!i.to.empty()) MK_TRY(check_record_path(i.to));
  return {};
}

namespace {

// `back`: the sentence of a move back, whose item is in the Trash rather than in place.
std::string sentence(const TrashOutcome& o, bool back) {
  switch (o.refusal) {
    case TrashRefusal::none: return {};
    case TrashRefusal::gone: return trash_text::kNotThere;
    case TrashRefusal::no_volume: return trash_text::kNoDrive;
    case TrashRefusal::no_trash: return trash_text::kNoTrash;
    case TrashRefusal::taken: return trash_text::kNameTaken;
    case TrashRefusal::unknown_item: return trash_text::kWhereItWent;
    case TrashRefusal::emptied: return trash_text::kEmptied;
    case TrashRefusal::folder_gone: return trash_text::kFolderGoneBack;
    case TrashRefusal::read_only:
      return fmt::format(fmt::runtime(back ? trash_text::kReadOnlyNotPutBack : trash_text::kReadOnlyNotMoved),
                         o.system_text);
    case TrashRefusal::system: break;
  }
  return fmt::format(fmt::runtime(back ? trash_text::kNotPutBack : trash_text::kNotMoved), o.system_text);
}

}  // namespace

Trashed move_to_trash(TrashMover& mover, const std::string& path) {
  TrashOutcome o = mover.move(path);
  Trashed row{path, o.refusal == TrashRefusal::none, o.to, sentence(o, false)};
  return row;
}

Trashed restore_trashed(const Trashed& item) {
  TrashOutcome o = restore_from_trash(item.path, item.to);
  // The system's own text alone ("No such file or directory (os error 2)") names no cause a
  // user can act on: each refusal says where the file is now, and the system's words follow.
  Trashed row{item.path, o.refusal == TrashRefusal::none, item.to, sentence(o, true)};
  return row;
}

}  // namespace mk
