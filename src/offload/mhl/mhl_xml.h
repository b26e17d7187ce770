#pragma once
// The bytes of ASC MHL v2 documents: one manifest per generation and the chain that lists
// them. Pure functions; writing them to a drive is mhl_write.h's job.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "common/algorithm.h"
#include "offload/io/io.h"

namespace mk {

// One verified file as a manifest lists it.
struct MhlEntry {
  std::string rel;       // "/"-separated, relative to the destination folder
  std::string hash;      // lower-case hex, written unchanged
  std::string hashDate;  // utc_timestamp text
  std::uint64_t size = 0;
  UnixTime modified;
};

// Who wrote a manifest, from the plan.
struct MhlCreator {
  std::string hostname;
  std::string tool;
  std::string toolVersion;
  std::string reportFolder;
  std::optional<std::string> comment;
};

// Text safe inside an XML element or a double-quoted attribute: & < > " ' become entities.
// Characters XML 1.0 cannot carry at all (C0 controls other than tab, line feed and carriage
// return, U+FFFE, U+FFFF, ill-formed UTF-8) become U+FFFD, so a strange file name can never
// make a document that readers refuse; tab, line feed and carriage return become character
// references so that readers' line-end and blank normalisation gives them back unchanged.
std::string xml_escape(std::string_view text);

// Why a hash list can't name the file `rel`, none when it can: XML 1.0 carries neither bytes
// that aren't UTF-8 nor, not even as character references, the control characters other than
// tab, line feed and carriage return (nor U+FFFE, U+FFFF), and a name written otherwise would
// name another file. The words go after "isn't in the ASC MHL hash list: ".
std::optional<std::string> hash_list_refusal(std::string_view rel);

// The whole manifest document, every line ending in one line feed. `creationDate` is the
// utc_timestamp of the moment of writing. An empty entry list writes no <hashes> element at
// all: the schema requires at least one hash inside one.
std::string manifest_document(Algorithm algorithm, const std::vector<MhlEntry>& entries,
                              const MhlCreator& creator, std::string_view creationDate);

// The generation number a name in the ascmhl folder stands for: names ending ".mhl" (any
// case) whose part before the first "_" is an unsigned 32-bit decimal, optionally with one
// leading "+". Nothing for every other name.
std::optional<std::uint32_t> generation_of_name(std::string_view name);

// "{:04}_{root}_{YYYY-MM-DD}_{HHMMSS}Z.mhl" from the generation, the root name and a
// utc_timestamp text of the moment of writing.
std::string manifest_file_name(std::uint64_t generation, std::string_view rootName,
                               std::string_view timestamp);

// The destination's own folder name, or "root" for a path without one ("/", "..", "").
std::string root_name_of(std::string_view dest);

// One generation of a chain: its sequence number (as written; absent when the block has
// none), the manifest's file name and its C4 ID with the C4 element's own attributes.
struct ChainBlock {
  std::optional<std::string> sequencenr;
  std::string path;
  std::string c4;
  std::vector<std::pair<std::string, std::string>> c4Attributes;
};

// Reads the generations of an existing chain file. Empty or blank bytes hold none. Fails,
// with a lower-case reason, when the bytes are not a well-formed ASC MHL directory document
// or a generation lacks its path or C4 ID: such a chain must be left for a person to look at,
// never rewritten without its earlier generations.
Result<std::vector<ChainBlock>> parse_chain(std::string_view bytes);

// True when the bytes are a well-formed ASC MHL manifest (a hashlist of the v2.0 namespace):
// a reader of the folder takes in every manifest there, and one that isn't fails it whole.
bool manifest_reads(std::string_view bytes);

// Larger than any chain or manifest a real offload leaves (a chain of a million generations, a
// manifest of a card of two million files): a file beyond them is refused by its size, never
// read into memory.
inline constexpr std::uint64_t kMaxChainBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 30;

// The highest sequence number in the blocks, when any is a plain decimal number.
std::optional<std::uint64_t> highest_sequence(const std::vector<ChainBlock>& blocks);

// The chain document: the earlier blocks in their order, then the new one.
std::string chain_document(const std::vector<ChainBlock>& earlier, const ChainBlock& added);

}  // namespace mk
