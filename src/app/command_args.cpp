/*
 * Checks a command's path arguments and words JSON values for type errors. Each check of a single
 * path tests its text first, then whether its real place is known, and only then, for a path to be
 * read, what lies there. The first failure is the answer, so a path whose drive didn't answer is
 * not looked at again.
 */
#include "app/command_args.h"

#include "common/path_checks.h"
#include "platform/file_reads.h"

namespace mk {

namespace {

// The sentence of a path whose place is unknown.
Status place_known(const std::optional<std::string>& unknown) { return unknown ? fail(*unknown) : ok(); }

}  // namespace

Status check_full_paths(const FullPath& p) {
  MK_TRY(require_full_path(p.path));
  return place_known(p.unknown_place);
}
Status check_full_paths(const FileToRead<FullPath>& p) {
  MK_TRY(require_full_path(p.path));
  MK_TRY(place_known(p.unknown_place));
  if (auto refused = not_a_file_refusal(p.path)) return fail(std::move(*refused));
  return ok();
}
Status check_full_paths(const FileOrFolderToRead<FullPath>& p) {
  MK_TRY(require_full_path(p.path));
  MK_TRY(place_known(p.unknown_place));
  if (auto refused = special_file_refusal(p.path)) return fail(std::move(*refused));
  return ok();
}
Status check_full_paths(const FullPathOrEmpty& p) {
  if (p.path.empty()) return ok();
  MK_TRY(require_full_path(p.path));
  return place_known(p.unknown_place);
}
Status check_full_paths(const FullPaths& p) {
  // One unknown place refuses the whole list, with the sentence `take` kept from the first such
  // path.
  MK_TRY(require_full_paths(p.paths));
  return place_known(p.unknown_place);
}
Status check_full_paths(const std::optional<FullPath>& p) { return p ? check_full_paths(*p) : ok(); }
Status check_full_paths(const std::optional<FullPaths>& p) { return p ? check_full_paths(*p) : ok(); }
// A record holds its path as bare text with no place taken, so only the full-path rule applies.
Status check_record_path(const std::string& path) { return require_full_path(path); }

}  // namespace mk

namespace mk::args_detail {

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    // The parser stores 5 as unsigned and -5 as signed; both read as "integer".
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    // Arrays and objects are named without their content, which keeps the message short.
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace mk::args_detail
