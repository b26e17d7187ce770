#include "offload/listing.h"

#include <algorithm>
#include <map>

namespace mk {

std::vector<std::string> listing_changes(const std::vector<Entry>& earlier, const std::vector<Entry>& later) {
  std::map<std::string_view, const Entry*> before, after;
  for (const auto& e : earlier) before[e.rel] = &e;
  for (const auto& e : later) after[e.rel] = &e;
  std::vector<std::string> lines;
  for (const auto& [rel, e] : before) {
    auto it = after.find(rel);
    if (it == after.end()) {
      lines.push_back("- " + std::string(rel));
    } else if (it->second->size != e->size || it->second->mtime_s != e->mtime_s || it->second->kind != e->kind) {
      lines.push_back("~ " + std::string(rel));
    }
  }
  for (const auto& [rel, e] : after)
    if (!before.contains(rel)) lines.push_back("+ " + std::string(rel));
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace mk
