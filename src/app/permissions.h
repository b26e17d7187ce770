#pragma once
// Which shell facilities a page may call. The program grants one capability: the windows
// "main" and "job-*" of its own page get the facilities they need; every other window and
// every page of another origin gets nothing.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mk {

// Where the calling page came from: the program's own assets, or anywhere else.
enum class PageOrigin { local, remote };

struct CommandGrant {
  PageOrigin origin = PageOrigin::local;
  std::vector<std::string> windows;  // label patterns; "*" is any run of characters
};

struct AccessTable {
  // "plugin:<facility>|<command>" -> its grants
  std::map<std::string, std::vector<CommandGrant>, std::less<>> granted;
  // The program defines no permissions for its own commands, so a local page may call them.
  bool app_acl = false;
};

// The resolved table of the one capability: 108 facility commands for "job-*" and "main".
AccessTable build_access_table();

// Whole-label match where "*" stands for any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// The check of every call a page makes. A name without "plugin:" is a program command: a
// local page may call it (the dispatcher decides whether it exists), another origin may not.
// Fails with "Command <name> not allowed by ACL".
Status check_access(const AccessTable& table, std::string_view command, std::string_view window,
                    PageOrigin origin);

}  // namespace mk
