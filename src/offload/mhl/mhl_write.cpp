#include "offload/mhl/mhl_write.h"

#include <algorithm>

#include <fmt/format.h>

#include "offload/c4.h"
#include "offload/io/durable_files.h"
#include "offload/mhl/mhl_lock.h"
#include "offload/timestamp.h"

namespace mk {

namespace {

// A generation ready to be written: its folder locked, its manifest and the chain with it
// added, as documents.
struct Prepared {
  MhlFolderLock lock;
  std::string manifestPath, manifest, chainPath, chain;
  std::vector<std::string> setAside;
};

std::string folder_of_dest(const std::string& dest) {
  std::string base = dest;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return (base == "/" ? std::string() : base) + "/ascmhl";
}

// The chain of `folder`, read only when its size is one a chain can have. None when there is none.
Result<std::optional<std::vector<ChainBlock>>> read_chain(const Io& io, const std::string& chainPath) {
  auto unreadable = [](const std::string& why) {
    return fail(fmt::format("its chain file ascmhl_chain.xml couldn't be read ({}), so it was left as it is", why));
  };
  auto size = io.metadata(chainPath);
  if (!size) return unreadable(size.error().words());
  if (!*size) return std::optional<std::vector<ChainBlock>>();
  if (**size > kMaxChainBytes)
    return unreadable(fmt::format("it holds {} bytes, more than any ASC MHL chain", **size));
  auto bytes = io.read_all(chainPath);
  if (!bytes) {
    if (bytes.error().kind == Kind::notFound) return std::optional<std::vector<ChainBlock>>();
    return unreadable(bytes.error().words());
  }
  MK_ASSIGN(blocks, parse_chain(*bytes));
  return std::optional<std::vector<ChainBlock>>(std::move(blocks));
}

// True when the manifest at `path` reads as one; one too large for any real manifest doesn't.
bool manifest_file_reads(const Io& io, const std::string& path) {
  auto size = io.metadata(path);
  if (!size || !*size || **size > kMaxManifestBytes) return false;
  auto bytes = io.read_all(path);
  return bytes && manifest_reads(*bytes);
}

// Every manifest in `names` that neither the chain (`listed`) nor `carried` names and that
// doesn't read is moved aside under a name no reader of the folder takes for a manifest: a
// generation whose writer was cut off before its bytes reached the drive, which would make every
// reader of the folder fail. Answers "<name> (set aside as <new name>)" for each, and the names
// left that still don't read. The folder is locked by the caller.
struct Settled {
  std::vector<std::string> setAside, unreadable;
};
Settled set_aside_broken_manifests(const Io& io, const std::string& folder, const std::vector<std::string>& names,
                                   const std::vector<ChainBlock>& listed) {
  Settled out;
  for (const std::string& n : names) {
    if (!generation_of_name(n)) continue;
    const bool inChain = std::any_of(listed.begin(), listed.end(), [&](const ChainBlock& b) { return b.path == n; });
    if (inChain || manifest_file_reads(io, folder + "/" + n)) continue;
    bool moved = false;
    for (int i = 0; i < 100 && !moved; ++i) {
      const std::string aside = n + (i == 0 ? std::string(".unreadable") : fmt::format(".unreadable-{}", i));
      auto r = io.rename_no_replace(folder + "/" + n, folder + "/" + aside);
      if (r) {
        out.setAside.push_back(fmt::format("{} (set aside as {})", n, aside));
        moved = true;
      } else if (r.error().kind != Kind::alreadyExists) {
        break;
      }
    }
    if (!moved) out.unreadable.push_back(n);
  }
  return out;
}

Result<Prepared> prepare_generation(const Io& io, const std::string& dest, Algorithm algorithm,
                                    const std::vector<MhlEntry>& entries, const MhlCreator& creator, UnixTime now,
                                    const std::vector<ChainBlock>& carried) {
  std::string base = dest;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folder = folder_of_dest(dest);
  // Made below the destination as its copies are, never through a link there, and its name on
  // the drive before a manifest in it counts.
  if (auto made = make_folder_durably_below(io, dest, "ascmhl"); !made) return fail(made.error());

  MK_ASSIGN(lock, MhlFolderLock::take(folder));

  auto names = io.read_dir(folder);
  if (!names) return fail(names.error());
  // Whoever held this lock before us and left a half-written manifest or chain behind died
  // while writing it (a crash or a pulled cable): nobody will finish it, so it goes.
  for (const auto& n : *names)
    if (n.ends_with(".mavikord-part")) (void)io.remove_file(folder + "/" + n);

  const std::string chainPath = folder + "/ascmhl_chain.xml";
  MK_ASSIGN(chain, read_chain(io, chainPath));
  std::vector<ChainBlock> earlier = chain ? std::move(*chain) : std::vector<ChainBlock>();

  for (const ChainBlock& b : carried) {
    bool listed = std::any_of(earlier.begin(), earlier.end(), [&](const ChainBlock& e) { return e.path == b.path; });
    if (!listed) earlier.push_back(b);
  }
  Settled settled = set_aside_broken_manifests(io, folder, *names, earlier);
  if (!settled.unreadable.empty())
    return fail(fmt::format("its manifest {} can't be read and couldn't be set aside", settled.unreadable.front()));

  // Names decide, as other tools do; the chain's own numbers count too, so a chain whose
  // manifests were renamed or moved never gets a number twice. A manifest just set aside
  // never was a generation, so its number is free again.
  std::uint64_t highest = 0;
  for (const auto& n : *names) {
    const bool gone = std::any_of(settled.setAside.begin(), settled.setAside.end(),
                                  [&](const std::string& s) { return s.starts_with(n + " ("); });
    if (auto g = generation_of_name(n); g && !gone) highest = std::max<std::uint64_t>(highest, *g);
  }
  if (auto s = highest_sequence(earlier)) highest = std::max(highest, *s);
  if (highest >= 0xFFFFFFFFull) return fail("its ascmhl folder has used up every generation number");
  const std::uint64_t generation = highest + 1;

  const std::string stamp = utc_timestamp(now);
  const std::string name = manifest_file_name(generation, root_name_of(base), stamp);
  std::string manifest = manifest_document(algorithm, entries, creator, stamp);
  ChainBlock added{std::to_string(generation), name, c4_id(manifest), {}};
  std::string chain_doc = chain_document(earlier, added);
  return Prepared{std::move(lock), folder + "/" + name, std::move(manifest), chainPath, std::move(chain_doc),
                  std::move(settled.setAside)};
}

}  // namespace

Result<AscmhlFolderState> settle_ascmhl_folder(const Io& io, const std::string& dest) {
  const std::string folder = folder_of_dest(dest);
  AscmhlFolderState out;
  auto there = io.metadata(folder);
  if (!there) return fail(there.error());
  if (!*there) return out;
  MK_ASSIGN(lock, MhlFolderLock::take(folder));
  auto names = io.read_dir(folder);
  if (!names) return fail(names.error());
  auto chain = read_chain(io, folder + "/ascmhl_chain.xml");
  if (!chain) {
    out.unreadable = chain.error();
    return out;
  }
  Settled settled = set_aside_broken_manifests(io, folder, *names, chain->value_or(std::vector<ChainBlock>()));
  out.setAside = std::move(settled.setAside);
  if (!settled.unreadable.empty())
    out.unreadable = fmt::format("its manifest {} can't be read and couldn't be set aside", settled.unreadable.front());
  return out;
}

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
  // The manifest is a part too until the drive's flush has its bytes: a reader of the folder
  // takes in every manifest there, listed or not, and one whose bytes a power cut took would
  // make the whole folder unreadable.
  if (auto w = write_new_unflushed(io, g.manifestPath + ".mavikord-part", g.manifest); !w) return fail(w.error());
  if (auto w = write_new_unflushed(io, g.chainPath + ".mavikord-part", g.chain); !w) {
    (void)io.remove_file(g.manifestPath + ".mavikord-part");
    return fail(w.error());
  }
  return StagedGeneration(io, std::move(g.lock), std::move(g.manifestPath), std::move(g.chainPath));
}

Status StagedGeneration::place_chain() {
  // The manifest's name is new (the folder is locked, its names were read): the rename can't
  // replace a generation; it takes its name before the chain lists it.
  if (auto there = io_->metadata(manifest_); !there || *there) {
    abandon();
    return fail(there ? std::string("its manifest's name was taken meanwhile") : there.error().words());
  }
  if (auto r = io_->replace_unflushed(manifest_ + ".mavikord-part", manifest_); !r) {
    abandon();
    return fail(r.error());
  }
  manifestNamed_ = true;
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
  (void)io_->remove_file(manifestNamed_ ? manifest_ : manifest_ + ".mavikord-part");
}

}  // namespace mk
