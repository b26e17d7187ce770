#pragma once
// The fixed table of the program's command names: who owns each, how it runs and the keys of
// its argument object in the order the page builds it.
#include <span>
#include <string_view>
#include <vector>

namespace mk {

enum class Runs { sync, task };

struct CommandRow {
  std::string_view name;
  std::string_view owner;  // the module (folder under src/) that registers it
  Runs runs;
  std::vector<std::string_view> keys;
  bool page_calls;
};

// All 145 rows, by subsystem and then by name.
std::span<const CommandRow> command_rows();

// The row of `name` (exact, case-sensitive), or null. Names are 6 or 8 to 21 characters long;
// any other length is refused without comparing.
const CommandRow* find_command_row(std::string_view name);

}  // namespace mk
