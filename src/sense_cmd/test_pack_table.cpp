// Test builds only: the page's end-to-end tests hand the program a pack table of their own
// (loopback addresses, files they made), since the real one names the publishers' servers.
// A release build never reads it: the digests that decide what is kept come from the build.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/strict_json.h"
#include "sense_cmd/sense_state.h"

#ifndef MAVIKORD_TEST_PACK_TABLE_ALLOWED
#error "the build says whether a test pack table may be read (MAVIKORD_TEST_PACK_TABLE_ALLOWED=0 or 1)"
#endif

namespace mk::sense {
strict::Check read_value(strict::Value v, PackItem& out);
strict::Check read_value(strict::Value v, PackItem& out) {
  out = PackItem{};
  return strict::read_record(v, "PackItem",
                             {strict::required("file", out.file), strict::required("url", out.url),
                              strict::required("member", out.member), strict::required("sha256", out.sha256),
                              strict::required("size", out.size)});
}
}  // namespace mk::sense

namespace mk {

// Replaces the state's table with the file MAVIKORD_TEST_PACK_TABLE names (a JSON list of
// {file, url, member, sha256, size}) in a test build; a table that can't be read is said on
// standard error and the build's own kept.
bool test_pack_table_allowed() { return MAVIKORD_TEST_PACK_TABLE_ALLOWED != 0; }

void take_test_pack_table(SenseState& state) {
  if (!test_pack_table_allowed()) return;
  const char* path = std::getenv("MAVIKORD_TEST_PACK_TABLE");
  if (!path || !*path) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto table = strict::from_text<std::vector<sense::PackItem>>(text.str());
  if (!table) {
    std::fprintf(stderr, "mavikord: MAVIKORD_TEST_PACK_TABLE: %s\n", table.error().c_str());
    return;
  }
  state.pack = std::move(*table);
}

}  // namespace mk
