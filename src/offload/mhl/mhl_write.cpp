#include "offload/mhl/mhl_write.h"

#include <algorithm>

#include <fmt/format.h>

#include "offload/c4.h"
#include "offload/mhl/mhl_lock.h"
#include "offload/timestamp.h"

namespace mk {

namespace {

// A generation ready to be written: its folder locked, its manifest and the chain with it
// added, as documents.
struct Prepared {
  MhlFolderLock lock;
  std::string manifestPath, manifest, chainPath, chain;
};

Result<Prepared> prepare_generation(const Io& io, const std::string& dest, Algorithm algorithm,
                                    const std::vector<MhlEntry>& entries, const MhlCreator& creator, UnixTime now,
                                    const std::vector<ChainBlock>& carried) {
  std::string base = dest;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folder = (base == "/" ? std::string() : base) + "/ascmhl";
  // Made below the destination as its copies are, never through a link there.
  if (auto made = io.make_folders_below(dest, "ascmhl"); !made) return fail(made.error());

  MK_ASSIGN(lock, MhlFolderLock::take(folder));

  auto names = io.read_dir(folder);
  if (!names) return fail(names.error());
  // Whoever held this lock before us and left a half-written manifest or chain behind died
  // while writing it (a crash or a pulled cable): nobody will finish it, so it goes.
  for (const auto& n : *names)
    if (n.ends_with(".mavikord-part")) (void)io.remove_file(folder + "/" + n);

  const std::string chainPath = folder + "/ascmhl_chain.xml";
  std::vector<ChainBlock> earlier;
  if (auto bytes = io.read_all(chainPath)) {
    MK_ASSIGN(blocks, parse_chain(*bytes));
    earlier = std::move(blocks);
  } else if (bytes.error().kind != Kind::notFound) {
    return fail(fmt::format("its chain file ascmhl_chain.xml couldn't be read ({}), so it was left "
                            "as it is",
                            bytes.error().words()));
  }

  for (const ChainBlock& b : carried) {
    bool listed = std::any_of(earlier.begin(), earlier.end(), [&](const ChainBlock& e) { return e.path == b.path; });
    if (!listed) earlier.push_back(b);
  }

  // Names decide, as other tools do; the chain's own numbers count too, so a chain whose
  // manifests were renamed or moved never gets a number twice.
  std::uint64_t highest = 0;
  for (const auto& n : *names) {
    if (auto g = generation_of_name(n)) highest = std::max<std::uint64_t>(highest, *g);
  }
  if (auto s = highest_sequence(earlier)) highest = std::max(highest, *s);
  if (highest >= 0xFFFFFFFFull) return fail("its ascmhl folder has used up every generation number");
  const std::uint64_t generation = highest + 1;

  const std::string stamp = utc_timestamp(now);
  const std::string name = manifest_file_name(generation, root_name_of(base), stamp);
  std::string manifest = manifest_document(algorithm, entries, creator, stamp);
  ChainBlock added{std::to_string(generation), name, c4_id(manifest), {}};
  std::string chain = chain_document(earlier, added);
  return Prepared{std::move(lock), folder + "/" + name, std::move(manifest), chainPath, std::move(chain)};
}

}  // namespace

Result<std::string> write_ascmhl(const Io& io, const std::string& dest, Algorithm algorithm,
                                 const std::vector<MhlEntry>& entries, const MhlCreator& creator,
                                 UnixTime now, const std::vector<ChainBlock>& carried) {
  MK_ASSIGN(g, prepare_generation(io, dest, algorithm, entries, creator, now, carried));
  if (auto w = io.write_atomic(g.manifestPath, g.manifest); !w) return fail(w.error());
  if (auto w = io.write_atomic(g.chainPath, g.chain); !w) return fail(w.error());
  return g.manifestPath;
}

StagedGeneration::StagedGeneration(const Io& io, MhlFolderLock lock, std::string manifest, std::string chain)
    : io_(&io), lock_(std::move(lock)), manifest_(std::move(manifest)), chain_(std::move(chain)) {}

Result<StagedGeneration> StagedGeneration::stage(const Io& io, const std::string& dest, Algorithm algorithm,
                                                 const std::vector<MhlEntry>& entries, const MhlCreator& creator,
                                                 UnixTime now, const std::vector<ChainBlock>& carried) {
  MK_ASSIGN(g, prepare_generation(io, dest, algorithm, entries, creator, now, carried));
  // The manifest is a new name, so it needs no part: nothing stands in its way, and until
  // the chain lists it no reader takes it for a generation.
  if (auto w = write_new_unflushed(io, g.manifestPath, g.manifest); !w) return fail(w.error());
  if (auto w = write_new_unflushed(io, g.chainPath + ".mavikord-part", g.chain); !w) {
    (void)io.remove_file(g.manifestPath);
    return fail(w.error());
  }
  return StagedGeneration(io, std::move(g.lock), std::move(g.manifestPath), std::move(g.chainPath));
}

Status StagedGeneration::place_chain() {
  if (auto r = io_->replace_unflushed(chain_ + ".mavikord-part", chain_); !r) {
    abandon();
    return fail(r.error());
  }
  placed_ = true;
  return ok();
}

void StagedGeneration::abandon() {
  if (placed_) return;
  (void)io_->remove_file(chain_ + ".mavikord-part");
  (void)io_->remove_file(manifest_);
}

}  // namespace mk
