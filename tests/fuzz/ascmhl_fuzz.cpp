// libFuzzer entry for the ASC MHL readers: any bytes as a hash list read back by the history
// scan (v2 manifests and v1 .mhl files) and as the chain file the engine adds generations to.
// A record that names a file outside the list's folder, or (for a list that is UTF-8, as the
// scan admits only such lists) whose answer can't be written as JSON, or a list that reads
// otherwise in pieces than whole, is a fault: it aborts. Built as a fuzzer with clang
// (-fsanitize=fuzzer, see scripts/fuzz.sh); the test suite runs it over its corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "history/mhl_records.h"
#include "offload/mhl/mhl_xml.h"

namespace mk {
namespace {

// No such folder exists, so every look-up of a listed file is a quick "not there".
constexpr std::string_view kRoot = "/nonexistent/mavikord-fuzz/A001";

void require(bool holds) {
  if (!holds) std::abort();
}

bool climbs(std::string_view rel) {
  std::size_t piece = 0;
  for (std::size_t k = 0; k <= rel.size(); ++k) {
    if (k < rel.size() && rel[k] != '/') continue;
    const std::string_view p = rel.substr(piece, k - piece);
    if (p == ".." || p == "." || p.empty()) return true;
    piece = k + 1;
  }
  return false;
}

}  // namespace

int fuzz_ascmhl(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string list = std::string(kRoot) + "/ascmhl/0001_A001_2026-01-01_000000Z.mhl";
  // read_mhl_hashlist gives up on a list file that is not UTF-8 before its text is read.
  const bool utf8 = is_valid_utf8(text);
  const std::vector<MhlRecord> records = read_mhl_text(text, std::string(kRoot), list);
  // Read a piece at a time, as a list file is, it gives the same, wherever the pieces end.
  const auto answered = [](const std::vector<MhlRecord>& rs) {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const MhlRecord& r : rs) j.push_back(r);
    return j.dump();
  };
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size() + 1}) {
    const std::vector<MhlRecord> cut = read_mhl_pieces(text, std::string(kRoot), list, piece);
    require(utf8 ? answered(cut) == answered(records) : cut.empty());
  }
  for (const MhlRecord& r : records) {
    const std::string path = r.path();
    require(path.size() > kRoot.size() + 1 && path.starts_with(kRoot) && path[kRoot.size()] == '/');
    const std::string_view rel = std::string_view(path).substr(kRoot.size() + 1);
    require(!climbs(rel) && rel.find('\0') == std::string_view::npos);
    require(!r.exists && !r.sizeMatches);
    require(r.mhlFile() == list);
    (void)r.algorithm();
    (void)r.hash();
    (void)r.hashedAt();
    (void)r.tool();
    nlohmann::ordered_json j = r;
    if (utf8) (void)j.dump();  // throws on text that isn't UTF-8
  }
  (void)mhl_element_text(text, "creatorinfo");
  (void)mhl_attribute(text, "hashlist", "version");
  (void)decode_xml_entities(text);
  if (auto blocks = parse_chain(text)) (void)highest_sequence(*blocks);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_ascmhl(data, size); }
#endif
