/*
 * Keeps one body per command name and checks every registration against the fixed table, ending
 * the program on a mismatch, while a lookup that finds nothing just gives null.
 */
#include "app/commands.h"

#include <cstdio>
#include <cstdlib>

namespace mk {

namespace cmd_detail {
void registration_fault(std::string_view name, const std::string& why) {
  std::fprintf(stderr, "mavikord: command %.*s: %s\n", static_cast<int>(name.size()), name.data(), why.c_str());
  std::fflush(stderr);
  std::abort();
}
}  // namespace cmd_detail

const CommandRow& CommandTable::row(std::string_view name) const {
  const CommandRow* r = find_command_row(name);
  if (!r) cmd_detail::registration_fault(name, "it is not in the command table");
  return *r;
}

void CommandTable::on(std::string_view name, CommandBody body) {
  const CommandRow& r = row(name);
  // With no owner scope open, `owner_` is empty and any module's command is taken.
  if (!owner_.empty() && r.owner != owner_)
    cmd_detail::registration_fault(name, "registered by " + std::string(owner_) + ", but the table names " +
                                             std::string(r.owner) + " as its owner");
  if (!bodies_.emplace(std::string(name), std::move(body)).second)
    cmd_detail::registration_fault(name, "it is registered twice");
}

// The pointer stays good through later registrations, since map entries don't move.
const CommandBody* CommandTable::body(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

}  // namespace mk
