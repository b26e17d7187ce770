#pragma once
// One short line per difference between an earlier and a later listing of a card.
#include <string>
#include <vector>

#include "offload/io/io.h"

namespace mk {

// "+ rel" (appeared), "- rel" (went away), "~ rel" (size, whole-second time or kind changed),
// sorted as whole texts in byte order; empty when nothing changed. Nanoseconds don't count.
std::vector<std::string> listing_changes(const std::vector<Entry>& earlier, const std::vector<Entry>& later);

}  // namespace mk
