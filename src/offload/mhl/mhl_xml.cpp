/*
 * Builds and reads the XML of ASC MHL manifests and chains, wholly in memory. Documents are
 * written by hand as text, with free text such as names and comments passing through xml_escape;
 * existing ones are read with pugixml and recognised by local name and namespace, so a prefixed
 * document is taken too. A chain makes a round trip: parse_chain turns it into blocks,
 * highest_sequence finds the largest number among them, and chain_document writes them out again
 * with one more. Only what a ChainBlock holds survives that trip, so a part of a generation that
 * must be kept needs a field there.
 */
#include "offload/mhl/mhl_xml.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "offload/timestamp.h"

namespace mk {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kDirectoryNs = "urn:ASC:MHL:DIRECTORY:v2.0";
constexpr std::string_view kManifestNs = "urn:ASC:MHL:v2.0";

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when it is ill-formed.
std::size_t utf8_sequence(std::string_view s, char32_t& cp) {
  // `s` must not be empty, because the first byte is read before any length check; the callers
  // here loop only while text is left.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) { cp = c; return 1; }
  std::size_t n;
  char32_t min;
  // The lead byte's high bits give the length, and `min` is the smallest code point that needs
  // that length. C3 A9 starts with cp = 3, then (3 << 6) | 0x29 makes U+00E9.
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the end of Unicode. C0 AF decodes to 0x2F,
  // which is below the two-byte minimum of 0x80, so it is ill-formed.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void append_block(std::string& out, const ChainBlock& b) {
  out += "  <hashlist";
  // The number goes back as the text it was read as, so "0007" stays "0007" and a block without
  // one stays without.
  if (b.sequencenr) out += fmt::format(" sequencenr=\"{}\"", xml_escape(*b.sequencenr));
  out += ">\n    <path>";
  out += xml_escape(b.path);
  out += "</path>\n    <c4";
  // Attribute names are written unescaped, so they must already be valid XML names; only the
  // values are escaped.
  for (const auto& [name, value] : b.c4Attributes) {
    out += fmt::format(" {}=\"{}\"", name, xml_escape(value));
  }
  out += ">";
  out += xml_escape(b.c4);
  out += "</c4>\n  </hashlist>\n";
}

// "a:hashlist" and "hashlist" both give "hashlist". The view points into the document's own memory
// and must not outlive it.
std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace an element's prefix (or its lack of one) stands for, looked up through its
// ancestors' xmlns declarations.
std::string namespace_of(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  std::string attr = colon == std::string_view::npos
                         ? std::string("xmlns")
                         : "xmlns:" + std::string(name.substr(0, colon));
  // The nearest declaration wins, so the search starts at the element itself and goes outwards. It
  // ends at the document node above the root, and an undeclared prefix gives an empty string,
  // which matches neither namespace.
  for (pugi::xml_node at = n; at; at = at.parent()) {
    if (at.type() != pugi::node_element) break;
    if (auto a = at.attribute(attr.c_str())) return a.value();
  }
  return {};
}

// Looks at direct children only and answers the first match, or a null node that tests false.
pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view local) {
  for (auto c : parent.children()) {
    if (c.type() == pugi::node_element && local_name(c) == local) return c;
  }
  return {};
}

std::optional<std::uint64_t> plain_decimal(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  // from_chars takes no leading blank or plus sign and reports overflow, and the end pointer must
  // reach the end of the text: "0007" gives 7, "7a" gives nothing.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Has to refuse the same characters that xml_escape replaces with U+FFFD. If the two drift apart,
// a manifest could list a name that isn't the file's.
std::optional<std::string> hash_list_refusal(std::string_view rel) {
  while (!rel.empty()) {
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(rel, cp);
    if (n == 0) return std::string("its name isn't UTF-8, and XML 1.0 can't carry such a name");
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF)
      return fmt::format("its name holds the character U+{:04X}, which XML 1.0 can't carry",
                         static_cast<std::uint32_t>(cp));
    rel.remove_prefix(n);
  }
  return std::nullopt;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t n = utf8_sequence(text, cp);
    if (n == 0) {
      out += kReplacement;
      // Only one byte is dropped, so good text after a broken sequence is kept: a lone C3 followed
      // by "A" gives U+FFFD and then "A".
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) out += kReplacement;
        else out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string manifest_document(Algorithm algorithm, const std::vector<MhlEntry>& entries,
                              const MhlCreator& creator, std::string_view creationDate) {
  std::string out;
  // Only a starting size to save regrowth: 1000 entries reserve 257,024 bytes, and longer names
  // still fit because the string grows.
  out.reserve(1024 + entries.size() * 256);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n";
  out += "  <creatorinfo>\n";
  out += fmt::format("    <creationdate>{}</creationdate>\n", creationDate);
  out += fmt::format("    <hostname>{}</hostname>\n", xml_escape(creator.hostname));
  out += fmt::format("    <tool version=\"{}\">{}</tool>\n", xml_escape(creator.toolVersion),
                     xml_escape(creator.tool));
  if (creator.comment) out += fmt::format("    <comment>{}</comment>\n", xml_escape(*creator.comment));
  out += "  </creatorinfo>\n";
  out += "  <processinfo>\n";
  out += "    <process>transfer</process>\n";
  out += "    <ignore>\n";
  for (std::string_view p : {std::string_view(".DS_Store"), std::string_view("ascmhl"),
                             std::string_view("ascmhl/")}) {
    out += fmt::format("      <pattern>{}</pattern>\n", p);
  }
  // The slash is added here, so the plan's folder name is expected without one: "Reports" gives
  // the pattern "Reports/".
  out += fmt::format("      <pattern>{}/</pattern>\n", xml_escape(creator.reportFolder));
  out += "    </ignore>\n";
  out += "  </processinfo>\n";
  if (!entries.empty()) {
    const std::string_view alg = algorithm_text(algorithm);
    out += "  <hashes>\n";
    for (const MhlEntry& e : entries) {
      out += "    <hash>\n";
      out += fmt::format("      <path size=\"{}\" lastmodificationdate=\"{}\">{}</path>\n", e.size,
                         utc_timestamp(e.modified), xml_escape(e.rel));
      // The algorithm's text is the element name, opening and closing. The hash goes in unescaped,
      // which holds only while it is plain hex.
      out += fmt::format("      <{0} action=\"original\" hashdate=\"{1}\">{2}</{0}>\n", alg,
                         xml_escape(e.hashDate), e.hash);
      out += "    </hash>\n";
    }
    out += "  </hashes>\n";
  }
  out += "</hashlist>\n";
  return out;
}

std::optional<std::uint32_t> generation_of_name(std::string_view name) {
  if (name.size() < 4) return std::nullopt;
  std::string ext(name.substr(name.size() - 4));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext != ".mhl") return std::nullopt;
  // Without an underscore the whole name, extension included, is taken as the number, and the dot
  // then fails the digit test: "0003_A.MHL" gives 3, "0003.mhl" gives nothing.
  std::string_view number = name.substr(0, name.find('_'));
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the value is within 32 bits before the next multiplication and
    // the 64-bit sum can't overflow.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string manifest_file_name(std::uint64_t generation, std::string_view rootName,
                               std::string_view timestamp) {
  // timestamp: [-]YYYY[Y]-MM-DDTHH:MM:SSZ
  auto t = timestamp.find('T');
  // Without a "T" the whole text becomes the date and the clock stays empty. With one, "14:07:09Z"
  // is reduced to its digits, "140709". Four digits is the generation's least width, so 12345
  // keeps all five.
  std::string_view date = timestamp.substr(0, t);
  std::string clock;
  if (t != std::string_view::npos) {
    for (char c : timestamp.substr(t + 1)) {
      if (c >= '0' && c <= '9') clock += c;
    }
  }
  return fmt::format("{:04}_{}_{}_{}Z.mhl", generation, rootName, date, clock);
}

std::string root_name_of(std::string_view dest) {
  while (dest.size() > 1 && dest.back() == '/') dest.remove_suffix(1);
  // Trailing slashes are gone by now except in "/" itself, whose last part is empty and so becomes
  // "root"; "/Volumes/A001/" gives "A001".
  auto slash = dest.rfind('/');
  std::string_view last = slash == std::string_view::npos ? dest : dest.substr(slash + 1);
  if (last.empty() || last == ".." || last == ".") return "root";
  std::string out;
  while (!last.empty()) {
    char32_t cp = 0;
    std::size_t n = utf8_sequence(last, cp);
    if (n == 0) { out += kReplacement; last.remove_prefix(1); continue; }
    out.append(last.substr(0, n));
    last.remove_prefix(n);
  }
  return out;
}

Result<std::vector<ChainBlock>> parse_chain(std::string_view bytes) {
  std::vector<ChainBlock> blocks;
  // A blank file is an empty chain, not an error; pugixml would refuse it for having no root
  // element.
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return blocks;
  pugi::xml_document doc;
  // The whitespace flag keeps text that is only blanks when it is an element's sole content, which
  // the default would drop. The encoding is fixed rather than guessed from the bytes.
  auto parsed = doc.load_buffer(bytes.data(), bytes.size(),
                                pugi::parse_default | pugi::parse_ws_pcdata_single,
                                pugi::encoding_utf8);
  if (!parsed) {
    return fail(fmt::format("its chain file ascmhl_chain.xml isn't readable XML ({} at byte {}), so "
                            "it was left as it is; move it aside to start a new chain",
                            parsed.description(), parsed.offset));
  }
  pugi::xml_node root = doc.document_element();
  if (local_name(root) != "ascmhldirectory" || namespace_of(root) != kDirectoryNs) {
    return fail("its chain file ascmhl_chain.xml isn't an ASC MHL chain, so it was left as it is; "
                "move it aside to start a new chain");
  }
  for (auto node : root.children()) {
    if (node.type() != pugi::node_element || local_name(node) != "hashlist") continue;
    pugi::xml_node path = child_named(node, "path");
    pugi::xml_node c4 = child_named(node, "c4");
    // One incomplete generation fails the whole chain, and the blocks gathered so far are dropped,
    // so a caller can't rewrite the chain from part of it.
    if (!path || !c4) {
      return fail("its chain file ascmhl_chain.xml lists a generation without its file or C4 ID, "
                  "so it was left as it is; move it aside to start a new chain");
    }
    ChainBlock b;
    if (auto seq = node.attribute("sequencenr")) b.sequencenr = seq.value();
    b.path = path.text().get();
    b.c4 = c4.text().get();
    for (auto a : c4.attributes()) {
      std::string_view name = a.name();
      // append_block writes a bare c4 element without namespace declarations, so a prefixed
      // attribute carried over would have an undeclared prefix in the new chain.
      if (name == "xmlns" || name.find(':') != std::string_view::npos) continue;
      b.c4Attributes.emplace_back(a.name(), a.value());
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// Checks that the XML is well formed and what its root is, not the hashes inside. Empty bytes and
// a document cut off before its closing tag both fail to load.
bool manifest_reads(std::string_view bytes) {
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8)) return false;
  pugi::xml_node root = doc.document_element();
  return local_name(root) == "hashlist" && namespace_of(root) == kManifestNs;
}

std::optional<std::uint64_t> highest_sequence(const std::vector<ChainBlock>& blocks) {
  std::optional<std::uint64_t> best;
  for (const auto& b : blocks) {
    if (!b.sequencenr) continue;
    // Compares as numbers and not as text, so "0010" beats "9". Blocks whose number isn't plain
    // decimal are passed over, and the blocks needn't be in order.
    if (auto v = plain_decimal(*b.sequencenr); v && (!best || *v > *best)) best = v;
  }
  return best;
}

std::string chain_document(const std::vector<ChainBlock>& earlier, const ChainBlock& added) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
  for (const auto& b : earlier) append_block(out, b);
  append_block(out, added);
  out += "</ascmhldirectory>\n";
  return out;
}

}  // namespace mk
