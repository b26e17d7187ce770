#include "app/command_args.h"

#include "common/path_checks.h"
#include "platform/file_reads.h"

namespace mk {

Status check_full_paths(const FullPath& p) { return require_full_path(p.path); }
Status check_full_paths(const FileToRead<FullPath>& p) {
  MK_TRY(require_full_path(p.path));
  if (auto refused = not_a_file_refusal(p.path)) return fail(std::move(*refused));
  return ok();
}
Status check_full_paths(const FileOrFolderToRead<FullPath>& p) {
  MK_TRY(require_full_path(p.path));
  if (auto refused = special_file_refusal(p.path)) return fail(std::move(*refused));
  return ok();
}
Status check_full_paths(const FullPathOrEmpty& p) { return p.path.empty() ? ok() : require_full_path(p.path); }
Status check_full_paths(const FullPaths& p) { return require_full_paths(p.paths); }
Status check_full_paths(const std::optional<FullPath>& p) { return p ? require_full_path(p->path) : ok(); }
Status check_full_paths(const std::optional<FullPaths>& p) { return p ? require_full_paths(p->paths) : ok(); }
Status check_record_path(const std::string& path) { return require_full_path(path); }

}  // namespace mk

namespace mk::args_detail {

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace mk::args_detail
