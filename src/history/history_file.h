#pragma once
// The text of "index.json": how it is read into rows and written from them. The index logic
// (history_index.h) is built on these two.
#include <string>

#include "common/result.h"
#include "history/history_index.h"
#include "history/record_file.h"

namespace mk {

// What one read of the index found, with the bytes it read (a damaged index is kept aside
// byte for byte before it is replaced).
struct HistoryText {
  HistoryFile file;
  FileBytes bytes;
};

// Reads the index at `path` as read_history_file does, keeping its bytes. Never fails.
HistoryText read_history_text(const std::string& path);

}  // namespace mk
