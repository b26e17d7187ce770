#include "app/commands.h"

#include <cstdio>
#include <cstdlib>

namespace mk {

const CommandRow& CommandTable::row(std::string_view name) const {
  const CommandRow* r = find_command_row(name);
  if (!r) {
    std::fprintf(stderr, "mavikord: %.*s is not in the command table\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return *r;
}

void CommandTable::on(std::string_view name, CommandBody body) {
  row(name);
  bodies_[std::string(name)] = std::move(body);
}

const CommandBody& CommandTable::body(std::string_view name) const {
  static const CommandBody not_built = [](const Args&, CallContext&) -> Result<nlohmann::json> { return fail(kNotBuilt); };
  auto it = bodies_.find(name);
  return it == bodies_.end() ? not_built : it->second;
}

}  // namespace mk
