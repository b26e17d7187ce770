// libFuzzer entry for the offload history's "index.json" as a drive or a crash left it: any
// bytes as the file. The list is read whole when it is whole and, when it isn't, split at its
// stray or missing commas (the damaged-list scan) so every row that reads is kept. A crash, a
// whole file with rows that didn't read, a row that doesn't come back through its own written
// text, or a second read of the rewritten rows that differs is a fault: it aborts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "history/history_file.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

std::string scratch_path() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/history-fuzz-" + std::to_string(::getpid()) + ".json";
}

void write_all(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  require(f != nullptr);
  require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  std::fclose(f);
}

}  // namespace

int fuzz_history_index(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratch_path();
  write_all(path, std::string_view(reinterpret_cast<const char*>(data), size));
  HistoryFile f = read_history_file(path);
  if (f.state == HistoryFile::State::whole) require(f.bad_rows == 0 && f.problem.empty());
  // The rows that read, written as the store writes them, read back the same.
  std::string again = "[\n";
  bool writable = true;
  for (std::size_t k = 0; k < f.rows.size() && writable; ++k) {
    if (k) again += ",\n";
    writable = append_history_row_text(again, f.rows[k]);
  }
  again += "\n]\n";
  if (writable) {
    write_all(path, again);
    HistoryFile back = read_history_file(path);
    require(back.state == HistoryFile::State::whole);
    require(back.rows.size() == f.rows.size());
    std::string twice = "[\n";
    for (std::size_t k = 0; k < back.rows.size(); ++k) {
      if (k) twice += ",\n";
      require(append_history_row_text(twice, back.rows[k]));
    }
    twice += "\n]\n";
    require(twice == again);
  }
  (void)history_answer_text(HistoryRows(f.rows));
  std::remove(path.c_str());
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_history_index(data, size); }
#endif
