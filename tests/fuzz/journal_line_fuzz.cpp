// libFuzzer entry for the offload journal ("<id>.journal.jsonl", read back on every resume after
// a crash that may have torn its last line): any bytes as its lines. A crash, or a record that
// doesn't read back the same from its own line, is a fault: it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "offload/journal.h"

namespace mk {

int fuzz_journal_line(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Record> records;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    auto r = parse_journal_line(line);
    if (!r) continue;
    auto again = parse_journal_line(journal_line(*r));
    if (!again || journal_line(*again) != journal_line(*r)) std::abort();
    records.push_back(std::move(*r));
  }
  (void)replay_journal(records);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_journal_line(data, size); }
#endif
