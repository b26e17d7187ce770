#pragma once
// The text of "index.json": how it is read into rows and written from them. The index logic
// (history_index.h) is built on these two.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "history/history_index.h"
#include "history/record_file.h"

namespace mk {

// Reads the index at `path` row by row, as read_history_file does, without keeping the rows:
// `each` is called with every row that reads, in file order, in one row it may change or move
// from (the next row is read over what is left). `bytes` receives what was read (a damaged
// index is kept aside byte for byte). `count`, when given, is told how many rows the list
// holds (those that read and those that don't) before the first call of `each`. Answers the
// file with `rows` empty. Once `stop` is asked to stop, the read ends within a few
// megabytes of the file's read or its split into rows, or between two rows, and the answer
// says `stopped`. Never fails.
HistoryFile read_history_rows(const std::string& path, FileBytes& bytes, const std::function<void(HistoryRow&)>& each,
                              const std::function<void(std::size_t)>& count = {}, std::stop_token stop = {});

// Appends `row` as the index holds it, from "  {" to "  }"; false when a text in it is not
// valid UTF-8 (what was appended is then not to be used).
bool append_history_row_text(std::string& out, const HistoryRow& row);

// Appends `row` as the history answer gives it (history_answer_text's text of one row,
// without the comma between rows); false when a text in it is not valid UTF-8 (what was
// appended is then not to be used).
bool append_history_answer_row(std::string& out, const HistoryRow& row);

// The rows as the history answer gives them: a compact list, each row's keys in order,
// byte for byte what compact_json writes for their tree; none when a text in them is not
// valid UTF-8 (the tree's writer then replaces what doesn't read).
std::optional<std::string> history_answer_text(const HistoryRows& rows);

}  // namespace mk
