/*
 * Builds a card and its destinations in a scratch folder, runs the offload engine over them and
 * checks the outcome against what is on disk. Rig writes the card from a map of names to bytes and
 * fills in the plan and tuning; that map stays the reference for the later checks. run_to_end
 * passes the plan to the engine, and the resulting Outcome goes to the expect functions together
 * with the same Rig. They compare copies byte by byte, look for leftover part files, and read the
 * ascmhl records back to compare their hashes with ones computed from the card's bytes.
 */
#include "engine_kit.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>

#include <unistd.h>

#include <gtest/gtest.h>

#include "offload/c4.h"
#include "offload/hashes.h"
#include "offload/mhl/mhl_xml.h"
#include "offload/paths.h"
#include "schema_check.h"

namespace mk::test {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::error_code ec;
  // /dev/shm is held in memory, which keeps tests that write many files quick; the usual temporary
  // folder serves where it is absent or not writable.
  fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                       : fs::temp_directory_path();
  std::string tmpl = (base / "mavikord-engine-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so tmpl holds the real, unique name only after
  // this call.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path, ec);
}

std::string bytes_of(std::size_t n, unsigned seed) {
  // The standard fixes what mt19937 yields for a seed, so the same n and seed give the same bytes
  // on each run.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

Rig::Rig(std::map<std::string, std::string> f, std::size_t n, std::string id) : files(std::move(f)) {
  card = (dir / "card").string();
  fs::create_directories(card);
  for (const auto& [rel, bytes] : files) {
    fs::create_directories((fs::path(card) / rel).parent_path());
    write_file(fs::path(card) / rel, bytes);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The destinations are only named here, not created. Each has a parent of its own (dest0,
    // dest1), so a test can treat that parent as a separate drive's mount folder.
    dests.push_back((dir / ("dest" + std::to_string(i)) / "Shoot 01").string());
  }
  plan.id = id;
  plan.source = card;
  plan.dests = dests;
  plan.journal = (dir / (id + ".journal.jsonl")).string();
  plan.hostname = "test-host";
  plan.toolVersion = "0.1.0";
  // Small limits make small cards cross chunk and batch borders: the 307211 bytes of A001.MOV in
  // three_file_card span five chunks of 65536.
  tuning.chunkSize = 64 * 1024;
  tuning.maxBatchFiles = 3;
}

namespace {

// Whether anything has the name; a name too long for any folder has nothing.
bool there(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link that leads nowhere still counts as something
  // there.
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

// Checks one direction: a copy called verified must hold the card's bytes, while an unverified one
// may or may not be on disk. gone lists the indexes of destinations where leftover part files are
// not looked for.
void expect_verified_means_on_disk(const Rig& rig, const Outcome& o, std::vector<std::size_t> gone) {
  for (const auto& f : o.files) {
    ASSERT_EQ(f.dests.size(), rig.dests.size());
    for (std::size_t d = 0; d < rig.dests.size(); ++d) {
      fs::path target = fs::path(rig.dests[d]) / f.rel;
      if (f.dests[d].is_verified()) {
        ASSERT_TRUE(fs::exists(target)) << target;
        EXPECT_EQ(read_file(target), rig.files.at(f.rel)) << target;
      }
      if (std::find(gone.begin(), gone.end(), d) == gone.end()) {
        const std::string part = part_file_path(target.string(), rig.plan.id);
        // The card may itself hold a file with the part file's name, and its copy belongs there.
        // The + 1 skips the slash after the destination to get the name relative to it.
        if (!rig.files.count(part.substr(rig.dests[d].size() + 1))) {
          EXPECT_FALSE(there(part)) << part;
        }
        EXPECT_FALSE(there(target.string() + ".mavikord-part")) << target;
      }
    }
  }
}

void expect_all_copied(const Rig& rig, const Outcome& o) {
  // Without this, an outcome with rows missing would pass, as the loops look only at the rows it
  // has.
  ASSERT_EQ(o.files.size(), rig.files.size());
  for (const auto& f : o.files) {
    for (std::size_t d = 0; d < rig.dests.size(); ++d) {
      EXPECT_TRUE(f.dests[d].is_verified()) << f.rel << " on " << d << ": " << f.dests[d].reason;
    }
  }
  expect_verified_means_on_disk(rig, o);
}

std::vector<std::string> manifests_of(const std::string& dest) {
  std::vector<std::string> out;
  fs::path folder = fs::path(dest) / "ascmhl";
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".mhl") out.push_back(e.path().string());
  }
  // A directory is listed in no particular order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

void expect_records_in_place(const std::string& dest) {
  auto manifests = manifests_of(dest);
  EXPECT_FALSE(manifests.empty()) << dest;
  for (const auto& m : manifests) EXPECT_TRUE(well_formed_file(m)) << m;
  fs::path chain = fs::path(dest) / "ascmhl" / "ascmhl_chain.xml";
  ASSERT_TRUE(fs::exists(chain));
  EXPECT_TRUE(well_formed_file(chain.string()));
}

void expect_records_valid(const std::string& dest) {
  MK_SKIP_WITHOUT_SCHEMAS();  // marks the calling test skipped where the schemas are absent
  for (const auto& m : manifests_of(dest)) EXPECT_TRUE(valid_manifest_file(m)) << m;
  fs::path chain = fs::path(dest) / "ascmhl" / "ascmhl_chain.xml";
  ASSERT_TRUE(fs::exists(chain));
  EXPECT_TRUE(valid_chain_file(chain.string()));
}

std::vector<std::string> part_files_under(const std::string& dest) {
  std::vector<std::string> out;
  if (!fs::exists(dest)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    if (e.path().string().ends_with(".mavikord-part")) out.push_back(e.path().string());
  }
  return out;
}

std::map<std::string, std::string> chain_hashes(const std::string& dest) {
  std::map<std::string, std::string> out;
  const fs::path folder = fs::path(dest) / "ascmhl";
  if (!fs::exists(folder / "ascmhl_chain.xml")) return out;
  auto blocks = parse_chain(read_file(folder / "ascmhl_chain.xml"));
  EXPECT_TRUE(blocks) << dest;
  if (!blocks) return out;
  for (const auto& b : *blocks) {
    const std::string doc = read_file(folder / b.path);
    // The chain gives a C4 id for each manifest, so a manifest altered after it was recorded fails
    // here.
    EXPECT_EQ(c4_id(doc), b.c4) << b.path;
    // <path size=".." lastmodificationdate="..">REL</path> then <alg action=.. hashdate="..">HASH</alg>
    std::size_t at = 0;
    // Each round takes the text of one path element, then the first hash after it: the search for
    // hashdate starts at relEnd, so it cannot hit an earlier entry. Names are taken as written in
    // the XML, with escapes left in.
    while ((at = doc.find("<path size=", at)) != std::string::npos) {
      std::size_t relStart = doc.find('>', at) + 1;
      std::size_t relEnd = doc.find("</path>", relStart);
      std::size_t hashStart = doc.find('>', doc.find("hashdate=", relEnd)) + 1;
      std::size_t hashEnd = doc.find("</", hashStart);
      // Manifests are read in chain order, so a file listed in several ends up with the hash of
      // the last one.
      out[doc.substr(relStart, relEnd - relStart)] = doc.substr(hashStart, hashEnd - hashStart);
      at = hashEnd;
    }
  }
  return out;
}

std::map<std::string, std::string> card_hashes(const Rig& rig) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, bytes] : rig.files) {
    Hasher h(rig.plan.algorithm);
    h.update(bytes);
    out[rel] = h.finish();
  }
  return out;
}

// stale holds pairs of destination index and name for copies an earlier run verified but which
// have changed since. Their old records may remain, and must carry the card's hash; they are then
// set aside before the comparison.
void expect_chains_match_outcome(const Rig& rig, const Outcome& o,
                                 const std::set<std::pair<std::size_t, std::string>>& stale) {
  const auto card = card_hashes(rig);
  for (std::size_t d = 0; d < rig.dests.size(); ++d) {
    std::map<std::string, std::string> verified;
    for (const auto& f : o.files) {
      if (f.dests[d].is_verified()) verified[f.rel] = card.at(f.rel);
      // A copy written into since: the generation records the untouched copy that holds the
      // card's file, under its own name, never the master with the card's hash.
      if (f.dests[d].kind == Kind::writtenIntoSinceCopied && rig.plan.keptOriginals)
        verified[f.rel + rig.plan.keptOriginals->suffix] = card.at(f.rel);
    }
    auto listed = chain_hashes(rig.dests[d]);
    for (const auto& [dest, rel] : stale) {
      auto it = listed.find(rel);
      if (dest != d || it == listed.end()) continue;
      EXPECT_EQ(it->second, card.at(rel)) << rel;  // vouched for when it was still whole
      listed.erase(it);
    }
    // Comparing whole maps catches both a verified copy missing from the records and a record for
    // a copy not called verified.
    EXPECT_EQ(listed, verified) << "destination " << d;
  }
}

Result<Outcome> run_to_end(const Io& io, const Rig& rig) {
  // Nothing sets this flag, so the run is never cancelled from here; tests that cancel or watch
  // progress call run_offload themselves.
  std::atomic<bool> cancel{false};
  return run_offload(io, rig.plan, rig.tuning, [](const EngineProgress&) {}, cancel);
}

std::map<std::string, std::string> three_file_card() {
  return {{"DCIM/A001.MOV", bytes_of(300 * 1024 + 11, 1)},
          {"DCIM/A002.MOV", bytes_of(90 * 1024, 2)},
          {"top.wav", bytes_of(70 * 1024, 3)}};
}

}  // namespace mk::test
