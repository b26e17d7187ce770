#pragma once
// Cards, plans and checks shared by the engine's tests.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "offload/engine/run_offload.h"
#include "support/temp_dir.h"

namespace mk::test {

// A card folder with the given files (rel -> bytes) and `dests` empty destination folders.
// It lives in memory (/dev/shm) where there is one, so the many flushes of a run cost nothing.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
  std::filesystem::path path;
};

struct Rig {
  explicit Rig(std::map<std::string, std::string> files, std::size_t dests = 2, std::string id = "rig-1");
  ScratchDir dir;
  std::string card;
  std::vector<std::string> dests;
  std::map<std::string, std::string> files;
  Plan plan;
  Tuning tuning;  // small chunks and batches, so few bytes cross many chunk and batch edges
};

// Pseudo-random bytes of `n`, different per seed.
std::string bytes_of(std::size_t n, unsigned seed);

// The rig's plan run once to its end, never cancelled, its progress unheard.
Result<Outcome> run_to_end(const Io& io, const Rig& rig);

// A small card of three files in two folders, each a few blocks long.
std::map<std::string, std::string> three_file_card();

// Every state the outcome calls verified is a file at its target with the card's bytes, and
// no part file of the card's names is left on any destination.
// `gone`: destinations whose drive vanished (their part files went with the drive).
void expect_verified_means_on_disk(const Rig& rig, const Outcome& o, std::vector<std::size_t> gone = {});
// Every file verified on every destination, byte for byte.
void expect_all_copied(const Rig& rig, const Outcome& o);

std::vector<std::string> manifests_of(const std::string& dest);
// `dest` has at least one manifest and a chain, all well-formed XML (no schema needed).
void expect_records_in_place(const std::string& dest);
// The manifests and the chain of `dest`, each checked against the official schemas; only in
// tests that began with MK_SKIP_WITHOUT_SCHEMAS().
void expect_records_valid(const std::string& dest);

std::vector<std::string> part_files_under(const std::string& dest);

// The files the chain of `dest` vouches for: every manifest its chain lists, in chain order
// (a later generation's hash of a path wins), as rel -> hash. Each manifest's C4 ID in the
// chain is checked against its bytes on the drive.
std::map<std::string, std::string> chain_hashes(const std::string& dest);

// The card's hash of each file of the rig, in the plan's algorithm.
std::map<std::string, std::string> card_hashes(const Rig& rig);

// What the chain of each destination lists is exactly what the outcome calls verified there,
// with the card's hashes, and the untouched copy beside each copy written into since under its
// own name; `stale` (destination, rel) may be listed by an earlier generation
// without being verified now (the copy was changed on the drive since).
void expect_chains_match_outcome(const Rig& rig, const Outcome& o,
                                 const std::set<std::pair<std::size_t, std::string>>& stale = {});

}  // namespace mk::test
